"""Archives from real writers, made at test time, become self-extractors.

Each row of the table is one writer and mode. Its self-extractor must pass
`unzip -t`, `7z t` and Python's zipfile, and the stub-like walker over the
local headers must extract exactly what unzip extracts. The table records
whether the input needed its local headers rewritten (judged here from the
input, and checked against what mksfx reports) and the result.
"""
import io
import os
import re
import struct
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sfxcheck import (FLAGS, BuilderCase, FindRecord, LocalHeaders, Mksfx, ReadFile, Run, SevenZip,  # noqa: E402
                      StubCrc, Tree, WalkExe)

PASSWORD = "secret"


class NonSeekable(io.RawIOBase):
    """A write-only stream without tell() or seek(), as a pipe is."""

    def __init__(self):
        self.buffer = bytearray()

    def writable(self):
        return True

    def write(self, data):
        self.buffer += data
        return len(data)


def InputNeedsRewrite(data):
    """Judged from the input alone: some local header has bit 3 without
    being an encrypted entry, or holds CRC or sizes other than the central
    record's (zeros, 0xFFFFFFFF with a zip64 block), or, encrypted with bit 3,
    is not followed by the 16-byte signed descriptor."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            at = info.header_offset  # zipfile has added any prefix's length
            flags, _, _, _, crc, csize, usize, nlen, elen = struct.unpack_from("<HHHHIIIHH", data, at + 6)
            encrypted = flags & 1
            if flags & 8 and not encrypted:
                return True
            if (crc, csize, usize) != (info.CRC, info.compress_size, info.file_size):
                return True
            if flags & 8 and data[at + 30 + nlen + elen + csize:][:4] != b"PK\x07\x08":
                return True
    return False


class WritersTest(BuilderCase):
    table = []

    @classmethod
    def tearDownClass(cls):
        lines = ["%-36s %-38s %s" % ("writer and mode", "needed normalisation", "result"),
                 "%-36s %-38s %s" % ("-" * 36, "-" * 38, "-" * 20)]
        lines += ["%-36s %-38s %s" % row for row in cls.table]
        text = "\n".join(lines) + "\n"
        print("\n" + text)
        folder = os.environ.get("BUILDER_REPORT_DIR")
        if folder:
            with open(os.path.join(folder, "writers_table.txt"), "w") as f:
                f.write(text)

    # -- the writers: each returns the archive's bytes

    def fresh(self, suffix):
        """A new file name: zip and 7z add to an archive that exists."""
        self.count = getattr(self, "count", 0) + 1
        return self.path("made-%d%s" % (self.count, suffix))

    def zip_file(self, src, *extra):
        out = self.fresh(".zip")
        code, _, err = Run(["zip", "-r", "-q", "-X"] + list(extra) + [out, "."], cwd=src)
        self.assertEqual(code, 0, err)
        return open(out, "rb").read()

    def zip_pipe(self, src, *extra):
        code, out, err = Run(["zip", "-r", "-q", "-X"] + list(extra) + ["-", "."], cwd=src)
        self.assertEqual(code, 0, err)
        return out

    def seven_zip(self, src, *extra):
        out = self.fresh(".zip")
        code, _, err = Run([SevenZip(), "a", "-tzip", "-bd"] + list(extra) + [out, "."], cwd=src)
        self.assertEqual(code, 0, err)
        return open(out, "rb").read()

    def seven_zip_stdin(self, src):
        out = self.fresh(".zip")
        # Through a pipe, so that 7z cannot learn the size in advance.
        with open(os.path.join(src, "sub", "numbers.txt"), "rb") as f:
            code, _, err = Run([SevenZip(), "a", "-tzip", "-bd", "-sinumbers.txt", out], input=f.read())
        self.assertEqual(code, 0, err)
        return open(out, "rb").read()

    def bsdtar_stdout(self, src):
        code, out, err = Run(["bsdtar", "--format", "zip", "-cf", "-", "."], cwd=src)
        self.assertEqual(code, 0, err)
        return out

    def python_zip(self, src, target):
        with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
            for root, dirs, files in sorted(os.walk(src)):
                for d in sorted(dirs):
                    z.write(os.path.join(root, d), os.path.relpath(os.path.join(root, d), src))
                for f in sorted(files):
                    z.write(os.path.join(root, f), os.path.relpath(os.path.join(root, f), src))

    def python_file(self, src):
        out = self.fresh(".zip")
        self.python_zip(src, out)
        return open(out, "rb").read()

    def python_stream(self, src, zip64=False):
        stream = NonSeekable()
        with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
            for root, dirs, files in sorted(os.walk(src)):
                for d in sorted(dirs):
                    z.writestr(zipfile.ZipInfo(os.path.relpath(os.path.join(root, d), src) + "/"), b"")
                for f in sorted(files):
                    with open(os.path.join(root, f), "rb") as data, \
                            z.open(os.path.relpath(os.path.join(root, f), src), "w", force_zip64=zip64) as entry:
                        entry.write(data.read())
        return bytes(stream.buffer)

    def jar(self, src):
        out = self.fresh(".jar")
        code, _, err = Run(["jar", "cf", out, "-C", src, "."])
        self.assertEqual(code, 0, err)
        return open(out, "rb").read()

    JUNK = b"not an archive, just bytes in front\r\n" * 40

    def junk_prefixed(self, src):
        return self.JUNK + self.zip_file(src)

    def exe_prefixed(self, src):
        archive = self.fresh(".zip")
        with open(archive, "wb") as f:
            f.write(self.zip_pipe(src))
        exe, _, _ = self.build(archive, self.fresh(".exe"))
        return open(exe, "rb").read()

    def exe_row(self, src):
        exe = self.exe_prefixed(src)
        return dict(archive=exe, prefix=FindRecord(exe).archive_offset)

    def commented(self, src):
        out = self.fresh(".zip")
        code, _, err = Run(["zip", "-r", "-q", "-X", "-z", out, "."], cwd=src, input=b"a comment\n.\n")
        self.assertEqual(code, 0, err)
        return open(out, "rb").read()

    # -- one row

    def check_row(self, label, src, archive=None, folder=None, stdin=False, password=None, prefix=0):
        exe = self.path(re.sub(r"\W+", "_", label) + ".exe")
        if folder:
            source, needed = folder, False
        else:
            source = "-" if stdin else self.path(re.sub(r"\W+", "_", label) + ".zip")
            if not stdin:
                with open(source, "wb") as f:
                    f.write(archive)
            needed = InputNeedsRewrite(archive)
        feed = archive if stdin else None
        code, out, err = Mksfx(source, "-o", exe, "--stub", self.stub, input=feed)
        self.assertEqual(code, 0, "%s: %s" % (label, err))
        rewritten = int(re.search(r"(\d+) local headers rewritten", out.decode()).group(1))
        dropped = int(re.search(r"(\d+) bytes outside any entry dropped", out.decode()).group(1))
        # Only what lies in front of the archive is dropped; descriptors go
        # with their entries.
        self.assertEqual(dropped, prefix, label)
        self.assertEqual(rewritten > 0, needed, "%s: mksfx rewrote %d local headers" % (label, rewritten))

        pw = ["-P", password] if password else []
        code, text, err = Run(["unzip", "-t"] + pw + [exe])
        self.assertEqual(code, 0, "%s: unzip -t: %s %s" % (label, text.decode(), err))
        self.assertIn(b"No errors detected", text)
        code, text, err = Run([SevenZip(), "t", "-bd"] + (["-p" + password] if password else []) + [exe])
        self.assertEqual(code, 0, "%s: 7z t: %s %s" % (label, text.decode(), err))
        self.assertIn(b"Everything is Ok", text)
        with zipfile.ZipFile(exe) as z:
            if password:
                z.setpassword(password.encode())
            self.assertIsNone(z.testzip(), label)
            infos = z.infolist()
            total = sum(i.file_size for i in infos)
            encrypted = any(i.flag_bits & 1 for i in infos)

        data = ReadFile(exe)
        record = FindRecord(data)
        self.assertEqual(record.stub_crc, StubCrc(data, record, True), label)
        self.assertEqual(record.total_size, total, label)
        self.assertEqual(bool(record.flags & FLAGS["FlagPassword"]), encrypted, label)
        self.assertEqual(data[record.eocd_offset:record.eocd_offset + 4], b"PK\x05\x06", label)
        # Every local header now carries the central record's CRC and sizes,
        # and only encrypted entries keep bit 3.
        headers = LocalHeaders(data, record.archive_offset, record.eocd_offset)
        self.assertEqual(len(headers), len(infos), label)
        by_name = {i.orig_filename.encode("cp437" if not i.flag_bits & 0x800 else "utf-8"): i for i in infos}
        for _, flags, crc, csize, usize, name in headers:
            info = by_name[name]
            self.assertEqual((crc, csize, usize), (info.CRC, info.compress_size, info.file_size), name)
            self.assertFalse(flags & 8 and not flags & 1, name)
            self.assertEqual(flags & 8, info.flag_bits & 8, name)

        unzipped, walked = self.path(label + "-unzip"), self.path(label + "-walk")
        os.makedirs(unzipped)
        os.makedirs(walked)
        code, text, err = Run(["unzip", "-q", "-o"] + pw + [exe, "-d", unzipped])
        self.assertEqual(code, 0, "%s: unzip: %s" % (label, err))
        WalkExe(exe, walked, password.encode() if password else None)
        self.assertEqual(Tree(walked), Tree(unzipped), label)
        # And the files are the source's.
        sources = Tree(src)
        for name, content in Tree(walked).items():
            if name in sources and content is not None:
                self.assertEqual(content, sources[name], name)
        normalised = "yes (%d rewritten)" % rewritten if needed else "no"
        if dropped:
            normalised += ", %d bytes dropped" % dropped
        self.table.append((label, normalised, "ok"))

    def test_writers(self):
        src = self.make_tree()
        rows = [
            ("Info-ZIP zip, file", lambda: dict(archive=self.zip_file(src))),
            ("Info-ZIP zip, to a pipe", lambda: dict(archive=self.zip_pipe(src))),
            ("Info-ZIP zip -e -P, file", lambda: dict(archive=self.zip_file(src, "-e", "-P", PASSWORD),
                                                     password=PASSWORD)),
            ("Info-ZIP zip -e -P, to a pipe", lambda: dict(archive=self.zip_pipe(src, "-e", "-P", PASSWORD),
                                                          password=PASSWORD)),
            ("Info-ZIP zip -z, with a comment", lambda: dict(archive=self.commented(src))),
            ("7z -tzip, file", lambda: dict(archive=self.seven_zip(src))),
            ("7z -tzip -si", lambda: dict(archive=self.seven_zip_stdin(src))),
            ("7z -tzip -mem=ZipCrypto", lambda: dict(archive=self.seven_zip(src, "-mem=ZipCrypto",
                                                                            "-p" + PASSWORD),
                                                    password=PASSWORD)),
            ("bsdtar --format zip, stdout", lambda: dict(archive=self.bsdtar_stdout(src))),
            ("Python zipfile, file", lambda: dict(archive=self.python_file(src))),
            ("Python zipfile, non-seekable", lambda: dict(archive=self.python_stream(src))),
            ("Python zipfile, stream, zip64 local", lambda: dict(archive=self.python_stream(src, zip64=True))),
            ("jar cf", lambda: dict(archive=self.jar(src))),
            ("zip file behind junk bytes", lambda: dict(archive=self.junk_prefixed(src), prefix=len(self.JUNK))),
            ("zip behind an exe (an sfx as input)", lambda: self.exe_row(src)),
            ("zip to a pipe, via stdin to mksfx", lambda: dict(archive=self.zip_pipe(src), stdin=True)),
            ("folder input", lambda: dict(folder=src)),
        ]
        for label, make in rows:
            with self.subTest(writer=label):
                try:
                    self.check_row(label, src, **make())
                except Exception as e:
                    self.table.append((label, "?", "FAILED: %s" % str(e).splitlines()[0][:60]))
                    raise

    def test_comment_is_kept(self):
        src = self.make_tree()
        source = self.path("c.zip")
        with open(source, "wb") as f:
            f.write(self.commented(src))
        exe, _, _ = self.build(source)
        with zipfile.ZipFile(exe) as z:
            self.assertEqual(z.comment, b"a comment")


if __name__ == "__main__":
    unittest.main()
