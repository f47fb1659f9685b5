"""What mksfx refuses, one row each: the exit code, the one line it prints
on stderr, and that nothing is left behind in the output folder (neither
the self-extractor nor a temporary file).

Inputs come from real tools where one makes the case (zip -fz, zip -s,
7z AES, Deflate64 and PPMd, zip -Z bzip2, osslsigncode); the rest are small archives written by
Python's zipfile and then changed in one field.
"""
import io
import os
import shutil
import struct
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sfxcheck import MARKER, BuilderCase, Mksfx, Pe, ReadFile, Run, SevenZip  # noqa: E402


def SmallZip(entries=(("a.txt", b"alpha " * 50), ("b.txt", b"bravo " * 50)), method=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)), data, compress_type=method)
    return bytearray(buffer.getvalue())


def Headers(data):
    """Offsets of the local headers and central records, in file order."""
    locals_, centrals = [], []
    at = 0
    while True:
        at = data.find(b"PK", at)
        if at < 0:
            return locals_, centrals
        if data[at:at + 4] == b"PK\x03\x04":
            locals_.append(at)
        elif data[at:at + 4] == b"PK\x01\x02":
            centrals.append(at)
        at += 2


def Patched(data, changes):
    """changes: (which, index, field offset, struct format, value), which
    being "local", "central" or "end"."""
    data = bytearray(data)
    locals_, centrals = Headers(data)
    end = data.rfind(b"PK\x05\x06")
    for which, index, offset, fmt, value in changes:
        base = {"local": lambda: locals_[index], "central": lambda: centrals[index], "end": lambda: end}[which]()
        struct.pack_into(fmt, data, base + offset, value)
    return bytes(data)


def BothHeaders(index, local_offset, central_offset, fmt, value):
    return [("local", index, local_offset, fmt, value), ("central", index, central_offset, fmt, value)]


def DuplicatedCentral(data):
    """A one-entry archive whose central record appears twice: two entries
    claiming the same local header."""
    data = bytes(data)
    end = data.rfind(b"PK\x05\x06")
    size, offset = struct.unpack_from("<II", data, end + 12)
    record = data[offset:offset + size]
    tail = bytearray(data[end:])
    struct.pack_into("<HHI", tail, 8, 2, 2, 2 * size)
    return data[:offset] + record + record + bytes(tail)


def Zip64Raised(data):
    """The first central record's zip64 block with its first value (the
    uncompressed size) raised to 5 GiB: an entry that truly needs zip64."""
    data = bytearray(data)
    at = data.find(b"PK\x01\x02")
    n, e = struct.unpack_from("<HH", data, at + 28)
    extra = at + 46 + n
    while extra < at + 46 + n + e:
        tag, size = struct.unpack_from("<HH", data, extra)
        if tag == 1:
            struct.pack_into("<Q", data, extra + 4, 5 << 30)
            return bytes(data)
        extra += 4 + size
    raise AssertionError("no zip64 block in the central record")


