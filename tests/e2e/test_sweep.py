#!/usr/bin/env python3
"""Damage sweep: one self-extractor, damaged one byte or one cut at a time,
run unattended under Wine, each run judged by the same rules.

The reference holds a stored, a deflated and an encrypted entry, a folder
and an entry with a data descriptor from a stream writer. The damage:
  record    each byte of the StubRecord, changed two ways (x ^ 0xFF, x + 1)
  header    each byte of the HeaderBlock, both ways
  zip       each byte of every ZIP record header (local headers with name
            and extra field, descriptors, central headers, the end record),
            both ways
  data      a fixed sample of bytes inside the entries' data, x ^ 0xFF
  code      a fixed sample of bytes of the stub's code and of its PE
            headers, x ^ 0xFF
  cut       the file truncated at every record boundary

Every run must end within its timeout, write nothing outside its folder, and
either exit with 0 leaving files identical to the originals, or exit with an
error code after exactly one error box whose text is a catalogue message or
the header-corrupt text. Counted apart, and not failures:
  - a cut file, or damaged PE headers, that the loader refuses to start;
  - damage to the code or the PE headers (which lie outside the stub CRC, so
    that a signature can be added) that crashes the stub before it has
    checked itself: the check is code too;
  - damage to a local header's stored name, which no check covers: the run
    succeeds with that one entry under the damaged name (a name stays a
    relative name inside the folder, or the run is refused). The table prints the counts: cases, successes, each error
message, loader refusals, failures.

  test_sweep.py            the fixed sample (every SAMPLE_STEP-th case): the
                           default test command
  test_sweep.py --full     every case (CTest label "sweep"; minutes)"""

import argparse
import collections
import os
import random
import re
import shutil
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

sys.path.insert(0, os.path.join(h.REPO, "tools", "catalogue"))
import catalogue  # noqa: E402

PASSWORD = "pw"
HEADER_CORRUPT = "Vorlix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
RUN_TIMEOUT = 30.0      # seconds for one run, from start to exit
SAMPLE_STEP = 37        # the default run takes every 37th case: about 40 runs
DATA_SAMPLES = 60
CODE_SAMPLES = 60
HEADER_SAMPLES = 30
POLL = 0.02
# What Wine's loader answers for an image it will not map or start.
LOADER_CODES = {0xC000007B, 0xC0000034, 0xC0000142, 0xC0000135, 0xC0000130}
# The exit codes of a failure class (see the README's table).
ERROR_CODES = {1, 2, 3, 4}


# ---------------------------------------------------------------- the reference

def merge_zips(first, second, out):
    """One archive holding the entries of first, then those of second, each
    entry's bytes as its writer made them (descriptors included)."""
    def parts(path):
        with open(path, "rb") as f:
            data = f.read()
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
        end = data.rfind(b"PK\x05\x06")
        central = int.from_bytes(data[end + 16:end + 20], "little")
        return data, infos, central, end
    a, a_infos, a_central, a_end = parts(first)
    b, b_infos, b_central, b_end = parts(second)
    body = a[:a_central] + b[:b_central]
    directory = bytearray(a[a_central:a_end])
    shift = a_central
    at = 0
    second_dir = bytearray(b[b_central:b_end])
    while at < len(second_dir):
        offset = int.from_bytes(second_dir[at + 42:at + 46], "little")
        second_dir[at + 42:at + 46] = (offset + shift).to_bytes(4, "little")
        n, m, k = (int.from_bytes(second_dir[at + i:at + i + 2], "little") for i in (28, 30, 32))
        at += 46 + n + m + k
    directory += second_dir
    count = len(a_infos) + len(b_infos)
    end = (b"PK\x05\x06" + b"\0" * 4 + count.to_bytes(2, "little") * 2 + len(directory).to_bytes(4, "little")
           + len(body).to_bytes(4, "little") + b"\0\0")
    with open(out, "wb") as f:
        f.write(body + bytes(directory) + end)
    return out


