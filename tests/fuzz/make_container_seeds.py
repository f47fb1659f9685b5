#!/usr/bin/env python3
"""Writes the seed inputs of the container fuzz target into corpus/container/.

usage: make_container_seeds.py [--mksfx PATH] [--stub PATH] [CORPUS_DIR]

Two kinds of seeds, each a whole self-extractor file:
  - real ones: the builder (mksfx) over the cross-built stub, from a small
    ZIP archive, with header strings and a stub CRC from the section table
    (the default), from the file's start (--no-crc-after-headers) or without
    one (--no-crc). They need the two tools; without them they are left out.
    Being the stub's size, they are few; the small ones below carry the
    variants.
  - small ones built here from the file's layout, a few hundred bytes each,
    so that the fuzzer has short inputs to work on: DOS and NT headers
    (AddressOfEntryPoint at NT headers + 40), the 60-byte record after its
    Marker, the header block, a ZIP archive; every offset and the stub CRC
    computed as the builder does, then variants that break one rule each.
"""
import argparse
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

MARKER = b"QDV\x01sfx\x02"
FLAG_CAPTION = 0x10
FLAG_CRC_AFTER_HEADERS = 0x800
FLAG_SPANNED = 0x1000
FLAG_FIRST_DISK_EXE = 0x8000
NT_HEADERS = 248


def small_zip(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, date_time=(2009, 1, 1, 12, 0, 0)), data, zipfile.ZIP_DEFLATED)
    return buf.getvalue()


def real_seeds(mksfx, stub):
    seeds = {}
    work = tempfile.mkdtemp(prefix="vorlix-container-seeds-")
    try:
        archive = os.path.join(work, "two.zip")
        with open(archive, "wb") as f:
            f.write(small_zip([("a.txt", b"hello\n"), ("sub/b.txt", b"world\n")]))
        strings = ["--folder", "C:\\out", "--caption", "Caption", "--info", "Info text", "--message", "Hello"]
        for seed, options in [("default", []), ("no_crc", ["--no-crc"]),
                              ("crc_from_start", ["--no-crc-after-headers"])]:
            out = os.path.join(work, seed + ".exe")
            cmd = [mksfx, archive, "--stub", stub, "-o", out] + strings + options
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
            with open(out, "rb") as f:
                seeds["real_" + seed] = f.read()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return seeds


def u32(data, at, value):
    data[at:at + 4] = struct.pack("<I", value & 0xFFFFFFFF)


def synthetic(flags=FLAG_CRC_AFTER_HEADERS, crc=True, strings=(b"C:\\out", b"", b"Hello", b"Caption", b"Info"),
              archive=None, entry_point=0x1234, lfanew=0x40, change=None):
    """A small self-extractor: headers, record, header block, archive.
    change(data, offsets) may alter the bytes before the CRC is computed."""
    if archive is None:
        archive = small_zip([("a.txt", b"hello\n")])
    data = bytearray(b"MZ" + b"\0" * 58)
    data += struct.pack("<I", lfanew)
    data += b"\0" * (lfanew - len(data))
    nt = bytearray(b"PE\0\0" + b"\0" * (NT_HEADERS - 4))
    nt[4:6] = struct.pack("<H", 0x14C)
    u32(nt, 40, entry_point)
    data += nt
    data += b"\0" * 40  # one section header's worth
    record_at = len(data)
    data += MARKER + b"\0" * 52
    data[record_at + 44] = 8
    header_at = len(data)
    block = b"".join(s + b"\0" for s in strings)
    data += block
    archive_at = len(data)
    data += archive
    eocd_at = len(data) - 22 if archive[-22:-18] == b"PK\x05\x06" else 0
    offsets = {"record": record_at, "header": header_at, "archive": archive_at, "eocd": eocd_at}
    u32(data, record_at + 12, archive_at)
    u32(data, record_at + 16, header_at if strings else 0)
    u32(data, record_at + 20, eocd_at)
    u32(data, record_at + 24, 6)
    u32(data, record_at + 28, flags)
    data[record_at + 42:record_at + 44] = b"\xff\xff"
    u32(data, record_at + 54, entry_point)
    if change:
        change(data, offsets)
    if crc:
        n = struct.unpack_from("<I", data, record_at + 12)[0]
        start = lfanew + NT_HEADERS if flags & FLAG_CRC_AFTER_HEADERS else 0
        if n <= len(data) and start < n:
            rng = bytearray(data[:n])
            rng[record_at + 8:record_at + 12] = b"\0\0\0\0"
            u32(data, record_at + 8, zlib.crc32(bytes(rng[start:])))
    return bytes(data)


