"""The self-extractor's layout, read back without mksfx: the PE section it
adds, the StubRecord fields, the header block, the stub CRC from 0 and from
the section table, the PE checksum, the entry point, and the archive's
offsets made absolute."""
import os
import shutil
import struct
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sfxcheck import (Align, FLAGS, MARKER, MKSFX, BuilderCase, FindRecord, HeaderStrings, Mksfx, Pe,  # noqa: E402
                      PeCheckSum, ReadFile, Run, StubCrc)


class LayoutTest(BuilderCase):
    def setUp(self):
        super().setUp()
        self.src = self.make_tree()
        self.zip = self.path("in.zip")
        code, _, err = Run(["zip", "-r", "-q", "-X", self.zip, "."], cwd=self.src)
        self.assertEqual(code, 0, err)

    def built(self, *options, source=None):
        exe, _, _ = self.build(source or self.zip, self.path("out-%d.exe" % len(os.listdir(self.tmp))), *options)
        return ReadFile(exe)

    def test_added_section(self):
        stub_data = ReadFile(self.stub)
        path, _, _ = self.build(self.zip, self.path("section.exe"), "--folder", "C:\\dest")
        stub, data = Pe(stub_data), ReadFile(path)
        exe = Pe(data)
        record = FindRecord(data)
        self.assertEqual(exe.section_count, stub.section_count + 1)
        self.assertEqual(exe.sections[:-1], stub.sections)
        last, before = exe.sections[-1], stub.sections[-1]
        end_of_archive = record.eocd_offset + 22 + struct.unpack_from("<H", data, record.eocd_offset + 20)[0]
        self.assertEqual(last["name"], ".sfx")
        # Initialized data, discardable, readable: not writable, not executable.
        self.assertEqual(last["chars"], 0x42000040)
        self.assertEqual(last["raw"], record.header_offset)
        self.assertEqual(last["raw"] % exe.file_alignment, 0)
        # Only one section alignment unit is mapped: the stub reads the
        # header block and the archive through the file.
        self.assertEqual(last["vsize"], min(end_of_archive - record.header_offset, exe.section_alignment))
        self.assertEqual(last["rsize"], Align(end_of_archive - record.header_offset, exe.file_alignment))
        self.assertEqual(last["raw"] + last["rsize"], len(data))
        self.assertEqual(len(data) % 8, 0)
        self.assertEqual(data[end_of_archive:], b"\0" * (len(data) - end_of_archive))
        self.assertEqual(last["va"], Align(before["va"] + before["vsize"], exe.section_alignment))
        self.assertEqual(exe.size_of_image, Align(last["va"] + last["vsize"], exe.section_alignment))
        self.assertEqual(exe.size_of_init_data, stub.size_of_init_data + last["rsize"])
        self.assertEqual(exe.entry_point, stub.entry_point)

        # Nothing else of the stub changed: mask what the builder writes.
        masked = bytearray(data[:len(stub_data)])
        original = bytearray(stub_data)
        for at, width in [(exe.nt + 6, 2), (exe.nt + 32, 4), (exe.nt + 80, 4), (exe.checksum_offset, 4),
                          (exe.nt + 248 + 40 * stub.section_count, 40), (record.offset + 8, 52)]:
            masked[at:at + width] = original[at:at + width] = b"\0" * width
        self.assertEqual(bytes(masked), bytes(original))

        # objdump, from the cross toolchain, reads the new section the same way.
        code, out, err = Run(["i686-w64-mingw32-objdump", "-h", path])
        self.assertEqual(code, 0, err)
        line = [l for l in out.decode().splitlines() if ".sfx" in l][0].split()
        self.assertEqual([int(line[2], 16), int(line[5], 16)], [last["vsize"], last["raw"]])

    def test_record_fields(self):
        stub_data = ReadFile(self.stub)
        data = self.built("--folder", "C:\\dest", "--message", "Hello there", "--caption", "Caption",
                          "--info", "About this file")
        record = FindRecord(data)
        self.assertEqual(record.offset, stub_data.find(MARKER))
        self.assertEqual(data.count(MARKER, 0, record.archive_offset), 1)
        self.assertEqual(HeaderStrings(data, record),
                         [b"C:\\dest", b"", b"Hello there", b"Caption", b"About this file"])
        self.assertEqual(record.archive_offset - record.header_offset,
                         len(b"C:\\dest") + len(b"Hello there") + len(b"Caption") + len(b"About this file") + 5)
        self.assertEqual(data[record.archive_offset:record.archive_offset + 4], b"PK\x03\x04")
        self.assertEqual(data[record.eocd_offset:record.eocd_offset + 4], b"PK\x05\x06")
        self.assertEqual(record.eocd_offset, data.rfind(b"PK\x05\x06"))
        with zipfile.ZipFile(self.zip) as z:
            self.assertEqual(record.total_size, sum(i.file_size for i in z.infolist()))
        self.assertEqual(record.complete_mark, 0xFFFF)
        self.assertEqual(record.byte44, 8)
        self.assertEqual(record.entry_point, Pe(data).entry_point)
        self.assertEqual(record.flags, FLAGS["FlagCrcAfterHeaders"] | FLAGS["FlagCaption"])

    def test_empty_header_strings(self):
        """Without strings the block is still written: five empty strings."""
        data = self.built()
        record = FindRecord(data)
        self.assertNotEqual(record.header_offset, 0)
        self.assertEqual(data[record.header_offset:record.archive_offset], b"\0" * 5)

    def test_crc_and_checksum(self):
        # options, CRC range from the section table?, CRC stored?, checksum computed?
        rows = [
            ((), True, True, True),
            (("--no-crc-after-headers",), False, True, False),
            (("--no-crc",), True, False, True),
            (("--no-crc", "--no-crc-after-headers"), False, False, True),
        ]
        for options, from_table, stored, checksum in rows:
            with self.subTest(options=options):
                data = self.built(*options)
                record, pe = FindRecord(data), Pe(data)
                self.assertEqual(bool(record.flags & FLAGS["FlagCrcAfterHeaders"]), from_table)
                if stored:
                    self.assertEqual(record.stub_crc, StubCrc(data, record, from_table))
                    self.assertNotEqual(record.stub_crc, StubCrc(data, record, not from_table))
                else:
                    self.assertEqual(record.stub_crc, 0)
                self.assertEqual(pe.checksum, PeCheckSum(data, pe.checksum_offset) if checksum else 0)

    def test_crc_range_after_headers(self):
        """With the CRC from the section table, the time stamp and checksum may
        change; the section table, the stub's data and the header block may not."""
        data = bytearray(self.built("--info", "some info"))
        record = FindRecord(bytes(data))
        nt = struct.unpack_from("<I", data, 60)[0]
        for at, ok in [(nt + 8, True), (nt + 88, True), (nt + 248, False), (record.offset - 1, False),
                       (record.header_offset + 2, False)]:
            changed = bytearray(data)
            changed[at] ^= 0x5A
            self.assertEqual(StubCrc(bytes(changed), record, True) == record.stub_crc, ok, "byte at %d" % at)

    def test_flags(self):
        encrypted = self.path("enc.zip")
        code, _, err = Run(["zip", "-r", "-q", "-X", "-e", "-P", "pw", encrypted, "."], cwd=self.src)
        self.assertEqual(code, 0, err)
        after = FLAGS["FlagCrcAfterHeaders"]
        rows = [
            ((), None, after),
            (("--auto",), None, after | FLAGS["FlagUnattended"]),
            (("--overwrite",), None, after | FLAGS["FlagOverwrite"]),
            (("--caption", "Cap"), None, after | FLAGS["FlagCaption"]),
            (("--caption-title",), None, after | FLAGS["FlagCaptionTitle"]),
            (("--prompt", "yesno", "--message", "Go?"), None, after | FLAGS["FlagPromptButtons"]),
            (("--prompt", "okcancel", "--message", "Go?"), None,
             after | FLAGS["FlagPromptButtons"] | FLAGS["FlagPromptOkCancel"]),
            (("--password-flag", "on"), None, after | FLAGS["FlagPassword"]),
            ((), encrypted, after | FLAGS["FlagPassword"]),
            (("--password-flag", "auto"), encrypted, after | FLAGS["FlagPassword"]),
            (("--password-flag", "off"), encrypted, after),
            (("--no-crc-after-headers",), None, 0),
            (("--caption", "Café"), None, after | FLAGS["FlagCaption"] | FLAGS["FlagUtf8Strings"]),
            (("--folder", "C:\\Программы", "--caption", "Setup"), None,
             after | FLAGS["FlagCaption"] | FLAGS["FlagUtf8Strings"]),
            (("--message", "日本語", "--info", "Go"), None, after | FLAGS["FlagUtf8Strings"]),
            (("--info", "plain ASCII ~"), None, after),
            (("--auto", "--overwrite", "--caption", "C", "--caption-title", "--no-crc-after-headers"), None,
             FLAGS["FlagUnattended"] | FLAGS["FlagOverwrite"] | FLAGS["FlagCaption"] | FLAGS["FlagCaptionTitle"]),
        ]
        for options, source, flags in rows:
            with self.subTest(options=options, encrypted=bool(source)):
                self.assertEqual(FindRecord(self.built(*options, source=source)).flags, flags)

    def test_offsets_are_absolute(self):
        """The central directory's offsets count from the file's first byte,
        so every reader finds the entries without correcting for the stub."""
        data = self.built()
        end = data.rfind(b"PK\x05\x06")
        count, size, offset = struct.unpack_from("<HII", data, end + 10)
        self.assertEqual(offset + size, end)
        at = offset
        for _ in range(count):
            self.assertEqual(data[at:at + 4], b"PK\x01\x02")
            nlen, elen, clen = struct.unpack_from("<HHH", data, at + 28)
            local = struct.unpack_from("<I", data, at + 42)[0]
            self.assertEqual(data[local:local + 4], b"PK\x03\x04")
            self.assertEqual(data[local + 30:local + 30 + nlen], data[at + 46:at + 46 + nlen])
            at += 46 + nlen + elen + clen
        exe = self.path("abs.exe")
        with open(exe, "wb") as f:
            f.write(data)
        code, out, err = Run(["unzip", "-t", exe])
        self.assertEqual(code, 0, err)
        self.assertNotIn(b"warning", out + err.encode())

    def test_dry_run_matches_build(self):
        out = self.path("never.exe")
        code, text, err = Mksfx(self.zip, "-o", out, "--stub", self.stub, "--dry-run", "--auto")
        self.assertEqual(code, 0, err)
        self.assertFalse(os.path.exists(out))
        text = text.decode()
        self.assertIn("FlagUnattended", text)
        for name in ("a.txt", "sub/numbers.txt", "empty/", "noise.bin"):
            self.assertIn(name, text)
        data = self.built("--auto")
        record = FindRecord(data)
        self.assertIn("stub CRC: 0x%08x" % record.stub_crc, text)
        # The archive's size too, which the build frees before the report.
        end = record.eocd_offset + 22 + struct.unpack_from("<H", data, record.eocd_offset + 20)[0]
        self.assertIn("archive at %d (%d bytes)" % (record.archive_offset, end - record.archive_offset), text)

    def test_help_and_version(self):
        code, text, _ = Mksfx("--help")
        self.assertEqual(code, 0)
        for option in ("--output", "--stub", "--folder", "--message", "--prompt", "--caption", "--caption-title",
                       "--info", "--auto", "--overwrite", "--password-flag", "--no-crc", "--no-crc-after-headers",
                       "--allow-methods", "--allow-unsafe-names", "--no-verify", "--password", "--level", "--span", "--span-dir",
                       "--first-disk-exe", "--span-allow-single", "--dry-run", "--version"):
            self.assertIn(option.encode(), text)
        self.assertIn(b"default", text)
        code, text, _ = Mksfx("--version")
        self.assertEqual(code, 0)
        self.assertTrue(text.startswith(b"mksfx "))

    def test_default_stub_beside_the_binary(self):
        folder = self.path("dist")
        os.makedirs(folder)
        shutil.copy(MKSFX, os.path.join(folder, "mksfx"))
        shutil.copy(self.stub, os.path.join(folder, "sfxstub.exe"))
        out = self.path("default.exe")
        code, _, err = Run([os.path.join(folder, "mksfx"), self.zip, "-o", out])
        self.assertEqual(code, 0, err)
        self.assertEqual(FindRecord(ReadFile(out)).offset, ReadFile(self.stub).find(MARKER))


if __name__ == "__main__":
    unittest.main()