def make_reference(cfg):
    """The reference self-extractor: Info-ZIP zip's stored, deflated, folder
    and encrypted entries, then Python's zipfile writing to a pipe (flag
    bit 3, a signed descriptor), merged; mksfx around it."""
    src = cfg.path("reference-src")
    os.makedirs(os.path.join(src, "folder"))
    contents = {
        "stored.raw": "".join("stored line %d\n" % i for i in range(300)).encode(),
        "deflated.txt": "".join("deflated line %d of the sweep\n" % (i * 7 % 1000) for i in range(2000)).encode(),
        "folder/inner.txt": b"inside the folder\n",
        "secret.txt": b"encrypted with the traditional cipher\n" * 20,
        "streamed.txt": "".join("streamed %d\n" % i for i in range(800)).encode(),
    }
    for name, data in contents.items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    info_zip = cfg.path("info-zip.zip")
    run = lambda *cmd: subprocess.run(cmd, cwd=src, check=True, timeout=60)
    run("zip", "-q", "-X", "-0", info_zip, "stored.raw")
    run("zip", "-q", "-X", "-9", info_zip, "deflated.txt", "folder/", "folder/inner.txt")
    run("zip", "-q", "-X", "-P", PASSWORD, info_zip, "secret.txt")

    class Pipe:  # no seek, no tell: zipfile writes descriptors
        def __init__(self, f):
            self.f = f

        def write(self, b):
            return self.f.write(b)

        def flush(self):
            self.f.flush()

    streamed = cfg.path("streamed.zip")
    with open(streamed, "wb") as f, zipfile.ZipFile(Pipe(f), "w", zipfile.ZIP_DEFLATED) as z:
        z.write(os.path.join(src, "streamed.txt"), "streamed.txt")
    merged = merge_zips(info_zip, streamed, cfg.path("reference.zip"))
    subprocess.run(["unzip", "-tq", "-P", PASSWORD, merged], check=True, timeout=60, stdout=subprocess.DEVNULL)
    exe = h.build_sfx(cfg, merged, cfg.path("reference.exe"), "--folder", "C:\\sweep", "--info", "sweep reference")
    with zipfile.ZipFile(exe) as z:
        z.setpassword(PASSWORD.encode())
        tree = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
    for name, data in contents.items():
        if tree.get(name) != data:
            raise h.Failure("the reference lost %s" % name)
    return exe, tree, {i for i in contents} | {"folder/"}


# ---------------------------------------------------------------- the cases

class Case:
    def __init__(self, group, offset, how, in_name=False):
        self.group, self.offset, self.how = group, offset, how  # how: "xor", "inc" or "cut"
        self.in_name = in_name  # a byte of a local header's stored name
        self.name = "%s %s @%d" % (group, how, offset)

    def apply(self, data):
        data = bytearray(data)
        if self.how == "cut":
            del data[self.offset:]
        elif self.how == "xor":
            data[self.offset] ^= 0xFF
        else:
            data[self.offset] = (data[self.offset] + 1) & 0xFF
        return bytes(data)


def zip_layout(f):
    """(header ranges, data ranges, boundaries) of the archive in the file:
    every record header's bytes, every entry's data, every record start."""
    data = bytes(f.data)
    start = f.field(h.REC_ARCHIVE_OFFSET)
    headers, payload, bounds, names = [], [], [start], set()
    with zipfile.ZipFile(f.path) as z:
        infos = sorted(z.infolist(), key=lambda i: i.header_offset)
    for info in infos:
        at = info.header_offset
        n, m = f.u16(at + 26), f.u16(at + 28)
        headers.append((at, at + 30 + n + m))
        names.update(range(at + 30, at + 30 + n))
        begin = at + 30 + n + m
        end = begin + info.compress_size
        payload.append((begin, end))
        bounds += [at, begin, end]
        if info.flag_bits & 8:
            size = 16 if data[end:end + 4] == b"PK\x07\x08" else 12
            headers.append((end, end + size))
            bounds.append(end + size)
    eocd = data.rfind(b"PK\x05\x06")
    at = int.from_bytes(data[eocd + 16:eocd + 20], "little")
    while data[at:at + 4] == b"PK\x01\x02":
        n, m, k = f.u16(at + 28), f.u16(at + 30), f.u16(at + 32)
        headers.append((at, at + 46 + n + m + k))
        bounds.append(at)
        at += 46 + n + m + k
    headers.append((eocd, eocd + 22 + f.u16(eocd + 20)))
    bounds += [eocd, eocd + 22]
    return headers, payload, sorted(set(bounds)), names


def all_cases(f):
    rng = random.Random(13)
    cases = []
    record = f.record
    for off in range(record, record + 60):
        cases += [Case("record", off, "xor"), Case("record", off, "inc")]
    for off in range(f.field(h.REC_HEADER_OFFSET), f.field(h.REC_ARCHIVE_OFFSET)):
        cases += [Case("header", off, "xor"), Case("header", off, "inc")]
    headers, payload, bounds, names = zip_layout(f)
    for begin, end in headers:
        for off in range(begin, end):
            cases += [Case("zip", off, "xor", off in names), Case("zip", off, "inc", off in names)]
    data_offsets = [off for begin, end in payload for off in range(begin, end)]
    for off in sorted(rng.sample(data_offsets, min(DATA_SAMPLES, len(data_offsets)))):
        cases.append(Case("data", off, "xor"))
    _, text_start, text_size, _ = f.section(".text")
    for off in sorted(rng.sample(range(text_start, text_start + text_size), CODE_SAMPLES)):
        cases.append(Case("code", off, "xor"))
    for off in sorted(rng.sample(range(0, f.section_table + 40 * len(f.sections())), HEADER_SAMPLES)):
        cases.append(Case("pe", off, "xor"))
    pe_bounds = [f.e_lfanew, f.section_table] + [s[1] for s in f.sections()]
    for off in sorted(set(pe_bounds + [f.field(h.REC_HEADER_OFFSET)] + bounds)):
        if 0 < off < len(f.data):
            cases.append(Case("cut", off, "cut"))
    return cases


