"""Archives mksfx once refused become self-extractors: zip64 that no value
needs is lowered, bzip2, LZMA, XZ and Zstandard entries are recompressed to
deflate, a displaced central directory is found. Each row's result passes
`unzip -t`, `7z t` and Python's testzip(), holds no zip64 record and only
methods 0 and 8, and the stub-like walker extracts from it exactly what
unzip extracts from the original. The verification switches are checked
on a corrupt CRC."""
import io
import os
import re
import shutil
import struct
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recoverable  # noqa: E402
from sfxcheck import BuilderCase, FindRecord, LocalHeaders, Mksfx, ReadFile, Run, SevenZip, Tree, WalkExe  # noqa: E402


def ExtraTags(extra):
    tags, at = [], 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        tags.append(tag)
        at += 4 + size
    return tags


def Zip64Parts(data):
    """Which zip64 structures the archive holds: end records, central or
    local zip64 blocks."""
    parts = set()
    if b"PK\x06\x06" in data:
        parts.add("end record")
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            if 1 in ExtraTags(info.extra):
                parts.add("central block")
            at = info.header_offset
            n, e = struct.unpack_from("<HH", data, at + 26)
            if 1 in ExtraTags(data[at + 30 + n:at + 30 + n + e]):
                parts.add("local block")
    return parts


def Counts(stdout):
    text = stdout.decode()
    return {key: int(re.search(r"(\d+) " + key, text).group(1))
            for key in ("entries", "local headers rewritten", "recompressed", "verified")}


def Oracle(archive, folder):
    """Extracts archive into folder with unzip, or else 7-Zip; returns the
    name of the tool that could, or None."""
    os.makedirs(folder)
    # 1 is a warning (extra bytes); 2 is unzip's "compensating" for a wrong
    # directory size, after which it extracts every entry.
    code, _, _ = Run(["unzip", "-q", "-o", archive, "-d", folder])
    if code in (0, 1, 2) and os.listdir(folder):
        return "unzip"
    shutil.rmtree(folder)
    os.makedirs(folder)
    code, _, _ = Run([SevenZip(), "x", "-bd", "-y", "-o" + folder, archive])
    return "7z" if code == 0 else None


