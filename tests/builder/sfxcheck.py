"""Shared pieces of the builder tests.

Everything here reads a self-extractor without mksfx's help: a PE parser,
the StubRecord reader, the stub CRC and the PE checksum computed again, and
a walker that extracts the archive the way the stub does, from the LOCAL
headers only, trusting their sizes, CRC and flags and stepping over exactly
16 bytes after a bit-3 entry.
"""
import atexit
import binascii
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
MKSFX = os.environ.get("MKSFX", "")
MARKER = b"QDV\x01sfx\x02"

FLAGS = {
    "FlagOverwrite": 0x2,
    "FlagCaption": 0x10,
    "FlagPassword": 0x100,
    "FlagUnattended": 0x200,
    "FlagCrcAfterHeaders": 0x800,
    "FlagSpanned": 0x1000,
    "FlagFirstDiskExe": 0x8000,
    "FlagCaptionTitle": 0x40000,
    "FlagPromptButtons": 0x80000,
    "FlagPromptOkCancel": 0x100000,
    "FlagUtf8Strings": 0x200000,
}


def SevenZip():
    for name in ("7zz", "7z"):
        if shutil.which(name):
            return name
    raise AssertionError("neither 7zz nor 7z is installed")


def Run(args, **kw):
    """Runs a command; returns (returncode, stdout bytes, stderr text)."""
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def Mksfx(*args, **kw):
    if not MKSFX or not os.path.exists(MKSFX):
        raise AssertionError("MKSFX does not name the built mksfx binary: %r" % MKSFX)
    return Run([MKSFX] + [str(a) for a in args], **kw)


_stub_cache = {}


def StubPath():
    """The stub to wrap archives in: VORLIX_STUB when it has been built,
    otherwise a stand-in PE made here with the cross compiler (the real stub
    replaces it as soon as the cross build links)."""
    stub = os.environ.get("VORLIX_STUB", "")
    if stub and os.path.exists(stub):
        return stub
    if "standin" not in _stub_cache:
        folder = tempfile.mkdtemp(prefix="mksfx-standin-")
        atexit.register(shutil.rmtree, folder, True)
        out = os.path.join(folder, "standin.exe")
        code, _, err = Run(["i686-w64-mingw32-gcc", "-Os", "-s", "-mwindows", "-o", out,
                            os.path.join(HERE, "standin_stub.c")])
        if code != 0:
            raise AssertionError("cannot build the stand-in stub: " + err)
        print("note: %r not built; using a stand-in stub" % stub)
        _stub_cache["standin"] = out
    return _stub_cache["standin"]


# ---------------------------------------------------------------- PE reading

class Pe:
    """The fields of a PE32 file the builder writes."""

    def __init__(self, data):
        self.data = data
        self.nt = struct.unpack_from("<I", data, 60)[0]
        nt = self.nt
        assert data[nt:nt + 4] == b"PE\0\0", "no PE signature"
        self.machine, self.section_count = struct.unpack_from("<HH", data, nt + 4)
        self.optional_size = struct.unpack_from("<H", data, nt + 20)[0]
        self.magic = struct.unpack_from("<H", data, nt + 24)[0]
        self.size_of_init_data = struct.unpack_from("<I", data, nt + 32)[0]
        self.entry_point = struct.unpack_from("<I", data, nt + 40)[0]
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", data, nt + 56)
        self.size_of_image, self.size_of_headers, self.checksum = struct.unpack_from("<III", data, nt + 80)
        self.checksum_offset = nt + 88
        self.security = struct.unpack_from("<II", data, nt + 152)
        self.sections = []
        table = nt + 24 + self.optional_size
        for i in range(self.section_count):
            at = table + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode("latin-1")
            vsize, va, rsize, raw = struct.unpack_from("<IIII", data, at + 8)
            chars = struct.unpack_from("<I", data, at + 36)[0]
            self.sections.append(dict(name=name, vsize=vsize, va=va, rsize=rsize, raw=raw, chars=chars))