# ---------------------------------------------------------------- one run

MESSAGES = []
for number, text in sorted(catalogue.TEXTS.items()):
    if not isinstance(text, str) or not text:
        continue
    pattern = re.escape(text)
    for spec in ("%s", "%d", "%08lx", "%lu", "%u"):
        pattern = pattern.replace(re.escape(spec), "(.*)" if spec == "%s" else r"([0-9a-fA-F]+)")
    if number == 36:
        pattern += r" <\d+>"
    MESSAGES.append((number, re.compile(pattern + r"\Z", re.S)))


def message_of(text):
    """'header corrupt', 'message N', or None for a text of no catalogue."""
    if text == HEADER_CORRUPT:
        return "header corrupt"
    for number, pattern in MESSAGES:
        if pattern.match(text):
            return "message %d" % number
    return None


class Runner:
    """Runs damaged copies one after another in one prefix, through one
    driver that is started again whenever a step of it failed."""

    def __init__(self, cfg, prefix, originals):
        self.cfg, self.prefix, self.originals = cfg, prefix, originals
        self.place = cfg.path("sweep")
        self.d = None

    def driver(self):
        if self.d is None or self.d.ended:
            if self.d is not None:
                self.d.close()
            # A crash must end the process, not wait in Wine's debugger.
            self.d = self.prefix.driver(timeout=int(RUN_TIMEOUT) + 30,
                                        env={"WINEDLLOVERRIDES": "mscoree,mshtml=;winedbg.exe=d"})
        return self.d

    def close(self):
        if self.d is not None:
            self.d.close()

    def run(self, data, name_bytes=False):
        """-> (kind, detail): kind is "ok", "renamed", "error", "loader" or
        "failure". name_bytes: the damage lies in a local header's name."""
        shutil.rmtree(self.place, True)
        os.makedirs(self.place)
        exe = os.path.join(self.place, "setup.exe")
        out = os.path.join(self.place, "out")
        with open(exe, "wb") as f:
            f.write(data)
        around = set(os.listdir(self.cfg.work))
        d = self.driver()
        try:
            d.step("start %s -auto %s" % (h.q(h.windows_path(exe)), h.q(h.windows_path(out))))
        except h.StepError as e:
            return "loader", "not started: %s" % e.result.get("error")
        boxes, code = [], None
        deadline = time.monotonic() + RUN_TIMEOUT
        try:
            while True:
                if not d.step("alive")["alive"]:
                    code = d.step("wait-exit 5000")["exit"]
                    break
                if time.monotonic() > deadline:
                    d.step("kill")
                    return "failure", "did not end within %d s; boxes %r" % (RUN_TIMEOUT, boxes)
                windows = [w for w in d.step("windows")["windows"] if w["visible"]]
                if any(w["box"] for w in windows):
                    box = d.step("wait-box 5000")
                    boxes.append((box["text"], box["icon"]))
                    d.step("press %d" % box["buttons"][0]["id"])
                    continue
                if any(not w["box"] and "Password" in w["title"] for w in windows):
                    d.step("wait-dialog Password 5000")
                    d.step("set-text 402 %s" % PASSWORD)
                    d.step("command 1")
                    d.step("wait-gone 5000")
                    continue
                time.sleep(POLL)
        except h.Failure as e:
            if not d.ended:
                raise
            return "failure", "driver: %s" % str(e).splitlines()[0]
        # What is on the Linux side.
        stray = sorted(set(os.listdir(self.cfg.work)) - around - {"sweep"})
        beside = sorted(set(os.listdir(self.place)) - {"setup.exe", "out"})
        if stray or beside:
            return "failure", "written outside the folder: %r" % (stray + beside)
        tree = {}
        for root, dirs, names in os.walk(out):
            for n in names:
                p = os.path.join(root, n)
                with open(p, "rb") as f:
                    tree[os.path.relpath(p, out).replace(os.sep, "/")] = f.read()
        if code == 0:
            if boxes:
                return "failure", "exit 0 after boxes %r" % boxes
            if name_bytes and renamed_once(tree, self.originals):
                return "renamed", "exit 0, one entry under its damaged name, contents identical"
            if tree != self.originals:
                differ = sorted(set(tree) ^ set(self.originals)) or \
                    sorted(n for n in tree if tree[n] != self.originals.get(n))
                return "failure", "exit 0 with files not the originals: %r" % differ[:6]
            return "ok", "identical"
        if code in ERROR_CODES:
            if len(boxes) != 1:
                return "failure", "exit %d after %d boxes %r" % (code, len(boxes), boxes)
            text, icon = boxes[0]
            kind = message_of(text)
            if kind is None or icon != "error":
                return "failure", "exit %d after a box of no catalogue message (%s): %r" % (code, icon, text)
            return "error", "%s (exit %d)" % (kind, code)
        if not boxes and code in LOADER_CODES:
            return "loader", "exit 0x%08X" % code
        if code >= 0xC0000000 and all(t.startswith("Unhandled ") for t, _ in boxes):
            return "crash", "exit 0x%08X" % code
        return "failure", "exit 0x%X after boxes %r" % (code, boxes)


