#!/usr/bin/env python3
"""Writes the seed inputs of the walker fuzz target into corpus/walker/.

usage: make_walker_seeds.py [CORPUS_DIR]

Seeds are small archives, each a whole input of the target (the archive file
a run extracts): zipfile's own output, and archives built field by field here
for the records and names a run must cope with: stored and deflated entries,
traditional encryption under the target's password (and under another one),
data descriptors, folder entries, duplicate names (the overwrite question),
hostile names (climbing, absolute, drive, UNC, streams, devices, zero bytes,
over-long), unknown methods, bad CRCs, a zip bomb past the write budget, a
span marker, a stray descriptor signature, truncations and an empty archive.
The fuzzer grows the corpus from these; its finds are added beside them.
"""
import hashlib
import io
import os
import struct
import sys
import zipfile
import zlib

PASSWORD = b"vorlix"  # the target's PasswordText


def crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


TABLE = crc_table()


class Cipher:
    """Traditional PKWARE encryption, from the published algorithm."""

    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for b in password:
            self.update(b)

    def update(self, plain):
        k0, k1, k2 = self.k
        k0 = TABLE[(k0 ^ plain) & 0xFF] ^ (k0 >> 8)
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = TABLE[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8)
        self.k = [k0, k1, k2]

    def encrypt(self, data):
        out = bytearray()
        for p in data:
            t = (self.k[2] & 0xFFFF) | 2
            out.append(p ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            self.update(p)
        return bytes(out)


def deflate(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


class Entry:
    def __init__(self, name, data=b"", method=0, descriptor=False, password=None, crc=None, usize=None,
                 csize=None, extra=b"", time=0x6000, date=0x3A21, central_name=None, stored=None, flags=None,
                 extra_len=None):
        self.name = name if isinstance(name, bytes) else name.encode("latin-1")
        self.data = data
        self.method = method
        self.descriptor = descriptor
        self.password = password
        self.crc = crc
        self.usize = usize
        self.csize = csize
        self.extra = extra
        self.time = time
        self.date = date
        self.central_name = central_name
        self.stored = stored
        self.flags = flags
        self.extra_len = extra_len


def build(entries, comment=b"", central=True, prefix=b""):
    out = bytearray(prefix)
    cdir = bytearray()
    for e in entries:
        crc = zlib.crc32(e.data) if e.crc is None else e.crc
        if e.stored is not None:
            body = e.stored
        else:
            body = deflate(e.data) if e.method == 8 else e.data
        if e.password is not None:
            check = (e.time >> 8) if e.descriptor else (zlib.crc32(e.data) >> 24)
            header = bytes(range(0x41, 0x41 + 11)) + bytes([check & 0xFF])
            body = Cipher(e.password).encrypt(header + body)
        flags = (1 if e.password is not None else 0) | (8 if e.descriptor else 0)
        if e.flags is not None:
            flags = e.flags
        csize = len(body) if e.csize is None else e.csize
        usize = len(e.data) if e.usize is None else e.usize
        offset = len(out)
        out += b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, flags, e.method, e.time, e.date, crc, csize, usize,
                                           len(e.name), len(e.extra) if e.extra_len is None else e.extra_len)
        out += e.name + e.extra + body
        if e.descriptor:
            out += b"PK\x07\x08" + struct.pack("<III", crc, csize, usize)
        cname = e.name if e.central_name is None else e.central_name
        cdir += b"PK\x01\x02" + struct.pack("<HHHHHHIIIHHHHHII", 20, 20, flags, e.method, e.time, e.date, crc, csize,
                                            usize, len(cname), 0, 0, 0, 0, 0, offset)
        cdir += cname
    start = len(out)
    if central:
        out += cdir
    n = len(entries)
    out += b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, n, n, len(cdir) if central else 0, start, len(comment))
    out += comment
    return bytes(out)


TEXT = b"".join(b"line %d: the quick brown fox jumps over the lazy dog\n" % i for i in range(40))


