"""Spanned disk sets: DIR/diskN folders with their labels and files, pieces
that join to the archive's bytes, and a walk across the disks that reads
exactly as the stub does (which goes on to the next disk only where a read
comes up short, and re-reads a cut record header whole from the next disk)."""
import os
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sfxcheck import (Align, FLAGS, BuilderCase, Feed, FindRecord, Mksfx, Pe, ReadFile, Run, StubCrc, Tree,  # noqa: E402
                      Walk, WalkError, WalkSet, random_bytes)


class SpanTest(BuilderCase):
    def setUp(self):
        super().setUp()
        self.src = self.make_tree()
        self.zip = self.path("in.zip")
        # Written to a file, without extra fields: nothing to normalise, so
        # the joined pieces must be the input's bytes.
        code, _, err = Run(["zip", "-r", "-q", "-X", self.zip, "."], cwd=self.src)
        self.assertEqual(code, 0, err)
        self.archive = ReadFile(self.zip)
        stub = Pe(ReadFile(self.stub))
        self.section_start = Align(max(s["raw"] + s["rsize"] for s in stub.sections), stub.file_alignment)
        self.file_alignment = stub.file_alignment

    def span(self, source, size, *options, name="SETUP.exe"):
        disks = self.path("disks-%d" % len(os.listdir(self.tmp)))
        code, out, err = Mksfx(source, "-o", name, "--stub", self.stub, "--span", size, "--span-dir", disks, *options)
        self.assertEqual(code, 0, err)
        folders = sorted(os.listdir(disks), key=lambda n: int(n[4:]))
        self.assertEqual(folders, ["disk%d" % (i + 1) for i in range(len(folders))])
        return disks, [os.path.join(disks, f) for f in folders]

    def unzipped(self, archive_file, password=None):
        out = self.path("unzip-%d" % len(os.listdir(self.tmp)))
        os.makedirs(out)
        code, _, err = Run(["unzip", "-q"] + (["-P", password] if password else []) + [archive_file, "-d", out])
        self.assertEqual(code, 0, err)
        return Tree(out)

    def walked(self, files, start, password=None):
        out = self.path("walk-%d" % len(os.listdir(self.tmp)))
        os.makedirs(out)
        WalkSet(files, start, out, password)
        return Tree(out)

    def check_common(self, folders, size):
        for n, folder in enumerate(folders, 1):
            self.assertEqual(ReadFile(os.path.join(folder, ".windows-label")), b"PKBACK# %03d" % n)
            used = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder) if f != ".windows-label")
            self.assertLessEqual(used, size, folder)

    def three_disk_size(self, first_disk_exe):
        # Disk 1 also carries the stub part; share the rest over three disks.
        head = self.section_start + 5
        if not first_disk_exe:
            head = Align(head, self.file_alignment)
        return (head + len(self.archive)) * 2 // 5

    def test_three_disks_exe_on_every_disk(self):
        size = self.three_disk_size(True)
        _, folders = self.span(self.zip, str(size), "--first-disk-exe")
        self.assertEqual(len(folders), 3)
        self.check_common(folders, size)
        for folder in folders:
            self.assertEqual(sorted(os.listdir(folder)), [".windows-label", "SETUP.EXE"])
        files = [os.path.join(f, "SETUP.EXE") for f in folders]
        first = ReadFile(files[0])
        record = FindRecord(first)
        self.assertEqual(record.flags, FLAGS["FlagSpanned"] | FLAGS["FlagFirstDiskExe"] | FLAGS["FlagCrcAfterHeaders"])
        self.assertEqual(record.stub_crc, StubCrc(first, record, True))
        self.assertEqual(record.eocd_offset, 0)
        with zipfile.ZipFile(self.zip) as z:
            self.assertEqual(record.total_size, sum(i.file_size for i in z.infolist()))
        # Disk 1's file is a whole executable whose last section ends the file.
        pe = Pe(first)
        last = pe.sections[-1]
        self.assertEqual(last["raw"] + last["rsize"], len(first))
        self.assertEqual(len(first) % pe.file_alignment, 0)
        self.assertEqual(last["vsize"], min(len(first) - record.header_offset, pe.section_alignment))
        self.assertEqual(record.entry_point, pe.entry_point)

        joined = first[record.archive_offset:] + b"".join(ReadFile(f) for f in files[1:])
        self.assertEqual(joined, self.archive)
        self.assertEqual(self.walked(files, record.archive_offset), self.unzipped(self.zip))

    def test_three_disks_zip_pieces(self):
        size = self.three_disk_size(False)
        _, folders = self.span(self.zip, str(size))
        self.assertEqual(len(folders), 3)
        self.check_common(folders, size)
        self.assertEqual(sorted(os.listdir(folders[0])), [".windows-label", "SETUP.EXE", "SETUP.ZIP"])
        for folder in folders[1:]:
            self.assertEqual(sorted(os.listdir(folder)), [".windows-label", "SETUP.ZIP"])
        exe = ReadFile(os.path.join(folders[0], "SETUP.EXE"))
        record = FindRecord(exe)
        self.assertEqual(record.flags, FLAGS["FlagSpanned"] | FLAGS["FlagCrcAfterHeaders"])
        self.assertEqual(record.stub_crc, StubCrc(exe, record, True))
        self.assertEqual(exe[record.archive_offset:], b"\0" * (len(exe) - record.archive_offset))
        pieces = [os.path.join(f, "SETUP.ZIP") for f in folders]
        joined = b"".join(ReadFile(p) for p in pieces)
        self.assertEqual(joined, self.archive)
        self.assertEqual(self.walked(pieces, 0), self.unzipped(self.zip))

    def test_cuts_where_the_stub_can_change_disks(self):
        """Many small encrypted entries (local header, name, 12-byte encryption
        header, data, bit 3 and a descriptor, about a third of the archive
        being headers) cut at many disk sizes: every set walks, and its pieces
        joined are a ZIP that unzip reads."""
        many = self.path("many")
        for i in range(600):
            folder = os.path.join(many, "d%d" % (i % 7))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "f%03d.bin" % i), "wb") as f:
                f.write(bytes(random_bytes(i % 190, i)))
        code, stream, err = Run(["zip", "-r", "-q", "-X", "-e", "-P", "pw", "-", "."], cwd=many)
        self.assertEqual(code, 0, err)
        source = self.path("many.zip")
        with open(source, "wb") as f:
            f.write(stream)
        expected = self.unzipped(source, "pw")
        exe_size = Align(self.section_start + 5, self.file_alignment)
        moved = 0  # disks left short because a cut would have split a header
        for size in range(exe_size + 100, exe_size + 2500, 151):
            with self.subTest(size=size):
                _, folders = self.span(source, str(size))
                self.assertGreaterEqual(len(folders), 3)
                self.check_common(folders, size)
                pieces = [os.path.join(f, "SETUP.ZIP") for f in folders]
                moved += exe_size + os.path.getsize(pieces[0]) < size
                moved += sum(os.path.getsize(p) < size for p in pieces[1:-1])
                self.assertEqual(self.walked(pieces, 0, b"pw"), expected)
                joined = self.path("joined-%d.zip" % size)
                with open(joined, "wb") as f:
                    f.write(b"".join(ReadFile(p) for p in pieces))
                self.assertEqual(self.unzipped(joined, "pw"), expected)
        self.assertGreater(moved, 0)

    def test_walker_refuses_a_cut_header(self):
        """The walker's disk model is strict: the same archive cut inside a
        local header, as a naive splitter would, does not walk."""
        at = self.archive.find(b"PK\x03\x04", 1) + 10
        one, two = self.path("one.zip"), self.path("two.zip")
        with open(one, "wb") as f:
            f.write(self.archive[:at])
        with open(two, "wb") as f:
            f.write(self.archive[at:])
        out = self.path("cut")
        os.makedirs(out)
        with self.assertRaises(WalkError):
            Walk(Feed([one, two], 0, spanned=True), out)

    def test_one_disk_when_allowed(self):
        _, folders = self.span(self.zip, "10m", "--span-allow-single", "--first-disk-exe")
        self.assertEqual(len(folders), 1)
        exe = os.path.join(folders[0], "SETUP.EXE")
        record = FindRecord(ReadFile(exe))
        self.assertEqual(self.walked([exe], record.archive_offset), self.unzipped(self.zip))

    def test_dry_run_lists_the_disks(self):
        size = self.three_disk_size(True)
        disks = self.path("never")
        code, out, err = Mksfx(self.zip, "-o", "SETUP.exe", "--stub", self.stub, "--span", str(size),
                               "--span-dir", disks, "--first-disk-exe", "--dry-run")
        self.assertEqual(code, 0, err)
        self.assertFalse(os.path.exists(disks))
        for n in (1, 2, 3):
            self.assertIn(b"disk %d (PKBACK# %03d): SETUP.EXE" % (n, n), out)


if __name__ == "__main__":
    unittest.main()