def ManyEntries(count):
    """An archive of count empty files: over 65,535 needs zip64 end records."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as z:
        for i in range(count):
            z.writestr("%05d" % i, b"")
    return buffer.getvalue()


def Flipped(data, entry, offset):
    """One byte of an entry's data changed: the byte at offset from the
    start of the data of the entry-th local header."""
    data = bytearray(data)
    locals_, _ = Headers(data)
    at = locals_[entry]
    n, e = struct.unpack_from("<HH", data, at + 26)
    data[at + 30 + n + e + offset] ^= 0x5A
    return bytes(data)


def FolderWithData():
    """A stored entry named "dir/" that carries 16 bytes."""
    data = SmallZip((("dirX", b"data in a folder"),), zipfile.ZIP_STORED)
    return bytes(data).replace(b"dirX", b"dir/")


def RebuiltWithName(name):
    # zipfile keeps the name's bytes as given (it only cuts at a NUL), so
    # names with backslashes, colons and dots go in unchanged.
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        z.writestr("ok.txt", b"fine")
        info = zipfile.ZipInfo("x")
        info.filename = name
        info.orig_filename = name
        z.writestr(info, b"payload")
    return buffer.getvalue()


class RefusalsTest(BuilderCase):
    table = []

    @classmethod
    def tearDownClass(cls):
        lines = ["%-44s %4s  %s" % ("case", "exit", "message")]
        lines += ["%-44s %4s  %s" % row for row in cls.table]
        text = "\n".join(lines) + "\n"
        print("\n" + text)
        folder = os.environ.get("BUILDER_REPORT_DIR")
        if folder:
            with open(os.path.join(folder, "refusals_table.txt"), "w") as f:
                f.write(text)

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def tool_archive(self, name, command, cwd=None):
        code, _, err = Run(command, cwd=cwd or self.files)
        self.assertEqual(code, 0, err)
        return os.path.join(self.files, name)

    def setUp(self):
        super().setUp()
        self.files = self.path("files")
        os.makedirs(self.files)
        with open(os.path.join(self.files, "a.txt"), "wb") as f:
            f.write(b"hello\n")
        with open(os.path.join(self.files, "noise.bin"), "wb") as f:
            f.write(os.urandom(200000))
        with open(os.path.join(self.files, "text.txt"), "wb") as f:
            f.write("".join("line %d of some text\n" % i for i in range(5000)).encode())
        self.good = self.write("good.zip", SmallZip())

    def refuse(self, label, args, code, message, stdin=None, out_name="out.exe", before=()):
        """Runs mksfx with args (the output path is appended) in a fresh,
        empty output folder and checks the refusal."""
        self.rows = getattr(self, "rows", 0) + 1
        outdir = self.path("out-%d" % self.rows)
        os.makedirs(outdir)
        for item in before:
            item(outdir)
        present = sorted(os.listdir(outdir))
        output = ["-o", os.path.join(outdir, out_name)] if out_name else []
        result, stdout, stderr = Mksfx(*args, *output, input=stdin)
        self.table.append((label, result, stderr.strip()))
        self.assertEqual(result, code, "%s: %s" % (label, stderr))
        lines = stderr.strip().split("\n")
        self.assertEqual(len(lines), 1, "%s: one line on stderr, got %r" % (label, stderr))
        self.assertTrue(lines[0].startswith("mksfx: "), lines[0])
        self.assertIn(message, lines[0], label)
        self.assertEqual(sorted(os.listdir(outdir)), present, "%s left files behind" % label)
        self.assertEqual(stdout, b"", label)

    def stub_variant(self, name, change):
        data = bytearray(ReadFile(self.stub))
        change(data)
        return self.write(name, bytes(data))

    def test_inputs(self):
        stub = ["--stub", self.stub]
        good = SmallZip()
        entry2 = SmallZip((("a.txt", b"alpha " * 50), ("b.txt", b"bravo " * 50)), zipfile.ZIP_STORED)
        rows = [
            ("not a ZIP: a text file", [self.write("text.zip", b"just some text, no archive\n" * 20)], 2,
             "not a ZIP archive"),
            ("not a ZIP: an empty file", [self.write("empty.zip", b"")], 2, "not a ZIP archive"),
            ("input missing", [self.path("missing.zip")], 2, "cannot read"),
            ("not a ZIP: end record cut off", [self.write("cut.zip", good[:-10])], 2, "not a ZIP archive"),
            ("zip64 entry of 5 GiB (zip -fz, value raised)",
             [self.write("z64.zip", Zip64Raised(ReadFile(self.tool_archive("z64.zip", ["zip", "-q", "-fz", "z64.zip",
                                                                                       "a.txt"]))))],
             4, "truly needs zip64"),
            ("zip64 archive of 65,536 entries (Python zipfile)", [self.write("many.zip", ManyEntries(65536))], 4,
             "over 65,535 entries"),
            ("zip64 end record (count 0xFFFF)",
             [self.write("e64.zip", Patched(good, [("end", 0, 10, "<H", 0xFFFF)]))], 4, "zip64"),
            ("zip64 central record (size 0xFFFFFFFF)",
             [self.write("c64.zip", Patched(good, [("central", 0, 24, "<I", 0xFFFFFFFF)]))], 4, "zip64"),
            ("AES (7z -mem=AES256)",
             [self.tool_archive("aes.zip", [SevenZip(), "a", "-tzip", "-bd", "-mem=AES256", "-psecret",
                                            "aes.zip", "a.txt"])], 4, "AES"),
            ("strong encryption (flag bit 6)",
             [self.write("strong.zip", Patched(good, BothHeaders(0, 6, 8, "<H", 0x41)))], 4, "strongly encrypted"),
            ("Deflate64 method (7z -mm=Deflate64)",
             [self.tool_archive("d64.zip", [SevenZip(), "a", "-tzip", "-bd", "-mm=Deflate64", "d64.zip", "text.txt"])],
             4, "compression method 9,"),
            ("PPMd method (7z -mm=PPMd)",
             [self.tool_archive("ppmd.zip", [SevenZip(), "a", "-tzip", "-bd", "-mm=PPMd", "ppmd.zip", "text.txt"])],
             4, "compression method 98,"),
            ("encrypted bzip2 (7z -mm=BZip2 -mem=ZipCrypto)",
             [self.tool_archive("ebz.zip", [SevenZip(), "a", "-tzip", "-bd", "-mm=BZip2", "-mem=ZipCrypto", "-psecret",
                                            "ebz.zip", "text.txt"])],
             4, "cannot be recompressed without its password"),
            ("corrupt CRC in both headers",
             [self.write("badcrc.zip", Patched(good, BothHeaders(1, 14, 16, "<I", 0x12345678)))], 3,
             "has CRC-32"),
            ("wrong --password (zip -e -P secret)",
             [self.tool_archive("enc.zip", ["zip", "-q", "-e", "-P", "secret", "enc.zip", "noise.bin"]),
              "--password", "guess"], 1, "--password does not open encrypted entry"),
            ("deflate data damaged (bytes of the stream flipped)",
             [self.write("baddata.zip", Flipped(good, 0, 8))], 3, "damaged"),
            ("bzip2 data damaged (zip -Z bzip2, a byte flipped)",
             [self.write("badbz.zip", Flipped(ReadFile(self.tool_archive(
                 "bz.zip", ["zip", "-q", "-Z", "bzip2", "bz.zip", "noise.bin"])), 0, 200))], 3, "bzip2 data"),
            ("split archive (zip -s 64k)",
             [self.tool_archive("split.zip", ["zip", "-q", "-s", "64k", "split.zip", "noise.bin"])], 4,
             "split over several disks"),
            ("name of 201 bytes", [self.write("long.zip", bytes(SmallZip((("n" * 201, b"x"),))))], 5,
             "over the 200-byte limit"),
            ("total size over 4 GiB - 1",
             [self.write("huge.zip", Patched(good, BothHeaders(0, 22, 24, "<I", 0x80000000)
                                             + BothHeaders(1, 22, 24, "<I", 0x80000000)))], 6, "over 4 GiB - 1"),
            ("overlap: one local header claimed twice",
             [self.write("twice.zip", DuplicatedCentral(SmallZip((("a.txt", b"alpha"),))))],
             3, "overlapping entries"),
            ("overlap: data runs into the next entry",
             [self.write("runs.zip", Patched(entry2, BothHeaders(0, 18, 20, "<I", 400) + BothHeaders(0, 22, 24, "<I", 400)))],
             3, "overlapping entries"),
            ("local name differs from central",
             [self.write("name.zip", Patched(good, [("local", 1, 30, "5s", b"c.txt")]))], 3, "names another entry"),
            ("local method differs from central",
             [self.write("method.zip", Patched(good, [("local", 0, 8, "<H", 0)]))], 3, "compression methods"),
            ("local CRC differs, no bit 3",
             [self.write("crc.zip", Patched(good, [("local", 0, 14, "<I", 0x12345678)]))], 3, "CRC or sizes"),
            ("local size differs, no bit 3",
             [self.write("size.zip", Patched(good, [("local", 1, 22, "<I", 7)]))], 3, "CRC or sizes"),
            ("encryption flag differs",
             [self.write("enc.zip", Patched(good, [("local", 0, 6, "<H", 1)]))], 3, "encryption flags"),
            ("central directory count too high",
             [self.write("count.zip", Patched(good, [("end", 0, 8, "<H", 3), ("end", 0, 10, "<H", 3)]))], 3,
             "central directory"),
            ("bytes cut from the middle",
             [self.write("middle.zip", bytes(good[:40] + good[50:]))], 3, "damaged ZIP"),
            ("encrypted entry shorter than 12 bytes",
             [self.write("short.zip", Patched(SmallZip((("a.txt", b"abc"),), zipfile.ZIP_STORED),
                                              BothHeaders(0, 6, 8, "<H", 1)))], 3, "encryption header"),
            ("folder entry with data",
             [self.write("folder.zip", FolderWithData())], 4,
             "carries 16 bytes"),
        ]
        for n, name in enumerate(["../evil.txt", "a/../../evil.txt", "/etc/evil", "\\evil", "\\\\server\\share\\evil",
                     "C:evil.txt", "C:/evil.txt", "file.txt:stream", "a\\..\\evil", "sub/..", "nul\0byte"]):
            rows.append(("unsafe name %r" % name, [self.write("unsafe-%d.zip" % n, RebuiltWithName(name))], 5,
                         "unsafe entry name"))
        for label, args, code, message in rows:
            with self.subTest(case=label):
                self.refuse(label, args + stub, code, message)

    def test_descriptor_disagrees(self):
        # A streamed entry (bit 3) whose descriptor carries another CRC.
        class Stream(io.RawIOBase):
            def __init__(self):
                self.buffer = bytearray()

            def writable(self):
                return True

            def write(self, b):
                self.buffer += b
                return len(b)

        stream = Stream()
        with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("s.txt", "w") as f:
                f.write(b"streamed " * 100)
        data = bytearray(stream.buffer)
        at = data.find(b"PK\x07\x08")
        struct.pack_into("<I", data, at + 4, 0xDEADBEEF)
        self.refuse("descriptor disagrees with central", [self.write("desc.zip", bytes(data)), "--stub", self.stub], 3,
                    "data descriptor")

    def test_header_strings(self):
        base = [self.good, "--stub", self.stub]
        rows = [
            ("--folder of 261 bytes", ["--folder", "f" * 261], "--folder text of 261 bytes"),
            ("--message of 514 bytes", ["--message", "m" * 514], "--message text of 514 bytes"),
            ("--caption of 65 bytes", ["--caption", "c" * 65], "--caption text of 65 bytes"),
            ("--info of 512 bytes", ["--info", "i" * 512], "--info text of 512 bytes"),
            ("--caption not UTF-8", ["--caption", "caf\udce9"], "--caption text is not valid UTF-8"),
            ("--folder an overlong slash", ["--folder", "C:\udcc0\udcafx"], "--folder text is not valid UTF-8"),
            ("all strings full: block over 1256 bytes",
             ["--folder", "f" * 260, "--message", "m" * 513, "--caption", "c" * 64, "--info", "i" * 511],
             "at most 1256"),
        ]
        for label, options, message in rows:
            with self.subTest(case=label):
                self.refuse(label, base + options, 7, message)
        # At capacity, within the block's limit, is accepted.
        exe, _, _ = self.build(self.good, self.path("full.exe"), "--folder", "f" * 260, "--message", "m" * 513,
                               "--caption", "c" * 64, "--info", "i" * 400)
        self.assertTrue(os.path.exists(exe))

    def test_stubs(self):
        built, _, _ = self.build(self.good, self.path("built.exe"))
        pe = Pe(ReadFile(self.stub))
        table_end = pe.nt + 248 + 40 * pe.section_count

        def no_room(d):
            # The first section's data now begins inside the free slot.
            struct.pack_into("<I", d, pe.nt + 248 + 20, table_end + 20)

        signed = self.path("signed-stub.exe")
        key, cert = self.path("k.pem"), self.path("c.pem")
        code, _, err = Run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                            "-days", "2", "-subj", "/CN=mksfx test"])
        self.assertEqual(code, 0, err)
        code, _, err = Run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", self.stub, "-out", signed])
        self.assertEqual(code, 0, err)
        rows = [
            ("stub missing", self.path("nostub.exe"), "cannot read"),
            ("stub is not an executable", self.write("text.exe", b"MZ? no, plain text\n" * 10), "is not a PE"),
            ("stub is not MZ", self.write("zero.exe", b"\0" * 4096), "not an executable"),
            ("stub without the Marker", self.stub_variant("nomarker.exe", lambda d: d.__setitem__(
                d.find(MARKER) + 1, ord("X"))), "no StubRecord marker"),
            ("stub with the Marker twice", self.stub_variant("twice.exe", lambda d: d.__setitem__(
                slice(0x40, 0x48), MARKER)), "marker 2 times"),
            ("stub already signed", signed, "already signed"),
            ("stub without room for a section header", self.stub_variant("noroom.exe", no_room), "no room"),
            ("stub with bytes in the free header slot", self.stub_variant("slot.exe", lambda d: d.__setitem__(
                slice(table_end, table_end + 4), b"junk")), "where one more section header would go"),
            ("stub with data behind its sections", self.stub_variant("tail.exe", lambda d: d.extend(b"overlay")),
             "behind its last section"),
            ("a self-extractor as stub", built, "already carries an archive"),
        ]
        for label, stub, message in rows:
            with self.subTest(case=label):
                self.refuse(label, [self.good, "--stub", stub], 8, message)

    def test_outputs(self):
        base = [self.good, "--stub", self.stub]
        blocker = self.write("a-file", b"not a folder")
        rows = [
            ("output folder missing", ["-o", self.path("no", "such", "dir", "x.exe")], None),
            ("output below a file", ["-o", os.path.join(blocker, "x.exe")], None),
            ("output is an existing folder", [], lambda outdir: os.makedirs(os.path.join(outdir, "out.exe"))),
        ]
        for label, extra, before in rows:
            with self.subTest(case=label):
                self.refuse(label, base + extra, 9, "cannot", out_name=None if extra else "out.exe",
                            before=[before] if before else [])

    def test_command_lines(self):
        rows = [
            ("unknown option", [self.good, "--frobnicate"], "unknown option --frobnicate"),
            ("no input", [], "no input"),
            ("two inputs", [self.good, self.good], "more than one input"),
            ("--level with a ZIP input", [self.good, "--stub", self.stub, "--level", "5"], "folder input only"),
            ("--level out of range", [self.files, "--level", "13"], "--level takes a level 0-12"),
            ("--span without --span-dir", [self.good, "--span", "1000"], "go together"),
            ("--span size not a number", [self.good, "--span", "big", "--span-dir", self.path("d")], "takes a size"),
            ("--prompt with a bad value", [self.good, "--prompt", "maybe"], "yesno or okcancel"),
            ("--password-flag with a bad value", [self.good, "--password-flag", "sometimes"], "auto, on or off"),
            ("--first-disk-exe without --span", [self.good, "--first-disk-exe"], "need --span"),
            ("flag given a value", [self.good, "--auto=yes"], "takes no value"),
        ]
        for label, args, message in rows:
            with self.subTest(case=label):
                self.refuse(label, args, 1, message)
        with self.subTest(case="option without its value"):
            self.refuse("option without its value", [self.good, "-o", self.path("x.exe"), "--folder"], 1,
                        "needs a value", out_name=None)
        with self.subTest(case="no output"):
            self.refuse("no output", [self.good, "--stub", self.stub], 1, "no output", out_name=None)

    def test_spans(self):
        base = [self.good, "--stub", self.stub]
        disks = self.path("disks")
        size = os.path.getsize(self.stub)
        rows = [
            ("span: everything fits on one disk", ["--span", "10m", "--span-dir", disks], 10, "fits on one disk"),
            ("span: disk smaller than the stub", ["--span", str(size // 2), "--span-dir", disks,
                                                  "--first-disk-exe"], 10, "cannot hold"),
            ("span: disk smaller than stub, .ZIP mode", ["--span", str(size // 2), "--span-dir", disks], 10,
             "cannot hold"),
            # Disk 1's executable ends at a file-alignment boundary: 100 bytes
            # past the header block leave no boundary to cut at.
            ("span: no aligned cut on disk 1", ["--span", str(size + 5 + 100), "--span-dir", disks,
                                                "--first-disk-exe"], 10, "too small"),
        ]
        for label, extra, code, message in rows:
            with self.subTest(case=label):
                self.refuse(label, base + extra, code, message)
                self.assertFalse(os.path.exists(disks) and os.listdir(disks), label)
        # A disk folder that is already there is left alone.
        os.makedirs(os.path.join(disks, "disk1"))
        big = self.write("big.zip", bytes(SmallZip((("n.bin", os.urandom(3000)),), zipfile.ZIP_STORED)))
        with self.subTest(case="span: disk folder exists"):
            self.refuse("span: disk folder exists", [big, "--stub", self.stub, "--span", str(size + 2000),
                                                    "--span-dir", disks], 9, "already exists")
            self.assertEqual(sorted(os.listdir(disks)), ["disk1"])

    def test_folder_inputs(self):
        linked = self.path("linked")
        os.makedirs(linked)
        with open(os.path.join(linked, "real.txt"), "wb") as f:
            f.write(b"real")
        os.symlink("real.txt", os.path.join(linked, "link.txt"))
        self.refuse("folder with a symbolic link", [linked, "--stub", self.stub], 2, "not a regular file")
        colon = self.path("colon")
        os.makedirs(colon)
        with open(os.path.join(colon, "a:b.txt"), "wb") as f:
            f.write(b"stream?")
        self.refuse("folder with a ':' in a name", [colon, "--stub", self.stub], 5, "unsafe entry name")
        # A name that is not UTF-8 (CP437 bytes) cannot be flagged as UTF-8:
        # refused, named as the shell escapes it.
        latin = self.path("latin")
        os.makedirs(os.path.join(latin, "sub"))
        with open(os.path.join(os.fsencode(latin), b"sub", b"caf\x82\t.txt"), "wb") as f:
            f.write(b"cp437")
        self.refuse("folder with a name that is not UTF-8", [latin, "--stub", self.stub], 5,
                    "file name is not valid UTF-8: $'" + latin + "/sub/caf\\202\\t.txt'")

    def test_allowances(self):
        """The two refusals that can be overridden build with a warning."""
        unsafe = self.write("unsafe.zip", RebuiltWithName("../evil.txt"))
        exe, _, err = self.build(unsafe, self.path("unsafe.exe"), "--allow-unsafe-names")
        self.assertIn("warning", err)
        self.assertIn(b"../evil.txt", ReadFile(exe))
        d64 = self.tool_archive("d64.zip", [SevenZip(), "a", "-tzip", "-bd", "-mm=Deflate64", "d64.zip", "text.txt"])
        exe, _, err = self.build(d64, self.path("d64.exe"), "--allow-methods")
        self.assertIn("method 9;", err)
        code, text, _ = Run(["unzip", "-l", exe])
        self.assertEqual(code, 0)
        # A name of exactly 200 bytes is within the limit.
        exe, _, _ = self.build(self.write("n200.zip", bytes(SmallZip((("n" * 200, b"x"),)))), self.path("n200.exe"))
        self.assertTrue(os.path.exists(exe))


if __name__ == "__main__":
    unittest.main()