def synthetic_seeds():
    s = {}
    s["crc_after_headers"] = synthetic()
    s["crc_from_start"] = synthetic(flags=0)
    s["no_crc"] = synthetic(crc=False)
    s["caption_flag"] = synthetic(flags=FLAG_CRC_AFTER_HEADERS | FLAG_CAPTION)
    s["spanned"] = synthetic(flags=FLAG_SPANNED | FLAG_FIRST_DISK_EXE)
    s["no_header_block"] = synthetic(strings=())
    s["empty_strings"] = synthetic(strings=(b"", b"", b"", b"", b""))
    s["longest_strings"] = synthetic(flags=FLAG_CAPTION, strings=(b"F" * 260, b"", b"M" * 513, b"C" * 64, b"I" * 414))
    s["block_1257"] = synthetic(flags=FLAG_CAPTION, strings=(b"F" * 260, b"", b"M" * 513, b"C" * 64, b"I" * 415))
    s["info_511"] = synthetic(strings=(b"", b"", b"", b"", b"I" * 511))
    s["folder_261"] = synthetic(strings=(b"F" * 261, b"", b"", b"", b""))
    s["caption_65"] = synthetic(flags=FLAG_CAPTION, strings=(b"", b"", b"", b"C" * 65, b""))
    s["info_512"] = synthetic(strings=(b"", b"", b"", b"", b"I" * 512))
    s["message_514"] = synthetic(strings=(b"", b"", b"M" * 514, b"", b""))
    s["four_strings"] = synthetic(strings=(b"a", b"b", b"c", b"d"))
    s["unterminated"] = synthetic(change=lambda d, o: d.__setitem__(o["archive"] - 1, 0x41))
    s["header_after_archive"] = synthetic(change=lambda d, o: u32(d, o["record"] + 16, o["archive"] + 4))
    s["empty_archive"] = synthetic(archive=small_zip([]))
    s["eocd_off"] = synthetic(change=lambda d, o: u32(d, o["record"] + 20, o["eocd"] + 1))
    s["eocd_past_end"] = synthetic(change=lambda d, o: u32(d, o["record"] + 20, len(d) + 100))
    s["archive_past_end"] = synthetic(change=lambda d, o: u32(d, o["record"] + 12, len(d) + 10))
    s["entry_point_differs"] = synthetic(change=lambda d, o: u32(d, o["record"] + 54, 0x4321))
    s["lfanew_past_end"] = synthetic(change=lambda d, o: u32(d, 60, len(d) - 100))
    s["crc_wrong"] = synthetic(crc=False, change=lambda d, o: u32(d, o["record"] + 8, 0xDEADBEEF))
    s["marker_twice"] = synthetic(change=lambda d, o: d.__setitem__(slice(200, 208), MARKER))
    s["short"] = synthetic()[:120]
    s["no_marker"] = synthetic().replace(MARKER, b"XXXXXXXX")
    s["nothing"] = b""
    return s


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser()
    parser.add_argument("--mksfx", default=os.path.join(root, "build", "host-debug", "tools", "mksfx", "mksfx"))
    parser.add_argument("--stub", default=os.path.join(root, "build", "cross-i686", "sfxstub.exe"))
    parser.add_argument("folder", nargs="?", default=os.path.join(here, "corpus", "container"))
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    seeds = synthetic_seeds()
    if os.path.exists(args.mksfx) and os.path.exists(args.stub):
        seeds.update(real_seeds(args.mksfx, args.stub))
    else:
        print("no mksfx or stub: the real self-extractors are left out", file=sys.stderr)
    for name, data in seeds.items():
        with open(os.path.join(args.folder, "seed_" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