def PeCheckSum(data, checksum_offset):
    """The image checksum, written out here from its definition: 16-bit
    little-endian words summed with the carry folded back, the checksum
    field counted as zero, then the file length added."""
    padded = data + (b"\0" if len(data) % 2 else b"")
    words = list(struct.unpack("<%dH" % (len(padded) // 2), padded))
    words[checksum_offset // 2] = 0
    words[checksum_offset // 2 + 1] = 0
    total = 0
    for w in words:
        total += w
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


# ------------------------------------------------------------ the StubRecord

class Record:
    def __init__(self, data, offset):
        self.offset = offset
        (self.stub_crc, self.archive_offset, self.header_offset, self.eocd_offset,
         self.total_size, self.flags) = struct.unpack_from("<IIIIII", data, offset + 8)
        self.complete_mark = struct.unpack_from("<H", data, offset + 42)[0]
        self.byte44 = data[offset + 44]
        self.entry_point = struct.unpack_from("<I", data, offset + 54)[0]


def FindRecord(data, limit=None):
    """The record as the stub finds it: the first Marker in the file."""
    at = data.find(MARKER, 0, limit if limit is not None else len(data))
    assert at >= 0, "no Marker"
    return Record(data, at)


def StubCrc(data, record, from_section_table):
    """The stub CRC rule: CRC-32 over [start, ArchiveOffset) with the file's
    copy of StubCrc read as zero."""
    block = bytearray(data[:record.archive_offset])
    block[record.offset + 8:record.offset + 12] = b"\0\0\0\0"
    start = struct.unpack_from("<I", data, 60)[0] + 248 if from_section_table else 0
    return binascii.crc32(bytes(block[start:])) & 0xFFFFFFFF


def HeaderStrings(data, record):
    if record.header_offset == 0:
        return [b""] * 5
    block = data[record.header_offset:record.archive_offset]
    parts = block.split(b"\0")
    assert len(parts) == 6 and parts[5] == b"", "header block is not five terminated strings: %r" % block
    return parts[:5]



def Align(value, alignment):
    """value rounded up to a multiple of alignment, as PE sizes are."""
    return (value + alignment - 1) // alignment * alignment

# ------------------------------------------------------------ the walker

def _crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


CRC_TABLE = _crc_table()


class ZipCrypto:
    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for b in password:
            self.update(b)

    def update(self, b):
        k = self.k
        k[0] = CRC_TABLE[(k[0] ^ b) & 0xFF] ^ (k[0] >> 8)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = CRC_TABLE[(k[2] ^ (k[1] >> 24)) & 0xFF] ^ (k[2] >> 8)

    def decrypt(self, data):
        out = bytearray()
        for c in data:
            t = (self.k[2] & 0xFFFF) | 2
            p = c ^ (((t * (t ^ 1)) >> 8) & 0xFF)
            self.update(p)
            out.append(p)
        return bytes(out)


class WalkError(Exception):
    pass


class Feed:
    """The stub's reads over one file, or over a spanned set's disk files in
    order. Where the stub goes on to the next disk, and where it does not,
    is modelled read by read:
      record()  a signature or a local header: short, and spanned, it is read
                again whole from the next disk's start;
      exact()   a name, an encryption header, a central or end record: short
                is fatal;
      skip()    a seek forward, which may pass the end of the file;
      data()    compressed data in chunks of at most 2048 bytes: a short chunk
                is used as it is and the rest comes from the next disk."""

    def __init__(self, files, start, spanned=False):
        self.files = list(files)
        self.spanned = spanned
        self.disk = 0
        self.data = ReadFile(self.files[0])
        self.pos = start

    def _next_disk(self):
        if self.disk + 1 >= len(self.files):
            raise WalkError("needs a disk after the last one")
        self.disk += 1
        self.data = ReadFile(self.files[self.disk])
        self.pos = 0

    def _take(self, n):
        out = self.data[self.pos:self.pos + n] if self.pos < len(self.data) else b""
        self.pos += len(out)
        return out

    def record(self, n, what):
        out = self._take(n)
        if len(out) == n:
            return out
        if not self.spanned:
            raise WalkError("short read of " + what)
        self._next_disk()
        out = self._take(n)
        if len(out) != n:
            raise WalkError("short read of %s on disk %d" % (what, self.disk + 1))
        return out

    def exact(self, n, what):
        out = self._take(n)
        if len(out) != n:
            raise WalkError("short read of %s at disk %d" % (what, self.disk + 1))
        return out

    def skip(self, n):
        self.pos += n

    def data_bytes(self, n):
        out = bytearray()
        while n > 0:
            want = min(n, 2048)
            got = self._take(want)
            if len(got) != want:
                if not self.spanned:
                    raise WalkError("short read of data")
                self._next_disk()
                if not got:
                    got = self._take(want)
                    if not got:
                        raise WalkError("data ends on disk %d" % (self.disk + 1))
            out += got
            n -= len(got)
        return bytes(out)


def Walk(feed, dest, password=None):
    """Extracts into dest the way the stub does; returns the names written.
    Raises WalkError on anything the stub would stop at."""
    written = []
    spanned = feed.spanned
    while True:
        sig = feed.record(4, "signature")
        if sig == b"PK\x03\x04":
            h = feed.record(26, "local header")
            _, flags, method, time, _, crc, csize, usize, nlen, elen = struct.unpack("<HHHHHIIIHH", h)
            if nlen > 200:
                raise WalkError("name over 200 bytes")
            name = feed.exact(nlen, "name").decode("latin-1")
            feed.skip(elen)
            path = os.path.join(dest, name.replace("\\", "/").lstrip("/"))
            if name.endswith("/") or name.endswith("\\"):
                os.makedirs(path, exist_ok=True)
                if usize == 0 and csize > 0:
                    feed.skip(csize)
            else:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                left = csize
                keys = None
                if flags & 1:
                    if password is None:
                        raise WalkError("encrypted entry without password: " + name)
                    keys = ZipCrypto(password)
                    header = keys.decrypt(feed.exact(12, "encryption header"))
                    left -= 12
                    check = (time >> 8) if flags & 8 else (crc >> 24)
                    if header[11] != check:
                        raise WalkError("password check byte differs: " + name)
                stored = feed.data_bytes(left) if left > 0 else b""
                if keys:
                    stored = keys.decrypt(stored)
                if csize == 0 or (keys and left == 0):
                    plain = b""
                elif method == 0:
                    plain = stored
                elif method == 8:
                    d = zlib.decompressobj(-15)
                    plain = d.decompress(stored) + d.flush()
                    if not d.eof or d.unused_data:
                        raise WalkError("deflate stream does not end at the compressed size: " + name)
                else:
                    raise WalkError("unsupported method %d" % method)
                if zlib.crc32(plain) & 0xFFFFFFFF != crc:
                    raise WalkError("bad CRC: " + name)
                with open(path, "wb") as f:
                    f.write(plain)
                written.append(name)
            if flags & 8:
                feed.skip(16)
        elif sig == b"PK\x01\x02":
            if spanned:
                return written
            h = feed.exact(42, "central record")
            nlen, elen, clen = struct.unpack_from("<HHH", h, 24)
            if nlen > 200:
                raise WalkError("central name over 200 bytes")
            feed.exact(nlen, "central name")
            feed.skip(elen + clen)
        elif sig == b"PK\x05\x06":
            h = feed.exact(18, "end record")
            feed.skip(struct.unpack_from("<H", h, 16)[0])
            return written
        elif sig == b"PK00":
            continue
        elif spanned:
            continue
        else:
            raise WalkError("invalid header %r at %d" % (sig, feed.pos - 4))


def ReadFile(path):
    with open(path, "rb") as f:
        return f.read()


def WalkExe(exe, dest, password=None):
    data = ReadFile(exe)
    return Walk(Feed([exe], FindRecord(data).archive_offset), dest, password)


def WalkSet(files, start, dest, password=None):
    """A spanned set: files are the disks' files in disk order."""
    return Walk(Feed(files, start, spanned=True), dest, password)


def Tree(folder):
    """{relative path: bytes or None for folders} below folder."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for d in dirs:
            out[os.path.relpath(os.path.join(root, d), folder)] = None
        for f in files:
            p = os.path.join(root, f)
            with open(p, "rb") as data:
                out[os.path.relpath(p, folder)] = data.read()
    return out


def LocalHeaders(data, start, end):
    """(offset, flags, crc, csize, usize, name) of each local header met by
    walking from start, stopping at the first other signature."""
    out = []
    at = start
    while at < end and data[at:at + 4] == b"PK\x03\x04":
        _, flags, _, _, _, crc, csize, usize, nlen, elen = struct.unpack_from("<HHHHHIIIHH", data, at + 4)
        out.append((at, flags, crc, csize, usize, data[at + 30:at + 30 + nlen]))
        at += 30 + nlen + elen + csize + (16 if flags & 8 else 0)
    return out


class BuilderCase(unittest.TestCase):
    """A temporary folder per test and a few fixtures."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="mksfx-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.stub = StubPath()

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def make_tree(self, name="src"):
        """A small folder: text, a deflatable file, an empty file, random
        bytes that deflate cannot shrink, a sub-folder and an empty folder."""
        root = self.path(name)
        os.makedirs(os.path.join(root, "sub", "deeper"))
        os.makedirs(os.path.join(root, "empty"))
        with open(os.path.join(root, "a.txt"), "wb") as f:
            f.write(b"hello, self-extractor\n")
        with open(os.path.join(root, "sub", "numbers.txt"), "wb") as f:
            f.write("".join("%d\n" % i for i in range(30000)).encode())
        with open(os.path.join(root, "sub", "deeper", "zero.bin"), "wb") as f:
            pass
        with open(os.path.join(root, "noise.bin"), "wb") as f:
            f.write(bytes(random_bytes(5000, 7)))
        return root

    def build(self, source, out=None, *options, expect=0):
        out = out or self.path("out.exe")
        code, stdout, stderr = Mksfx(source, "-o", out, "--stub", self.stub, *options)
        self.assertEqual(code, expect, "mksfx %s: %s" % (source, stderr))
        return out, stdout.decode(), stderr


def random_bytes(n, seed):
    """Deterministic bytes that do not compress (a linear congruential
    generator's high bytes)."""
    x = seed
    out = bytearray()
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    return out
