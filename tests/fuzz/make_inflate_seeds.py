#!/usr/bin/env python3
"""Writes the seed inputs of the inflate fuzz target into corpus/inflate/.

usage: make_inflate_seeds.py [CORPUS_DIR]

Seeds are small raw DEFLATE streams: zlib's output over a spread of levels,
strategies, window sizes and data, and hand-built streams for the edge cases
of the format (each field written with a bit writer). The fuzzer grows the
corpus from these; its finds are added beside them.
"""
import os
import random
import sys
import zlib


class Bits:
    """DEFLATE fields, first bit lowest; Huffman codes most significant bit first."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def bits(self, value, count):
        for i in range(count):
            self.acc |= ((value >> i) & 1) << self.n
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = self.n = 0
        return self

    def code(self, code, length):
        for i in reversed(range(length)):
            self.bits((code >> i) & 1, 1)
        return self

    def align(self):
        if self.n:
            self.bits(0, 8 - self.n)
        return self

    def done(self):
        self.align()
        return bytes(self.out)


def fixed_code(symbol):
    """The fixed literal/length code of RFC 1951 3.2.6, as (code, length)."""
    if symbol < 144:
        return 0x30 + symbol, 8
    if symbol < 256:
        return 0x190 + symbol - 144, 9
    if symbol < 280:
        return symbol - 256, 7
    return 0xC0 + symbol - 280, 8


def hand_built():
    seeds = {}
    seeds["type3"] = Bits().bits(1, 1).bits(3, 2).done()
    seeds["stored-empty"] = Bits().bits(1, 1).bits(0, 2).align().bits(0, 16).bits(0xFFFF, 16).done()
    seeds["stored-bad-complement"] = Bits().bits(1, 1).bits(0, 2).align().bits(3, 16).bits(0xFFFD, 16).done() + b"abc"
    b = Bits().bits(1, 1).bits(1, 2)
    b.code(*fixed_code(256))
    seeds["fixed-end-only"] = b.done()
    b = Bits().bits(1, 1).bits(1, 2)
    for s in (ord("x"), 285):
        b.code(*fixed_code(s))
    b.code(0, 5)  # distance code 0: distance 1
    b.code(*fixed_code(256))
    seeds["fixed-longest-run"] = b.done()
    b = Bits().bits(1, 1).bits(1, 2)
    b.code(*fixed_code(257)).code(30, 5)  # distance code 30: invalid
    seeds["fixed-distance-30"] = b.done()
    b = Bits().bits(1, 1).bits(1, 2)
    b.code(*fixed_code(286))
    seeds["fixed-symbol-286"] = b.done()
    for nl, nd in ((287, 30), (286, 32)):
        seeds[f"dynamic-{nl}-{nd}"] = Bits().bits(1, 1).bits(2, 2).bits(nl - 257, 5).bits(nd - 1, 5).bits(0, 4).done()
    # A lone code-length code of length 1 (symbol 18): zeros all the way.
    b = Bits().bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4)
    b.bits(0, 3).bits(0, 3).bits(1, 3).bits(0, 3)
    b.code(0, 1).bits(127, 7).code(0, 1).bits(109, 7)
    seeds["lone-code-length-code"] = b.done()
    # Far matches after a full Window: a stored Window and a fixed block.
    fill = bytes((i * 7 + i // 251) & 0xFF for i in range(32768 + 10))
    b = Bits().bits(0, 1).bits(0, 2).align().bits(len(fill), 16).bits(~len(fill) & 0xFFFF, 16)
    for x in fill:
        b.bits(x, 8)
    b.bits(1, 1).bits(1, 2)
    b.code(*fixed_code(271)).bits(3, 2)  # length 30
    b.code(8, 5).bits(3, 3)  # distance 20
    b.code(*fixed_code(265)).bits(1, 1)  # length 12
    b.code(29, 5).bits(8191, 13)  # distance 32768
    b.code(*fixed_code(256))
    seeds["window-wrap"] = b.done()
    return seeds


def from_zlib():
    rnd = random.Random(1)
    words = b"the decoder window of a block and code length distance int return if for static".split()
    text = b" ".join(rnd.choice(words) for _ in range(3000))
    noise = bytes(rnd.getrandbits(8) for _ in range(3000))
    runs = b"".join(bytes([rnd.getrandbits(8)]) * rnd.randint(1, 40) for _ in range(200))
    data = {"empty": b"", "one": b"a", "short": b"hello hello hello", "text": text[:2000], "noise": noise[:1500],
            "runs": runs[:3000], "mixed": text[:800] + noise[:300] + runs[:800]}
    settings = [(0, zlib.Z_DEFAULT_STRATEGY, 15), (1, zlib.Z_DEFAULT_STRATEGY, 15), (6, zlib.Z_DEFAULT_STRATEGY, 15),
                (9, zlib.Z_DEFAULT_STRATEGY, 15), (6, zlib.Z_FILTERED, 15), (6, zlib.Z_HUFFMAN_ONLY, 15),
                (6, zlib.Z_RLE, 15), (6, zlib.Z_FIXED, 15), (9, zlib.Z_DEFAULT_STRATEGY, 9)]
    seeds = {}
    for name, d in data.items():
        for level, strategy, wbits in settings:
            c = zlib.compressobj(level, zlib.DEFLATED, -wbits, 8, strategy)
            seeds[f"zlib-{name}-l{level}-s{strategy}-w{wbits}"] = c.compress(d) + c.flush()
    # Several blocks: a small memLevel makes zlib end blocks early.
    c = zlib.compressobj(6, zlib.DEFLATED, -15, 1)
    seeds["zlib-text-blocks"] = c.compress(text) + c.flush()
    return seeds


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "inflate")
    os.makedirs(out, exist_ok=True)
    seeds = {**hand_built(), **from_zlib()}
    for name, data in seeds.items():
        with open(os.path.join(out, "seed-" + name), "wb") as f:
            f.write(data)
    print(f"{len(seeds)} seeds in {out}")


if __name__ == "__main__":
    main()