def renamed_once(tree, originals):
    """The same files and contents but for one entry whose name differs: a
    file under another name, or a folder entry whose final separator became
    another byte, now an empty file."""
    gone = set(originals) - set(tree)
    new = set(tree) - set(originals)
    if not all(tree[n] == originals[n] for n in set(tree) & set(originals)) or len(new) != 1:
        return False
    added = tree[next(iter(new))]
    if len(gone) == 1:
        return added == originals[next(iter(gone))]
    return not gone and added == b""


# ---------------------------------------------------------------- the table

def main():
    p = argparse.ArgumentParser(add_help=False)
    p.add_argument("--full", action="store_true")
    args, rest = p.parse_known_args()
    cfg = h.Config(rest)
    cfg.require("stub", "driver", "mksfx")
    h.Display.ensure()
    exe, expected, _ = make_reference(cfg)
    reference = h.StubFile(exe)
    cases = all_cases(reference)
    chosen = cases if args.full else cases[::SAMPLE_STEP]
    chosen = [c for c in chosen if cfg.filter in c.name]
    prefix = h.Prefix(cfg)
    runner = None
    try:
        # The originals: what Python's zipfile reads from the reference; the
        # undamaged reference must write exactly that.
        runner = Runner(cfg, prefix, expected)
        kind, detail = runner.run(bytes(reference.data))
        if kind != "ok":
            raise SystemExit("sweep: the undamaged reference did not extract as zipfile does: %s %s" % (kind, detail))

        counts = collections.Counter()
        by_group = collections.defaultdict(collections.Counter)
        failures = []
        started = time.monotonic()
        print("damage sweep: %d cases of %d (%s)" % (len(chosen), len(cases), "full" if args.full else "sample"),
              flush=True)
        for n, case in enumerate(chosen, 1):
            kind, detail = runner.run(case.apply(reference.data), case.in_name)
            label = {"ok": "exit 0, files identical", "error": detail, "renamed": detail}.get(kind, kind)
            if kind == "loader":
                label = "the loader refused it (%s)" % ("cut" if case.group == "cut" else "not cut")
            if kind == "crash":
                label = "crashed: damaged %s ran before the integrity check" % (
                    "code" if case.group == "code" else "PE headers")
            counts[label] += 1
            by_group[case.group][kind] += 1
            if kind == "loader" and case.group not in ("cut", "pe"):
                kind = "failure"
                detail = "the loader refused a file that was not cut: " + detail
            # Only damage to what runs before the stub checks itself (its code,
            # or the PE headers that lie outside the CRC so that a signature
            # can be added) may crash it.
            if kind == "crash" and case.group not in ("code", "pe"):
                kind = "failure"
                detail = "crashed: " + detail
            if kind == "failure":
                failures.append((case.name, detail))
                print("FAIL %s: %s" % (case.name, detail), flush=True)
            elif kind in ("crash", "loader"):
                print("     %s: %s, %s" % (case.name, kind, detail), flush=True)
            if n % 100 == 0:
                print("  %d runs, %.0f s" % (n, time.monotonic() - started), flush=True)
        print("cases %d, time %.0f s" % (len(chosen), time.monotonic() - started))
        for label, count in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])):
            print("  %5d  %s" % (count, label))
        for group in ("record", "header", "zip", "data", "code", "pe", "cut"):
            if by_group[group]:
                print("  group %-7s %s" % (group, dict(sorted(by_group[group].items()))))
        print("%d passed, %d failed" % (len(chosen) - len(failures), len(failures)), flush=True)
        return 1 if failures else 0
    finally:
        if runner is not None:
            runner.close()
        prefix.close()


if __name__ == "__main__":
    sys.exit(main())
