#!/usr/bin/env python3
"""Writes the seed inputs of the names fuzz target into corpus/names/.

usage: make_names_seeds.py [CORPUS_DIR]

Each seed is: a control byte (bit 0: bit 11 set; bit 1: the target writes the
name's CRC-32 into every Unicode Path block), the stored name's length, the
name, then the extra field. The seeds carry the names that matter to the
checks: plain ASCII, UTF-8 with and without bit 11, overlong and surrogate
forms, code page 437 bytes, separators and dots in every spelling, and
Unicode Path blocks that count, that a later rename left stale, of another
version, and behind another block.
"""
import os
import struct
import sys
import zlib


def unicode_path(name, utf8, crc=None, version=1):
    body = bytes([version]) + struct.pack("<I", zlib.crc32(name) if crc is None else crc) + utf8
    return struct.pack("<HH", 0x7075, len(body)) + body


def seed(control, name, extra=b""):
    return bytes([control, len(name)]) + name + extra


SEEDS = {
    "ascii": seed(0, b"dir/file.txt"),
    "ascii-flagged": seed(1, b"a/b/c"),
    "utf8-flagged": seed(1, "caf\u00e9/\u65e5\u672c/\U0001F600.txt".encode()),
    "utf8-unflagged": seed(0, "caf\u00e9.txt".encode()),
    "overlong-dot": seed(1, b"\xc0\xae\xc0\xae/x"),
    "overlong-slash": seed(1, b"a\xe0\x80\xafb"),
    "surrogate": seed(1, b"\xed\xa0\x80x"),
    "above-max": seed(1, b"\xf4\x90\x80\x80"),
    "truncated": seed(1, b"ab\xe2\x82"),
    "cp437": seed(0, bytes(range(0x80, 0x100))),
    "zero-byte": seed(0, b"a\x00b"),
    "fullwidth": seed(1, "\uff0e\uff0e\uff0fx\uff3cy\u2215z".encode()),
    "dots": seed(0, b"../.. ./. . /x:y"),
    "path-block": seed(0, b"caf\x82.txt", unicode_path(b"caf\x82.txt", "caf\u00e9.txt".encode())),
    "path-block-fixed": seed(2, b"old", unicode_path(b"", "new/\u00e9".encode(), crc=0)),
    "path-block-stale": seed(0, b"renamed.txt", unicode_path(b"before.txt", "before.txt".encode())),
    "path-block-v2": seed(0, b"x", unicode_path(b"x", b"y", version=2)),
    "path-block-second": seed(0, b"n\x81", struct.pack("<HH", 0x5455, 5) + b"\x01\0\0\0\0"
                              + unicode_path(b"n\x81", "n\u00fc".encode())),
    "path-block-dots": seed(2, b"safe", unicode_path(b"", b"../../evil")),
    "path-block-zero": seed(2, b"z", unicode_path(b"", b"a\0b")),
    "path-block-short": seed(0, b"s", struct.pack("<HH", 0x7075, 40) + b"\x01"),
    "small-output": seed(8 | 1, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9".encode()),
    "one-unit": seed(12, b"a"),
    "long-utf8": seed(1, ("\u00e9" * 120).encode()),
    "long-pairs": seed(1, ("\U0001F600" * 63).encode()),
}


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                 "corpus", "names")
    os.makedirs(corpus, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(corpus, "seed-" + name), "wb") as f:
            f.write(data)
    print("%d seeds in %s" % (len(SEEDS), corpus))


if __name__ == "__main__":
    main()
