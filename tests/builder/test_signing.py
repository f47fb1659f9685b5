"""Signed afterwards with Authenticode, a self-extractor stays whole: the
signature verifies, the stub CRC (from the section table, the default)
still matches, and every reader still reads the archive. With the CRC from
offset 0 the signature breaks the CRC, which is why that is not the
default."""
import os
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sfxcheck import (BuilderCase, FindRecord, Pe, PeCheckSum, ReadFile, Run, SevenZip, StubCrc, Tree,  # noqa: E402
                      WalkExe)


class SigningTest(BuilderCase):
    def setUp(self):
        super().setUp()
        self.key, self.cert = self.path("key.pem"), self.path("cert.pem")
        code, _, err = Run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key,
                            "-out", self.cert, "-days", "2", "-subj", "/CN=Vorlix builder test"])
        self.assertEqual(code, 0, err)
        src = self.make_tree()
        self.zip = self.path("in.zip")
        code, _, err = Run(["zip", "-r", "-q", "-X", "-e", "-P", "pw", self.zip, "."], cwd=src)
        self.assertEqual(code, 0, err)

    def sign(self, exe):
        signed = exe[:-4] + "-signed.exe"
        code, out, err = Run(["osslsigncode", "sign", "-certs", self.cert, "-key", self.key, "-n", "Vorlix test",
                              "-in", exe, "-out", signed])
        self.assertEqual(code, 0, out.decode() + err)
        return signed

    def test_signed_file_stays_whole(self):
        exe, _, _ = self.build(self.zip, self.path("plain.exe"), "--folder", "C:\\out", "--info", "signed")
        signed = self.sign(exe)
        code, out, err = Run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", signed])
        self.assertEqual(code, 0, out.decode() + err)
        self.assertIn(b"Signature verification: ok", out)

        before, after = ReadFile(exe), ReadFile(signed)
        pe = Pe(after)
        self.assertNotEqual(pe.security, (0, 0))
        self.assertGreaterEqual(pe.security[0], len(before))  # the certificate follows the archive
        self.assertEqual(pe.checksum, PeCheckSum(after, pe.checksum_offset))
        record = FindRecord(after)
        self.assertEqual(record.stub_crc, StubCrc(after, record, True))
        self.assertEqual(after[:record.archive_offset][record.offset:], before[:record.archive_offset][record.offset:])
        self.assertEqual(record.entry_point, pe.entry_point)
        self.assertEqual(after[record.eocd_offset:record.eocd_offset + 4], b"PK\x05\x06")

        code, out, err = Run(["unzip", "-t", "-P", "pw", signed])
        self.assertEqual(code, 0, out.decode() + err)
        code, out, err = Run([SevenZip(), "t", "-bd", "-ppw", signed])
        self.assertEqual(code, 0, out.decode() + err)
        with zipfile.ZipFile(signed) as z:
            z.setpassword(b"pw")
            self.assertIsNone(z.testzip())
        a, b = self.path("walk-plain"), self.path("walk-signed")
        os.makedirs(a)
        os.makedirs(b)
        WalkExe(exe, a, b"pw")
        WalkExe(signed, b, b"pw")
        self.assertEqual(Tree(a), Tree(b))

    def test_crc_from_zero_does_not_survive_signing(self):
        exe, _, _ = self.build(self.zip, self.path("zero.exe"), "--no-crc-after-headers")
        data = ReadFile(exe)
        record = FindRecord(data)
        self.assertEqual(record.stub_crc, StubCrc(data, record, False))
        signed = ReadFile(self.sign(exe))
        self.assertNotEqual(record.stub_crc, StubCrc(signed, FindRecord(signed), False))


if __name__ == "__main__":
    unittest.main()
