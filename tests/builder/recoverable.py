"""Archives that mksfx once refused and now turns into self-extractors: zip64
that no value needs, methods it recompresses to deflate, and central
directories that are not where the end record says. Each maker writes the
archive of a folder to a path. Real writers where one writes the kind
(Python's zipfile, Info-ZIP zip, bsdtar, 7-Zip); the rest are written here
record by record around real compressor output (liblzma through Python,
the zstd command line tool). Shared by the builder tests and the Wine table.
"""
import io
import lzma
import os
import shutil
import struct
import subprocess
import zipfile
import zlib

DOS_TIME, DOS_DATE = (12 << 11) | (34 << 5) | 28, ((2021 - 1980) << 9) | (6 << 5) | 15


def Files(tree):
    """(stored name, bytes) of every file below tree, sorted."""
    out = []
    for root, dirs, names in sorted(os.walk(tree)):
        dirs.sort()
        for n in sorted(names):
            full = os.path.join(root, n)
            with open(full, "rb") as f:
                out.append((os.path.relpath(full, tree), f.read()))
    return out


def SevenZip():
    return shutil.which("7zz") or shutil.which("7z")


def _run(cmd, cwd=None, data=None):
    p = subprocess.run(cmd, cwd=cwd, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    if p.returncode != 0:
        raise AssertionError("%s: %s" % (" ".join(cmd), p.stderr.decode(errors="replace")))
    return p.stdout


# ------------------------------------------------------- real writers

def PythonForceZip64(tree, out):
    """zipfile with force_zip64 on each entry: zip64 local blocks, version 4.5."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in Files(tree):
            with z.open(name, "w", force_zip64=True) as f:
                f.write(data)


def PythonMethod(method):
    def make(tree, out):
        with zipfile.ZipFile(out, "w", method) as z:
            for name, data in Files(tree):
                info = zipfile.ZipInfo(name, (2021, 6, 15, 12, 34, 56))
                info.compress_type = method
                z.writestr(info, data)
    return make


def InfoZipFz(tree, out):
    """zip -fz: zip64 blocks in local and central records, zip64 end records."""
    _run(["zip", "-q", "-r", "-X", "-fz", os.path.abspath(out), "."], cwd=tree)


def InfoZipStreamed(tree, out):
    """zip reading from a pipe: the size is unknown, so zip64 throughout."""
    name, data = max(Files(tree), key=lambda f: len(f[1]))
    with open(out, "wb") as f:
        f.write(_run(["zip", "-q", "-", "-"], data=data))


def BsdtarZip64(tree, out):
    _run(["bsdtar", "--format", "zip", "--options", "zip:zip64", "-cf", os.path.abspath(out), "."], cwd=tree)


def BsdtarZip64Stream(tree, out):
    """bsdtar writing to a pipe: bit 3, zip64 local blocks, 24-byte descriptors."""
    with open(out, "wb") as f:
        f.write(_run(["bsdtar", "--format", "zip", "--options", "zip:zip64", "-cf", "-", "."], cwd=tree))


class _Unseekable(io.RawIOBase):
    def __init__(self):
        self.buffer = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buffer += b
        return len(b)


def PythonMethodStream(method):
    """zipfile on a stream that cannot seek: bit 3 and a descriptor behind
    each entry of that method."""
    def make(tree, out):
        stream = _Unseekable()
        with zipfile.ZipFile(stream, "w", method) as z:
            for name, data in Files(tree):
                with z.open(name, "w") as f:
                    f.write(data)
        with open(out, "wb") as f:
            f.write(bytes(stream.buffer))
    return make


def SevenZipMethod(method):
    def make(tree, out):
        _run([SevenZip(), "a", "-tzip", "-bd", "-mm=" + method, os.path.abspath(out), "."], cwd=tree)
    return make


# ------------------------------------------------ written record by record

def RawZip(entries, zip64=False, prefix=b"", absolute=False, size_change=0):
    """A ZIP of entries (name, method, stored bytes, plain bytes, flags).

    zip64: the Go-style form for values that all fit: every size and offset
    field holds 0xFFFFFFFF with the values in zip64 blocks, version 4.5,
    a zip64 end record and locator, and the end record's fields at their
    maximum. prefix: bytes in front; with absolute the offsets count them,
    else they count from the archive's first byte. size_change: added to
    the end record's directory size (a wrong size)."""
    base = len(prefix) if absolute else 0
    body, central = bytearray(prefix), bytearray()
    for name, method, stored, plain, flags in entries:
        name = name.encode()
        crc = zlib.crc32(plain) & 0xFFFFFFFF
        offset = len(body) - len(prefix) + base
        version = 45 if zip64 else 20
        if zip64:
            local_extra = struct.pack("<HHQQ", 1, 16, len(plain), len(stored))
            sizes = (0xFFFFFFFF, 0xFFFFFFFF)
        else:
            local_extra, sizes = b"", (len(stored), len(plain))
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, flags, method, DOS_TIME, DOS_DATE, crc,
                            sizes[0], sizes[1], len(name), len(local_extra)) + name + local_extra + stored
        if zip64:
            extra = struct.pack("<HHQQQ", 1, 24, len(plain), len(stored), offset)
            fields = (0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
        else:
            extra, fields = b"", (len(stored), len(plain), offset)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, version, flags, method, DOS_TIME,
                               DOS_DATE, crc, fields[0], fields[1], len(name), len(extra), 0, 0, 0,
                               0o100644 << 16, fields[2]) + name + extra
    cd_offset = len(body) - len(prefix) + base
    out = body + central
    count = len(entries)
    if zip64:
        z64 = len(out) - len(prefix) + base
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x031E, 45, 0, 0, count, count, len(central), cd_offset)
        out += struct.pack("<IIQI", 0x07064B50, 0, z64, 1)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central) + size_change, cd_offset, 0)
    return bytes(out)