def seeds():
    s = {}
    # zipfile's own archives
    def info(name):
        return zipfile.ZipInfo(name, date_time=(2009, 1, 1, 12, 0, 0))

    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr(info("readme.txt"), TEXT, zipfile.ZIP_DEFLATED)
        z.writestr(info("data/"), b"")
        z.writestr(info("data/nested/leaf.txt"), b"a leaf\r\n", zipfile.ZIP_DEFLATED)
        z.writestr(info("data/empty.dat"), b"")
    s["zipfile_deflated"] = buf.getvalue()
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        z.writestr(info("a.txt"), b"hello\n")
        z.writestr(info("sub/b.txt"), b"world\n")
    s["zipfile_stored"] = buf.getvalue()

    # plain records
    s["stored"] = build([Entry("a.txt", b"hello\n"), Entry("b/c.txt", b"nested\n")])
    s["deflated"] = build([Entry("text.txt", TEXT, method=8), Entry("bin.dat", bytes(range(256)) * 4, method=8)])
    s["folders"] = build([Entry("dir/"), Entry("dir\\sub\\"), Entry("dir/sub/f.txt", b"f"), Entry("/lead.txt", b"x"),
                          Entry("\\")])
    s["folder_with_data"] = build([Entry("dir/", b"data stored for a folder"), Entry("dir/x.txt", b"x")])
    s["empty_file"] = build([Entry("empty.txt", b""), Entry("empty8.txt", b"", method=8, stored=b"")])
    s["descriptor"] = build([Entry("d.txt", TEXT, method=8, descriptor=True), Entry("e.txt", b"after")])
    s["duplicates"] = build([Entry("same.txt", b"first"), Entry("same.txt", b"second"), Entry("SAME.txt", b"third"),
                             Entry("same.txt", b"fourth", method=8), Entry("dir/same.txt", b"x"),
                             Entry("dir/same.txt", b"y")])
    s["many_duplicates"] = build([Entry("q.txt", b"%d" % i) for i in range(40)])
    s["extra_field"] = build([Entry("x.txt", b"extra", extra=b"UT\x05\x00\x01\x00\x00\x00\x00")])
    s["times"] = build([Entry("t1", b"1", time=0xFFFF, date=0xFFFF), Entry("t2", b"2", time=0, date=0),
                        Entry("t3", b"3", time=0xBF7D, date=0x005E)])
    s["comment"] = build([Entry("c.txt", b"c")], comment=b"an archive comment")

    # encryption
    s["encrypted"] = build([Entry("secret.txt", TEXT, method=8, password=PASSWORD),
                            Entry("plain.txt", b"plain")])
    s["encrypted_stored"] = build([Entry("s.txt", b"stored secret", password=PASSWORD)])
    s["encrypted_descriptor"] = build([Entry("sd.txt", TEXT, method=8, password=PASSWORD, descriptor=True)])
    s["encrypted_wrong_password"] = build([Entry("w.txt", b"other", password=b"another")])
    s["encrypted_too_short"] = build([Entry("short.txt", b"abc", flags=1)])
    e = Entry("tiny.txt", b"", password=PASSWORD, stored=b"", csize=4)
    s["encrypted_header_cut"] = build([e])

    # hostile names
    for i, name in enumerate([b"../evil.txt", b"a/../../evil.txt", b"..\\evil.txt", b"//server/share/x",
                              b"\\\\server\\share\\x", b"C:evil.txt", b"C:\\evil.txt", b"x.txt:stream",
                              b"...", b"a/. ./b", b"CON", b"dir/nul.txt", b"COM1.log", b"lpt\xb9", b"CONIN$",
                              b"zero\x00byte.txt", b"", b"/", b"//", b"a//b.txt", b"./dot.txt", b"a/./b.txt",
                              b"trailing. ", b"x" * 200, b"y" * 201, b"d/" * 99 + b"f"]):
        s["name_%02d" % i] = build([Entry(name, b"hostile\n"), Entry("after.txt", b"after\n")])
    s["central_name_differs"] = build([Entry("good.txt", b"g", central_name=b"../bad.txt")])

    # damaged records and data
    s["bad_crc"] = build([Entry("crc.txt", b"content", crc=0x12345678)])
    s["bad_deflate"] = build([Entry("bad.dat", b"x" * 100, method=8, stored=b"\xff" * 40)])
    s["method_12"] = build([Entry("bz.dat", b"bzip2 data", method=12)])
    s["method_99_empty"] = build([Entry("aes.dat", b"", method=99)])
    s["csize_past_end"] = build([Entry("big.txt", b"abc", csize=0x7FFFFFFF)])
    s["csize_huge"] = build([Entry("huge.txt", b"abc", csize=0xFFFFFFF0)])
    s["extra_past_end"] = build([Entry("e.txt", b"abc", extra_len=0xFFFF)])
    s["bomb"] = build([Entry("bomb.bin", b"\0" * (2 << 20), method=8)])
    s["stored_chunks"] = build([Entry("chunks.bin", b"".join(hashlib.sha256(b"%d" % i).digest() for i in range(80)))])
    s["empty_archive"] = build([])
    s["span_marker"] = b"PK00" + build([Entry("s.txt", b"spanned start")])
    s["stray_descriptor"] = b"PK\x07\x08" + build([Entry("d.txt", b"d")])
    s["garbage_record"] = build([Entry("g.txt", b"g")])[:40] + b"PKxy" + b"\0" * 20
    s["no_central"] = build([Entry("a.txt", b"a"), Entry("b.txt", b"b", method=8)], central=False)
    s["central_name_long"] = build([Entry("a.txt", b"a", central_name=b"c" * 250)])
    whole = build([Entry("one.txt", TEXT, method=8), Entry("two.txt", b"two" * 50)])
    for cut in (3, 10, 30, 45, 120, len(whole) - 30, len(whole) - 5):
        s["truncated_%d" % cut] = whole[:cut]
    s["nothing"] = b""
    s["signature_only"] = b"PK\x03\x04"
    return s


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "walker")
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(folder, "seed_" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
