"""One small archive, damaged systematically: cut at every length and each
header byte flipped. mksfx must either build a self-extractor whose local
headers chain exactly from the first entry to the central directory, or
refuse with one line and an input exit code; it must never crash (the
host-debug build runs it under ASan and UBSan)."""
import io
import os
import struct
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sfxcheck import BuilderCase, FindRecord, LocalHeaders, Mksfx, ReadFile  # noqa: E402

INPUT_CODES = {2, 3, 4, 5, 6}
# Sanitizer reports must not pass for a refusal's exit code.
SANITIZERS = {"ASAN_OPTIONS": "exitcode=86", "UBSAN_OPTIONS": "exitcode=87"}


def Base():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        z.writestr(zipfile.ZipInfo("dir/", (2020, 5, 6, 7, 8, 10)), b"")
        z.writestr(zipfile.ZipInfo("dir/deflated.txt", (2020, 5, 6, 7, 8, 10)), b"deflate me " * 20,
                   compress_type=zipfile.ZIP_DEFLATED)
        z.writestr(zipfile.ZipInfo("stored.txt", (2020, 5, 6, 7, 8, 10)), b"stored as is")
    return buffer.getvalue()


def HeaderBytes(data):
    """Positions of every byte of the local headers, central records and the
    end record, names included."""
    spots = []
    at = 0
    while at < len(data):
        sig = data[at:at + 4]
        if sig == b"PK\x03\x04":
            n, e = struct.unpack_from("<HH", data, at + 26)
            spots += range(at, at + 30 + n)
            at += 30 + n + e + struct.unpack_from("<I", data, at + 18)[0]
        elif sig == b"PK\x01\x02":
            n, e, c = struct.unpack_from("<HHH", data, at + 28)
            spots += range(at, at + 46 + n)
            at += 46 + n + e + c
        elif sig == b"PK\x05\x06":
            spots += range(at, at + 22)
            break
        else:
            at += 1
    return spots


class MutationsTest(BuilderCase):
    def check(self, label, data):
        source = self.path("m.zip")
        with open(source, "wb") as f:
            f.write(data)
        out = self.path("m.exe")
        env = dict(os.environ, **SANITIZERS)
        code, _, err = Mksfx(source, "-o", out, "--stub", self.stub, env=env)
        if code != 0:
            self.assertIn(code, INPUT_CODES, "%s: %s" % (label, err))
            lines = err.strip().split("\n")
            self.assertEqual(len(lines), 1, "%s: %r" % (label, err))
            self.assertTrue(lines[0].startswith("mksfx: "), label)
            self.assertFalse(os.path.exists(out), label)
            return "refused"
        exe = ReadFile(out)
        os.remove(out)
        record = FindRecord(exe)
        end = exe.rfind(b"PK\x05\x06")
        count, size, offset = struct.unpack_from("<HII", exe, end + 10)
        headers = LocalHeaders(exe, record.archive_offset, offset)
        self.assertEqual(len(headers), count, label)
        last = headers[-1] if headers else None
        if last:
            at, flags, _, csize, _, name = last
            n, e = struct.unpack_from("<HH", exe, at + 26)
            self.assertEqual(at + 30 + n + e + csize + (16 if flags & 8 else 0), offset, label)
        else:
            self.assertEqual(offset, record.archive_offset, label)
        at = offset
        for _ in range(count):
            self.assertEqual(exe[at:at + 4], b"PK\x01\x02", label)
            n, e, c = struct.unpack_from("<HHH", exe, at + 28)
            at += 46 + n + e + c
        self.assertEqual(at, end, label)
        return "built"

    def test_cut_at_every_length(self):
        base = Base()
        outcomes = set()
        for n in range(len(base)):
            with self.subTest(length=n):
                outcomes.add(self.check("cut at %d" % n, base[:n]))
        self.assertIn("refused", outcomes)

    def test_each_header_byte_flipped(self):
        base = Base()
        outcomes = {"built": 0, "refused": 0}
        for at in HeaderBytes(base):
            data = bytearray(base)
            data[at] ^= 0x55
            with self.subTest(byte=at):
                outcomes[self.check("byte %d flipped" % at, bytes(data))] += 1
        # Dates, versions and attributes may change freely; names, sizes,
        # methods and signatures may not.
        self.assertGreater(outcomes["built"], 0)
        self.assertGreater(outcomes["refused"], 0)


if __name__ == "__main__":
    unittest.main()
