"""A folder as input: zipped by mksfx itself, the same bytes for the same
folder, with every sub-folder as an entry, DOS times from the modification
times, fixed attributes, and each file deflated by libdeflate at the asked
level or stored when deflate does not shrink it."""
import calendar
import os
import shutil
import sys
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sfxcheck import BuilderCase, FindRecord, ReadFile, Run, SevenZip, Tree, WalkExe  # noqa: E402

WHEN = calendar.timegm((2021, 3, 4, 5, 6, 9))  # odd seconds: DOS time keeps 2-second steps


class FolderTest(BuilderCase):
    def stamp(self, root, when=WHEN):
        for folder, dirs, files in os.walk(root):
            for name in dirs + files:
                os.utime(os.path.join(folder, name), (when, when))
        os.utime(root, (when, when))

    def test_same_folder_same_bytes(self):
        src = self.make_tree()
        self.stamp(src)
        first, _, _ = self.build(src, self.path("one.exe"))
        second, _, _ = self.build(src, self.path("two.exe"))
        self.assertEqual(ReadFile(first), ReadFile(second))
        # A copy made in another order, with the same contents and times.
        copy = self.path("copy")
        os.makedirs(copy)
        for folder, dirs, files in sorted(os.walk(src), reverse=True):
            rel = os.path.relpath(folder, src)
            os.makedirs(os.path.join(copy, rel), exist_ok=True)
            for name in reversed(files):
                shutil.copyfile(os.path.join(folder, name), os.path.join(copy, rel, name))
        self.stamp(copy)
        third, _, _ = self.build(copy, self.path("three.exe"))
        self.assertEqual(ReadFile(first), ReadFile(third))
        # A changed time changes the bytes.
        os.utime(os.path.join(copy, "a.txt"), (WHEN + 60, WHEN + 60))
        fourth, _, _ = self.build(copy, self.path("four.exe"))
        self.assertNotEqual(ReadFile(first), ReadFile(fourth))

    def test_entries(self):
        src = self.make_tree()
        self.stamp(src)
        old = os.path.join(src, "old.txt")
        with open(old, "wb") as f:
            f.write(b"from before 1980")
        os.utime(old, (calendar.timegm((1975, 6, 1, 12, 0, 0)),) * 2)
        exe, _, _ = self.build(src)
        with zipfile.ZipFile(exe) as z:
            infos = z.infolist()
            self.assertIsNone(z.testzip())
        names = [i.filename for i in infos]
        self.assertEqual(names, sorted(names, key=lambda n: n.encode()))
        self.assertEqual(names, ["a.txt", "empty/", "noise.bin", "old.txt", "sub/", "sub/deeper/",
                                 "sub/deeper/zero.bin", "sub/numbers.txt"])
        for info in infos:
            folder = info.filename.endswith("/")
            self.assertEqual(info.external_attr, 0x10 if folder else 0x20, info.filename)
            self.assertEqual(info.create_system, 0, info.filename)
            self.assertEqual(info.extra, b"", info.filename)
            self.assertEqual(info.flag_bits, 0, info.filename)
            expected = (1980, 1, 1, 0, 0, 0) if info.filename == "old.txt" else (2021, 3, 4, 5, 6, 8)
            self.assertEqual(info.date_time, expected, info.filename)
        by_name = {i.filename: i for i in infos}
        self.assertEqual(by_name["noise.bin"].compress_type, zipfile.ZIP_STORED)  # deflate cannot shrink it
        self.assertEqual(by_name["sub/deeper/zero.bin"].compress_type, zipfile.ZIP_STORED)
        self.assertEqual(by_name["sub/numbers.txt"].compress_type, zipfile.ZIP_DEFLATED)
        self.assertEqual(FindRecord(ReadFile(exe)).total_size, sum(i.file_size for i in infos))
        # The stub-like walk gives back the folder, empty folders included.
        out = self.path("walked")
        os.makedirs(out)
        WalkExe(exe, out)
        self.assertEqual(Tree(out), Tree(src))
        code, text, err = Run(["unzip", "-t", exe])
        self.assertEqual(code, 0, err)

    def test_names_beyond_ascii(self):
        """Bit 11 on every name beyond ASCII, in the local and central headers,
        none on ASCII names; every reader lists the real characters."""
        src = self.path("names")
        names = ["ascii.txt", "café.txt", "straße/", "straße/Äpfel.txt", "Привет.txt", "日本語/", "日本語/文書.txt",
                 "😀.txt"]
        os.makedirs(src)
        for n in names:
            if n.endswith("/"):
                os.makedirs(os.path.join(src, n), exist_ok=True)
            else:
                with open(os.path.join(src, n), "wb") as f:
                    f.write(n.encode())
        self.stamp(src)
        exe, _, _ = self.build(src)
        data = ReadFile(exe)
        with zipfile.ZipFile(exe) as z:
            infos = z.infolist()
            self.assertIsNone(z.testzip())
        self.assertEqual(sorted(i.filename for i in infos), sorted(names))
        for info in infos:
            flag = 0 if info.filename.isascii() else 0x800
            self.assertEqual(info.flag_bits, flag, info.filename)
            self.assertEqual(info.create_system, 0 if info.filename.isascii() else 10, info.filename)
            local = data[info.header_offset:info.header_offset + 30]
            self.assertEqual(local[:4], b"PK\x03\x04")
            self.assertEqual(int.from_bytes(local[6:8], "little"), flag, "local flags of " + info.filename)
            if not info.filename.endswith("/"):
                self.assertEqual(zipfile.ZipFile(exe).read(info), info.filename.encode())
        utf8 = {**os.environ, "LC_ALL": "C.UTF-8"}
        code, text, err = Run(["unzip", "-Z1", exe], env=utf8)
        self.assertEqual(code, 0, err)
        self.assertEqual(sorted(text.decode().splitlines()), sorted(names))
        seven = SevenZip()
        if seven:
            code, text, err = Run([seven, "l", "-slt", "-tzip", exe], env=utf8)
            self.assertEqual(code, 0, err)
            listed = [line[len("Path = "):] for line in text.decode().splitlines() if line.startswith("Path = ")][1:]
            self.assertEqual(sorted(listed), sorted(n.rstrip("/") for n in names))

    def test_levels(self):
        """Each level's stream is libdeflate's raw deflate at that level, byte
        for byte (libdeflate-gzip's output without its gzip header and
        trailer); level 0 stores everything; the default is 12, which beats
        zlib's 9."""
        src = self.make_tree()
        numbers = ReadFile(os.path.join(src, "sub", "numbers.txt"))
        for level in (0, 1, 6, 9, 12, None):
            with self.subTest(level=level):
                options = ["--level", str(level)] if level is not None else []
                exe, _, _ = self.build(src, self.path("level%s.exe" % level), *options)
                data = ReadFile(exe)
                with zipfile.ZipFile(exe) as z:
                    info = z.getinfo("sub/numbers.txt")
                    methods = {i.compress_type for i in z.infolist()}
                start = info.header_offset + 30 + len(info.filename)
                stored = data[start:start + info.compress_size]
                if level == 0:
                    self.assertEqual(methods, {zipfile.ZIP_STORED})
                    self.assertEqual(stored, numbers)
                    continue
                code, gz, err = Run(["libdeflate-gzip", "-%d" % (level or 12), "-c"], input=numbers)
                self.assertEqual(code, 0, err)
                # gzip: a 10-byte header (no name: the data came on stdin),
                # the raw stream, CRC-32 and size.
                self.assertEqual(gz[3], 0)
                self.assertEqual(stored, gz[10:-8])
                if level in (12, None):
                    packer = zlib.compressobj(9, zlib.DEFLATED, -15, 8)
                    self.assertLess(len(stored), len(packer.compress(numbers) + packer.flush()))

    def test_empty_folder(self):
        empty = self.path("nothing")
        os.makedirs(empty)
        exe, _, _ = self.build(empty)
        with zipfile.ZipFile(exe) as z:
            self.assertEqual(z.infolist(), [])
        record = FindRecord(ReadFile(exe))
        self.assertEqual(record.total_size, 0)
        self.assertEqual(record.eocd_offset, record.archive_offset)
        out = self.path("walked")
        os.makedirs(out)
        self.assertEqual(WalkExe(exe, out), [])


if __name__ == "__main__":
    unittest.main()
