#!/usr/bin/env python3
"""Archives mksfx once refused, made into self-extractors and unzipped by the
real stub under Wine, unattended: zip64 that no value needs (lowered),
bzip2, LZMA, XZ and Zstandard entries (recompressed to deflate), central
directories not where the end record says (found). The files, folders and
times must be those unzip makes of the ORIGINAL archive; where Debian's unzip
cannot read it (LZMA, XZ, Zstandard), 7-Zip's; where neither can (a
directory only a scan finds), the source folder's files."""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "builder"))
import harness as h  # noqa: E402
import recoverable  # noqa: E402

WHEN = 1700000000  # an even second: DOS times keep 2-second steps


def make_tree(root):
    """Text, binary, an empty file, nested folders, a name with blanks."""
    os.makedirs(os.path.join(root, "docs", "deep"), exist_ok=True)
    os.makedirs(os.path.join(root, "bin"), exist_ok=True)
    with open(os.path.join(root, "readme.txt"), "w") as f:
        f.write("".join("line %d of the readme\n" % i for i in range(4000)))
    with open(os.path.join(root, "docs", "deep", "notes and more.txt"), "w") as f:
        f.write("nested\n")
    with open(os.path.join(root, "bin", "table.bin"), "wb") as f:
        f.write(bytes((i * 7919) % 251 for i in range(150000)))
    open(os.path.join(root, "empty.txt"), "w").close()
    for path, _, names in os.walk(root):
        for n in names + [""]:
            os.utime(os.path.join(path, n), (WHEN, WHEN))


def snapshot(root, times=True):
    """Every file and folder below root: bytes for files, and modification times."""
    seen = {}
    for path, dirs, names in os.walk(root):
        for n in dirs:
            seen[os.path.relpath(os.path.join(path, n), root) + "/"] = None
        for n in names:
            full = os.path.join(path, n)
            with open(full, "rb") as f:
                seen[os.path.relpath(full, root)] = (f.read(), int(os.stat(full).st_mtime) if times else None)
    return seen


def oracle(archive, folder):
    """unzip, else 7-Zip, extracts the original; returns the tool's name or None."""
    os.makedirs(folder)
    # unzip exits 1 on a warning (extra bytes) and 2 after "compensating"
    # for a wrong directory size; it has extracted every entry by then.
    r = subprocess.run(["unzip", "-q", "-o", archive, "-d", folder], capture_output=True, timeout=120)
    if r.returncode in (0, 1, 2) and os.listdir(folder):
        return "unzip"
    shutil.rmtree(folder)
    os.makedirs(folder)
    r = subprocess.run([recoverable.SevenZip(), "x", "-bd", "-y", "-o" + folder, archive], capture_output=True,
                       timeout=120)
    return "7z" if r.returncode == 0 else None


class Case:
    def __init__(self, name, make, kind):
        self.name, self.make, self.kind = name, make, kind


CASES = [Case(*row) for row in recoverable.ALL]


def main():
    cfg = h.Config()
    cfg.require("stub", "driver", "mksfx")
    if not recoverable.SevenZip():
        sys.exit("7-Zip is missing")
    h.Display.ensure()
    tree = cfg.path("tree")
    make_tree(tree)
    prefix = h.Prefix(cfg)
    numbers = {}

    def run_case(case):
        numbers[case.name] = n = len(numbers) + 1
        archive, exe = cfg.path("r%02d.zip" % n), cfg.path("r%02d.exe" % n)
        expected, out = cfg.path("r%02d.oracle" % n), cfg.path("r%02d.out" % n)
        case.make(tree, archive)
        tool = oracle(archive, expected)
        if tool is None:
            h.expect(case.kind, "scanned", "an original neither unzip nor 7-Zip reads")
            shutil.rmtree(expected)
            shutil.copytree(tree, expected)
        h.build_sfx(cfg, archive, exe)
        os.makedirs(out)
        with prefix.driver() as d:
            d.step("start %s -auto %s" % (h.q(h.windows_path(exe)), h.q(h.windows_path(out))))
            h.expect(d.step("wait-exit 60000")["exit"], 0, "exit code")
        # The hand-written archives carry no folder entries and one fixed
        # DOS time: against the source folder only the files' bytes count.
        times = tool is not None
        got, want = snapshot(out, times), snapshot(expected, times)
        if tool is None:
            got = {k: v for k, v in got.items() if v is not None}
            want = {k: v for k, v in want.items() if v is not None}
        h.expect(sorted(got), sorted(want), "names unzipped (oracle: %s)" % (tool or "source folder"))
        for name in want:
            h.expect(got[name], want[name], "bytes and time of " + name)

    sys.exit(h.run_table("Archives mksfx makes extractable, through the stub under Wine", CASES, run_case, cfg))


if __name__ == "__main__":
    main()
