#!/usr/bin/env python3
"""A self-extractor of about 3.5 GB, near the format's 4 GiB limit, starts and
extracts under Wine. Its archive section maps one page, so the loader does
not reserve the archive's size in the 32-bit address space (at 2.1 GB a
section that mapped everything could not start at all). The input is two
stored entries of zeros written by Python's zipfile, whose central directory
then lies beyond 2 GiB and gets a zip64 end record that mksfx lowers. The
result must pass `unzip -t` and `7z t`, be signed and verified by
osslsigncode, and the signed file must extract both entries whole.

Minutes of work and about 15 GB of disk: CTest label `large`, outside the
README's test command (`ctest -L large` runs it)."""

import os
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

# Two entries under 2 GiB each (the stub's file limit), 3.5 GB in all.
ENTRY_SIZE = 1750 * 1000 * 1000
NAMES = ["zeros-1.bin", "deeper/zeros-2.bin"]
CHUNK = 1 << 24


def make_input(path):
    zeros = bytes(CHUNK)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name in NAMES:
            with z.open(zipfile.ZipInfo(name, (2024, 2, 3, 4, 5, 6)), "w") as f:
                left = ENTRY_SIZE
                while left:
                    n = min(left, CHUNK)
                    f.write(zeros[:n])
                    left -= n


def run(cmd, timeout=1800):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    if r.returncode != 0:
        raise h.Failure("%s exited with %d:\n%s%s" % (cmd[0], r.returncode, r.stdout[-800:], r.stderr[-800:]))
    return r.stdout


def all_zeros(path):
    """(size, True when every byte is zero), read in chunks."""
    size, zero = 0, True
    with open(path, "rb") as f:
        while True:
            block = f.read(CHUNK)
            if not block:
                return size, zero
            size += len(block)
            zero = zero and block.count(0) == len(block)


class Case:
    def __init__(self, name):
        self.name = name


def main():
    cfg = h.Config()
    cfg.require("stub", "driver", "mksfx")
    h.Display.ensure()
    prefix = h.Prefix(cfg)

    def run_case(case):
        archive, exe = cfg.path("large.zip"), cfg.path("large.exe")
        make_input(archive)
        with open(archive, "rb") as f:
            f.seek(-42, os.SEEK_END)
            tail = f.read()
        h.expect((tail[:4], tail[20:24]), (b"PK\x06\x07", b"PK\x05\x06"),
                 "the input ends with a zip64 locator and the end record")
        h.build_sfx(cfg, archive, exe)
        os.remove(archive)
        size = os.path.getsize(exe)
        h.expect(3_400_000_000 < size < 4 << 30, True, "a self-extractor near 3.5 GB (%d bytes)" % size)
        with open(exe, "rb") as f:
            head = f.read(4096)
        nt = int.from_bytes(head[60:64], "little")
        count = int.from_bytes(head[nt + 6:nt + 8], "little")
        last = nt + 248 + 40 * (count - 1)
        vsize = int.from_bytes(head[last + 8:last + 12], "little")
        chars = int.from_bytes(head[last + 36:last + 40], "little")
        image = int.from_bytes(head[nt + 80:nt + 84], "little")
        h.expect(vsize <= 0x1000, True, "the archive section maps at most one page (%#x)" % vsize)
        h.expect(chars, 0x42000040, "the archive section is readable, discardable data")
        h.expect(image < (1 << 20), True, "SizeOfImage stays small (%#x)" % image)

        run(["unzip", "-tqq", exe])
        out = run([shutil.which("7zz") or "7z", "t", "-bd", exe])
        h.expect("Everything is Ok" in out, True, "7z t")

        key, cert, signed = cfg.path("key.pem"), cfg.path("cert.pem"), cfg.path("signed.exe")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
             "-subj", "/CN=Vorlix large test"])
        run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Vorlix large", "-in", exe, "-out", signed])
        os.remove(exe)
        verify = run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed])
        h.expect("Signature verification: ok" in verify, True, "osslsigncode verify:\n" + verify[-600:])

        dest = cfg.path("out")
        os.makedirs(dest)
        with prefix.driver(timeout=3600) as d:
            d.step("start %s -auto %s" % (h.q(h.windows_path(signed)), h.q(h.windows_path(dest))))
            h.expect(d.step("wait-exit 3000000")["exit"], 0, "exit code")
        os.remove(signed)
        for name in NAMES:
            path = os.path.join(dest, name)
            h.expect(os.path.exists(path), True, name + " extracted")
            h.expect(all_zeros(path), (ENTRY_SIZE, True), name + ": size and bytes")
            os.remove(path)

    sys.exit(h.run_table("A 3.5 GB self-extractor under Wine", [Case("3.5 GB, two stored entries, signed")],
                         run_case, cfg))


if __name__ == "__main__":
    main()