def Deflated(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def GoStyleZip64(tree, out):
    with open(out, "wb") as f:
        f.write(RawZip([(n, 8, Deflated(d), d, 0) for n, d in Files(tree)], zip64=True))


def Packed(method, pack):
    """Entries of that method, packed by pack; empty files stored, as
    writers store them."""
    def entries(tree):
        return [(n, method, pack(d), d, 0) if d else (n, 0, b"", b"", 0) for n, d in Files(tree)]
    return entries


def XzEntries(tree, out):
    """Method 95 as libzip writes it: each entry one whole .xz stream."""
    with open(out, "wb") as f:
        f.write(RawZip(Packed(95, lambda d: lzma.compress(d, format=lzma.FORMAT_XZ))(tree)))


def ZstdEntries(tree, out):
    """Method 93: each entry one zstd frame, from the zstd tool."""
    with open(out, "wb") as f:
        f.write(RawZip(Packed(93, lambda d: _run(["zstd", "-q", "-19", "-c"], data=d))(tree)))


PREFIX = b"#!/bin/sh\necho a launcher in front of the archive\nexit 0\n" * 3


def PrefixWrongSize(tree, out):
    """A prefix whose offsets were not adjusted, and a directory size 10 bytes
    too large: neither the end record's offset nor its size finds the
    directory, a scan does."""
    with open(out, "wb") as f:
        f.write(RawZip([(n, 8, Deflated(d), d, 0) for n, d in Files(tree)], prefix=PREFIX, size_change=10))


def AbsoluteWrongSize(tree, out):
    """A prefix counted in the offsets (as a self-extractor's are) and a
    directory size 12 bytes too small: the offset holds, the size does not."""
    with open(out, "wb") as f:
        f.write(RawZip([(n, 8, Deflated(d), d, 0) for n, d in Files(tree)], prefix=PREFIX, absolute=True,
                       size_change=-12))


def WrongSize(tree, out):
    """No prefix, a directory size 30 bytes too small: unzip's "extra bytes"
    then its "compensating"."""
    with open(out, "wb") as f:
        f.write(RawZip([(n, 0, d, d, 0) for n, d in Files(tree)], size_change=-30))


# (label, maker, kind): "zip64" lowered, "recompressed", "displaced" (the
# directory found as unzip finds it), "scanned" (found by scanning back:
# neither unzip nor 7-Zip reads that input).
ZIP64 = [
    ("Python zipfile force_zip64", PythonForceZip64, "zip64"),
    ("Info-ZIP zip -fz", InfoZipFz, "zip64"),
    ("Info-ZIP zip, streamed from a pipe", InfoZipStreamed, "zip64"),
    ("bsdtar --options zip:zip64", BsdtarZip64, "zip64"),
    ("bsdtar --options zip:zip64, to a pipe", BsdtarZip64Stream, "zip64"),
    ("Go-style zip64, all values in blocks", GoStyleZip64, "zip64"),
]
METHODS = [
    ("Python zipfile bzip2 (12)", PythonMethod(zipfile.ZIP_BZIP2), "recompressed"),
    ("Python zipfile LZMA (14)", PythonMethod(zipfile.ZIP_LZMA), "recompressed"),
    ("Python zipfile bzip2, non-seekable stream", PythonMethodStream(zipfile.ZIP_BZIP2), "recompressed"),
    ("Python zipfile LZMA, non-seekable stream", PythonMethodStream(zipfile.ZIP_LZMA), "recompressed"),
    ("7-Zip -mm=BZip2 (12)", SevenZipMethod("BZip2"), "recompressed"),
    ("7-Zip -mm=LZMA (14)", SevenZipMethod("LZMA"), "recompressed"),
    ("7-Zip -mm=XZ (95)", SevenZipMethod("XZ"), "recompressed"),
    ("libzip-style XZ (95), liblzma", XzEntries, "recompressed"),
    ("Zstandard (93), zstd tool", ZstdEntries, "recompressed"),
]
DISPLACED = [
    ("prefix, offsets not adjusted, size wrong", PrefixWrongSize, "scanned"),
    ("prefix counted, directory size too small", AbsoluteWrongSize, "displaced"),
    ("directory size too small", WrongSize, "displaced"),
]
ALL = ZIP64 + METHODS + DISPLACED
