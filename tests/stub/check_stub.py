#!/usr/bin/env python3
"""Checks on the built stub's bytes and headers.

usage: check_stub.py STUB.exe

- a PE32 GUI executable for i386;
- the StubRecord's 8-byte Marker occurs exactly once (the integrity check
  finds the record by it, and a second copy could come first);
- no complete four-byte ZIP signature occurs anywhere (the walker would
  otherwise be fooled by the stub's own bytes, and the signatures exist only
  in memory);
- the record sits in a writable section, with byte 44 = 8;
- the import table names only system DLLs.
"""
import struct
import sys

ALLOWED = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "ADVAPI32.DLL", "MSVCRT.DLL"}
MARKER = b"QDV\x01sfx\x02"
SIGNATURES = [b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK00", b"PK\x07\x08"]


def sections(data, pe):
    count = struct.unpack_from("<H", data, pe + 6)[0]
    opt_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + opt_size
    for i in range(count):
        s = table + 40 * i
        name = data[s:s + 8].rstrip(b"\0").decode()
        vsize, va, rsize, rptr = struct.unpack_from("<IIII", data, s + 8)
        flags = struct.unpack_from("<I", data, s + 36)[0]
        yield name, va, vsize, rptr, rsize, flags


def rva_to_offset(data, pe, rva):
    for _, va, vsize, rptr, rsize, _ in sections(data, pe):
        if va <= rva < va + max(vsize, rsize):
            return rva - va + rptr
    raise ValueError(f"rva {rva:#x} in no section")


def imports(data, pe):
    rva, size = struct.unpack_from("<II", data, pe + 24 + 104)
    names = []
    at = rva_to_offset(data, pe, rva)
    while True:
        entry = struct.unpack_from("<IIIII", data, at)
        if entry == (0, 0, 0, 0, 0):
            return names
        name_at = rva_to_offset(data, pe, entry[3])
        names.append(data[name_at:data.index(b"\0", name_at)].decode().upper())
        at += 20


def main():
    data = open(sys.argv[1], "rb").read()
    failures = []
    if data[:2] != b"MZ":
        sys.exit("not an MZ executable")
    pe = struct.unpack_from("<I", data, 60)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit("no PE signature")
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    magic, = struct.unpack_from("<H", data, pe + 24)
    subsystem, = struct.unpack_from("<H", data, pe + 24 + 68)
    if machine != 0x14C or magic != 0x10B or subsystem != 2:
        failures.append(f"machine {machine:#x}, magic {magic:#x}, subsystem {subsystem}: want i386 PE32 GUI")
    count = data.count(MARKER)
    if count != 1:
        failures.append(f"Marker occurs {count} times")
    for sig in SIGNATURES:
        if sig in data:
            failures.append(f"ZIP signature {sig!r} at offset {data.index(sig)}")
    if count == 1:
        at = data.index(MARKER)
        if data[at + 44] != 8 or any(data[at + 8:at + 44]) or any(data[at + 45:at + 60]):
            failures.append("record does not hold its stub values (byte 44 = 8, the rest zero)")
        home = [s for s in sections(data, pe) if s[3] <= at < s[3] + s[4]]
        if not home or not home[0][5] & 0x80000000:
            failures.append(f"record is not in a writable section: {home}")
    bad = sorted(set(imports(data, pe)) - ALLOWED)
    if bad:
        failures.append(f"imports beyond the system DLLs: {bad}")
    print(f"{sys.argv[1]}: {len(data)} bytes, imports {sorted(set(imports(data, pe)))}")
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