class RecoveredTest(BuilderCase):
    table = []

    @classmethod
    def tearDownClass(cls):
        lines = ["%-44s %-12s %s" % ("input", "kind", "result")]
        lines += ["%-44s %-12s %s" % row for row in cls.table]
        text = "\n".join(lines) + "\n"
        print("\n" + text)
        folder = os.environ.get("BUILDER_REPORT_DIR")
        if folder:
            with open(os.path.join(folder, "recovered_table.txt"), "w") as f:
                f.write(text)

    def make_source(self):
        src = self.make_tree()
        # Some text that every method shrinks, so that no writer stores it.
        with open(os.path.join(src, "sub", "words.txt"), "wb") as f:
            f.write(b"".join(b"word %d and more words\n" % (i % 977) for i in range(20000)))
        return src

    def check_row(self, label, make, kind, src):
        stem = re.sub(r"\W+", "_", label)
        archive, exe = self.path(stem + ".zip"), self.path(stem + ".exe")
        make(src, archive)
        original = ReadFile(archive)
        code, out, err = Mksfx(archive, "-o", exe, "--stub", self.stub)
        self.assertEqual(code, 0, "%s: %s" % (label, err))
        counts = Counts(out)
        warnings = [line for line in err.splitlines() if line]
        if kind in ("displaced", "scanned"):
            self.assertEqual(len(warnings), 1, "%s: one warning line: %r" % (label, err))
            self.assertIn("central directory is not where the end record says", warnings[0])
        else:
            self.assertEqual(warnings, [], label)
        if kind == "zip64":
            self.assertTrue(Zip64Parts(original), "%s: the input holds no zip64 record" % label)
        if kind == "recompressed":
            with zipfile.ZipFile(archive) as z:
                foreign = sum(1 for i in z.infolist() if i.compress_type not in (0, 8))
            self.assertGreater(foreign, 0, label)
            self.assertEqual(counts["recompressed"], foreign, label)
        else:
            self.assertEqual(counts["recompressed"], 0, label)
        self.assertEqual(counts["verified"], counts["entries"], label)

        code, text, err = Run(["unzip", "-t", exe])
        self.assertEqual(code, 0, "%s: unzip -t: %s %s" % (label, text.decode(), err))
        code, text, err = Run([SevenZip(), "t", "-bd", exe])
        self.assertEqual(code, 0, "%s: 7z t: %s %s" % (label, text.decode(), err))
        self.assertIn(b"Everything is Ok", text)
        with zipfile.ZipFile(exe) as z:
            self.assertIsNone(z.testzip(), label)
            infos = z.infolist()
        data = ReadFile(exe)
        record = FindRecord(data)
        archive_part = data[record.archive_offset:]
        self.assertNotIn(b"PK\x06\x06", archive_part, "%s: a zip64 end record is left" % label)
        self.assertNotIn(b"PK\x06\x07", archive_part, "%s: a zip64 locator is left" % label)
        for info in infos:
            self.assertIn(info.compress_type, (0, 8), info.filename)
            self.assertLessEqual(info.extract_version, 20, info.filename)
            self.assertNotIn(1, ExtraTags(info.extra), info.filename)
        headers = LocalHeaders(data, record.archive_offset, record.eocd_offset)
        self.assertEqual(len(headers), len(infos), label)
        # The local headers' versions too, and no zip64 block in them.
        self.assertEqual(Zip64Parts(archive_part), set(), label)
        for at, _, _, _, _, name in headers:
            version = struct.unpack_from("<H", data, at + 4)[0]
            self.assertLessEqual(version & 0xFF, 20, name)

        # What unzip makes of the original is what the stub's walk makes of
        # the self-extractor. unzip warns about a displaced directory (exit 1)
        # but extracts; where it cannot read the original (Debian's unzip has
        # no LZMA, XZ or Zstandard; a directory only a scan finds), 7-Zip is
        # the oracle. And the files are the source's either way.
        unzipped, walked = self.path(stem + "-unzip"), self.path(stem + "-walk")
        os.makedirs(walked)
        oracle = Oracle(archive, unzipped)
        if kind != "scanned":
            self.assertIsNotNone(oracle, "%s: neither unzip nor 7z reads the original" % label)
        WalkExe(exe, walked)
        if oracle:
            self.assertEqual(Tree(walked), Tree(unzipped), label)
        sources = Tree(src)
        matched = 0
        for name, content in Tree(walked).items():
            if content is not None and name in sources:
                self.assertEqual(content, sources[name], "%s: %s" % (label, name))
                matched += 1
        if not oracle:
            files = sum(1 for v in sources.values() if v is not None)
            self.assertEqual(matched, files, "%s: every source file, and only those" % label)
        self.table.append((label, kind, "built, %d entries; same as %s" % (counts["entries"], oracle or "the source")))

    def test_rows(self):
        src = self.make_source()
        for label, make, kind in recoverable.ALL:
            with self.subTest(input=label):
                try:
                    self.check_row(label, make, kind, src)
                except Exception as e:
                    self.table.append((label, kind, "FAILED: %s" % str(e).splitlines()[0][:60]))
                    raise

    def test_verification_switches(self):
        """A corrupt CRC is refused before anything is written; --no-verify
        builds it anyway; --password checks encrypted entries, and without
        it they are left unchecked."""
        src = self.make_source()
        good = self.path("good.zip")
        recoverable.PythonMethod(zipfile.ZIP_DEFLATED)(src, good)
        data = bytearray(ReadFile(good))
        with zipfile.ZipFile(good) as z:
            victim = z.infolist()[1]
        struct.pack_into("<I", data, victim.header_offset + 14, victim.CRC ^ 1)
        central = struct.unpack_from("<I", data, data.rfind(b"PK\x05\x06") + 16)[0]
        while data[central + 46:central + 46 + len(victim.filename)] != victim.filename.encode():
            central += 46 + sum(struct.unpack_from("<HHH", data, central + 28))
        struct.pack_into("<I", data, central + 16, victim.CRC ^ 1)
        corrupt = self.path("corrupt.zip")
        with open(corrupt, "wb") as f:
            f.write(bytes(data))
        out = self.path("corrupt.exe")
        code, _, err = Mksfx(corrupt, "-o", out, "--stub", self.stub)
        self.assertEqual(code, 3, err)
        self.assertIn(victim.filename, err)
        self.assertFalse(os.path.exists(out))
        self.build(corrupt, out, "--no-verify")
        self.assertTrue(os.path.exists(out))

        encrypted = self.path("enc.zip")
        # zip64 records too (-fz): lowered for encrypted entries as for any.
        code, _, err = Run(["zip", "-q", "-r", "-fz", "-P", "pass word", encrypted, "."], cwd=src)
        self.assertEqual(code, 0, err)
        with zipfile.ZipFile(encrypted) as z:
            files = sum(1 for i in z.infolist() if not i.is_dir())
            count = len(z.infolist())
        _, stdout, _ = self.build(encrypted, self.path("e1.exe"))
        self.assertEqual(Counts(stdout.encode())["verified"], count - files)
        _, stdout, _ = self.build(encrypted, self.path("e2.exe"), "--password", "pass word")
        self.assertEqual(Counts(stdout.encode())["verified"], count)
        self.assertNotIn(b"pass word", ReadFile(self.path("e2.exe")))
        code, _, err = Mksfx(encrypted, "-o", self.path("e3.exe"), "--stub", self.stub, "--password", "wrong")
        self.assertEqual(code, 1, err)
        self.assertIn("--password does not open", err)


if __name__ == "__main__":
    unittest.main()
