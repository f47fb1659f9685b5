#!/usr/bin/env python3
"""Faults under Wine on real file systems: a full disk, a self-extractor cut
short behind the stub's back, a disk of a set cut short or missing, a
read-only file in the way, an abort in the middle of a 100 MB entry, and an
output folder on a read-only drive.

Each row runs the real stub attended (so that the status line's last words,
"Unzip Aborted", are seen through the status spy), answers the boxes, and
checks on the Linux side: the exit code, the files finished before the fault
intact, the file of the fault no longer than its entry, nothing after it.

The small file systems are tmpfs mounts under /tmp, made and removed by each
row; that needs root (CI runs as root). Without root those rows say so and
are skipped."""

import contextlib
import os
import random
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

ABORTED = "Unzip Aborted"
DISK_FULL = "Error writing to %s.  Possible cause: disk full."
READ_ERROR = "Error reading %s.  Possible cause: bad disk or file transfer error. <2>"
OVERWRITE = "File %s already exists.  Overwrite file?"
BAD_CRC = "ZIP damaged: file %s: Bad CRC"
HEADER_CORRUPT = "Vorlix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
ABORT_QUESTION = "Abort unzip operation?"
INSERT = "Please insert disk %d in drive A:."
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
WM_LBUTTONDOWN = 0x201
CHUNK = 2048
RUN_WAIT_MS = 120000

sys.path.insert(0, os.path.join(h.REPO, "tools", "catalogue"))
import catalogue  # noqa: E402

CREATE_FAILED = catalogue.TEXTS[28]
FOLDER_FAILED = catalogue.TEXTS[32]


def random_bytes(n, seed):
    return random.Random(seed).randbytes(n)


# ---------------------------------------------------------------- mounts

class NeedsRoot(Exception):
    pass


_mounts = []


@contextlib.contextmanager
def tmpfs(size="1m", readonly=False):
    """A fresh tmpfs under /tmp, unmounted and removed afterwards whatever
    happens. Read-only mounts are made writable first, so that a row can
    put files on them, then remounted read-only."""
    if os.geteuid() != 0:
        raise NeedsRoot("mounting a tmpfs needs root")
    point = tempfile.mkdtemp(prefix="vorlix-fault-", dir="/tmp")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", point], check=True, timeout=30)
    _mounts.append(point)
    try:
        yield point
    finally:
        subprocess.run(["umount", point], timeout=30)
        if os.path.ismount(point):
            subprocess.run(["umount", "-l", point], timeout=30)
        _mounts.remove(point)
        os.rmdir(point)


def remount_readonly(point):
    subprocess.run(["mount", "-o", "remount,ro", point], check=True, timeout=30)


def _unmount_left_over():
    for point in list(_mounts):
        subprocess.run(["umount", "-l", point], timeout=30)


import atexit  # noqa: E402

atexit.register(_unmount_left_over)


# ---------------------------------------------------------------- archives

def zip_files(path, files, *options):
    """Info-ZIP zip over {name: bytes}, in the order given."""
    src = path + ".src"
    for name, data in files:
        full = os.path.join(src, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    subprocess.run(["zip", "-q", "-X", *options, path, *[n for n, _ in files]], cwd=src, check=True, timeout=300)
    return path


def local_header(data, name):
    """Offset of the local header of the entry called name in a file's bytes."""
    at = data.find(b"PK\x03\x04")
    while at >= 0:
        n = int.from_bytes(data[at + 26:at + 28], "little")
        if data[at + 30:at + 30 + n] == name.encode():
            return at
        at = data.find(b"PK\x03\x04", at + 4)
    raise h.Failure("no local header for %s" % name)


def data_start(data, name):
    at = local_header(data, name)
    return at + 30 + int.from_bytes(data[at + 26:at + 28], "little") + int.from_bytes(data[at + 28:at + 30], "little")


# ---------------------------------------------------------------- scenes

class Scene:
    def __init__(self, cfg, d, folder):
        self.cfg, self.d, self.folder = cfg, d, folder
        self.out = None

    def build(self, files, *options, zip_options=()):
        self.files = dict(files)
        archive = zip_files(os.path.join(self.folder, "files.zip"), files, *zip_options)
        self.exe = h.build_sfx(self.cfg, archive, os.path.join(self.folder, "setup.exe"), *options)
        return self.exe

    def unzip(self, out, exe=None):
        """Attended: the dialog, the folder, the status spy, Unzip."""
        self.out = out
        self.d.step("start %s" % h.q(exe or h.windows_path(self.exe)))
        self.d.step("wait-dialog")
        self.d.step("set-text 106 %s" % h.q(h.windows_path(out)))
        self.watch_status()
        self.d.step("command 1")

    def watch_status(self):
        log = self.cfg.spy_dll + ".log"
        if os.path.exists(log):
            os.remove(log)
        self.d.step("hook %s StatusHook" % h.q(h.windows_path(self.cfg.spy_dll)))

    def status_texts(self):
        with open(self.cfg.spy_dll + ".log", "rb") as f:
            return f.read().decode("latin-1").split("\n")[:-1]

    def box(self, text, press, starts=False):
        box = self.d.step("wait-box %d" % RUN_WAIT_MS)
        ok = box["text"].startswith(text) if starts else box["text"] == text
        if not ok:
            raise h.Failure("box text: expected %r%s, got %r" % (text, "..." if starts else "", box["text"]))
        self.d.step("press %d" % press)
        return box

    def path_of(self, name):
        return h.windows_path(os.path.join(self.out, name)).replace("/", "\\")

    def ends(self, code):
        """The exit code; a failure's status line said "Unzip Aborted" last."""
        h.expect(self.d.step("wait-exit %d" % RUN_WAIT_MS)["exit"], code, "exit code")
        if code != 0:
            h.expect(self.status_texts()[-1:], [ABORTED], "the status line's last text")

    def intact(self, *names):
        for name in names:
            with open(os.path.join(self.out, name), "rb") as f:
                h.expect(f.read() == self.files[name], True, "%s intact" % name)

    def partial(self, name):
        """The file of the fault: a prefix of its entry, shorter than it."""
        path = os.path.join(self.out, name)
        if not os.path.exists(path):
            return 0
        with open(path, "rb") as f:
            data = f.read()
        h.expect(len(data) < len(self.files[name]), True, "%s shorter than its entry" % name)
        h.expect(self.files[name].startswith(data), True, "%s a prefix of its entry" % name)
        return len(data)

    def absent(self, *names):
        for name in names:
            h.expect(os.path.exists(os.path.join(self.out, name)), False, "%s written after the fault" % name)


# ---------------------------------------------------------------- rows

SMALL_THEN_BIG = [("a.txt", b"first file\n" * 1000), ("b.txt", b"second file\n" * 2000),
                  ("big.bin", random_bytes(3 << 20, 1)), ("z.txt", b"after the big one\n")]


def full_disk(s):
    """The folder on a 1 MiB tmpfs: the small files fit, the 3 MiB one does
    not. Message 35 names it, the run ends."""
    s.build(SMALL_THEN_BIG)
    with tmpfs("1m") as point:
        s.unzip(os.path.join(point, "out"))
        s.box(DISK_FULL % s.path_of("big.bin"), IDOK)
        s.ends(3)
        s.intact("a.txt", "b.txt")
        h.expect(s.partial("big.bin") > 0, True, "big.bin got its first buffers")
        s.absent("z.txt")


CUT_FILES = [("a.txt", b"alpha\n" * 3000), ("b.txt", b"bravo\n" * 10), ("c.bin", random_bytes(400000, 2)),
             ("d.txt", b"delta\n")]


def truncated_while_running(s):
    """b.txt is in the way: at its question the self-extractor is cut in the
    middle of c.bin's data; Yes goes on and the read of c.bin comes up
    short (message 36, site 2)."""
    exe = s.build(CUT_FILES)
    out = os.path.join(s.folder, "out")
    os.makedirs(out)
    with open(os.path.join(out, "b.txt"), "wb") as f:
        f.write(b"old\n")
    s.unzip(out)
    box = s.d.step("wait-box %d" % RUN_WAIT_MS)
    h.expect(box["text"], OVERWRITE % s.path_of("b.txt"), "overwrite question")
    with open(exe, "rb") as f:
        data = f.read()
    os.truncate(exe, data_start(data, "c.bin") + 150000)
    s.d.step("press %d" % IDYES)
    s.box(READ_ERROR % h.windows_path(exe), IDOK)
    s.ends(3)
    s.intact("a.txt", "b.txt")
    h.expect(s.partial("c.bin") <= 150000, True, "c.bin holds no more than was left of it")
    s.absent("d.txt")


SPAN_FILES = [("r1.bin", random_bytes(400000, 4)), ("r2.bin", random_bytes(400000, 5))]


def spanned_set(s):
    """Three disks of 300 KiB in folder/disks; drive a: is the floppy."""
    s.build(SPAN_FILES, "--span", "300k", "--span-dir", os.path.join(s.folder, "disks"))
    s.disks = os.path.join(s.folder, "disks")
    s.d.step("define-drive a %s" % h.q(os.path.join(s.disks, "disk1")))


def insert(s, n):
    s.d.step("define-drive a %s" % h.q(os.path.join(s.disks, "disk%d" % n)))


def disk_cut_while_read(s):
    """r2.bin is in the way; its data starts on disk 2. At its question,
    disk 2's file is cut 50,000 bytes into r2.bin's data; after Yes the read
    comes up short there, the stub asks for disk 3, and with it the entry's
    CRC fails: what disk 2 lost is missing."""
    spanned_set(s)
    try:
        out = os.path.join(s.folder, "out")
        os.makedirs(out)
        with open(os.path.join(out, "r2.bin"), "wb") as f:
            f.write(b"old\n")
        s.unzip(out, exe="A:\\setup.EXE")
        box = s.d.step("wait-box %d" % RUN_WAIT_MS)
        h.expect(box["text"], INSERT % 2, "prompt for disk 2")
        insert(s, 2)
        s.d.step("press %d" % IDOK)
        box = s.d.step("wait-box %d" % RUN_WAIT_MS)
        h.expect(box["text"], OVERWRITE % s.path_of("r2.bin"), "overwrite question")
        disk2 = os.path.join(s.disks, "disk2", "setup.ZIP")
        with open(disk2, "rb") as f:
            data = f.read()
        os.truncate(disk2, data_start(data, "r2.bin") + 50000)
        s.d.step("press %d" % IDYES)
        box = s.d.step("wait-box %d" % RUN_WAIT_MS)
        h.expect(box["text"], INSERT % 3, "prompt for disk 3")
        insert(s, 3)
        s.d.step("press %d" % IDOK)
        s.box(BAD_CRC % s.path_of("r2.bin"), IDOK, starts=True)
        s.ends(3)
        s.intact("r1.bin")
    finally:
        if not s.d.ended:
            s.d.step("undefine-drive a")


def disk_file_unlinked_while_read(s):
    """Disk 2's file removed while the stub reads it (at r2.bin's question):
    on Linux the open handle goes on reading the removed file, so the run
    completes, both files intact; nothing is lost or mixed up."""
    spanned_set(s)
    try:
        out = os.path.join(s.folder, "out")
        os.makedirs(out)
        with open(os.path.join(out, "r2.bin"), "wb") as f:
            f.write(b"old\n")
        s.unzip(out, exe="A:\\setup.EXE")
        box = s.d.step("wait-box %d" % RUN_WAIT_MS)
        h.expect(box["text"], INSERT % 2, "prompt for disk 2")
        insert(s, 2)
        s.d.step("press %d" % IDOK)
        box = s.d.step("wait-box %d" % RUN_WAIT_MS)
        h.expect(box["text"], OVERWRITE % s.path_of("r2.bin"), "overwrite question")
        os.remove(os.path.join(s.disks, "disk2", "setup.ZIP"))
        s.d.step("press %d" % IDYES)
        box = s.d.step("wait-box %d" % RUN_WAIT_MS)
        h.expect(box["text"], INSERT % 3, "prompt for disk 3")
        insert(s, 3)
        s.d.step("press %d" % IDOK)
        s.box("2 file(s) unzipped successfully", IDOK)
        s.d.step("wait-dialog setup")
        s.d.step("command 2")
        s.ends(0)
        s.intact("r1.bin", "r2.bin")
    finally:
        if not s.d.ended:
            s.d.step("undefine-drive a")


def disk_file_removed(s):
    """Disk 2 inserted, but its file removed: the set is incomplete
    (header corrupt); r1.bin, whose data began on disk 1, stays partial."""
    spanned_set(s)
    try:
        out = os.path.join(s.folder, "out")
        s.unzip(out, exe="A:\\setup.EXE")
        box = s.d.step("wait-box %d" % RUN_WAIT_MS)
        h.expect(box["text"], INSERT % 2, "prompt for disk 2")
        os.remove(os.path.join(s.disks, "disk2", "setup.ZIP"))
        insert(s, 2)
        s.d.step("press %d" % IDOK)
        s.box(HEADER_CORRUPT, IDOK)
        s.ends(2)
        h.expect(s.partial("r1.bin") > 0, True, "r1.bin got what disk 1 held")
        s.absent("r2.bin")
    finally:
        if not s.d.ended:
            s.d.step("undefine-drive a")


RO_FILES = [("a.txt", b"alpha\n" * 100), ("b.txt", b"new bravo\n"), ("c.txt", b"charlie\n")]


@contextlib.contextmanager
def read_only(path):
    """The file made read-only for writers: its mode, and for root (whom the
    mode does not stop) a read-only bind mount of the file onto itself."""
    os.chmod(path, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
    if os.geteuid() != 0:
        yield
        return
    subprocess.run(["mount", "--bind", path, path], check=True, timeout=30)
    _mounts.append(path)
    try:
        subprocess.run(["mount", "-o", "remount,bind,ro", path], check=True, timeout=30)
        yield
    finally:
        subprocess.run(["umount", path], timeout=30)
        _mounts.remove(path)


def readonly_file(s):
    """Overwrite on; b.txt exists and is read-only: it cannot be created
    again. Message 28; b.txt keeps its content."""
    s.build(RO_FILES, "--overwrite")
    out = os.path.join(s.folder, "out")
    os.makedirs(out)
    b = os.path.join(out, "b.txt")
    with open(b, "wb") as f:
        f.write(b"old bravo\n")
    with read_only(b):
        s.unzip(out)
        s.box(CREATE_FAILED % s.path_of("b.txt"), IDOK)
        s.ends(3)
    s.intact("a.txt")
    with open(b, "rb") as f:
        h.expect(f.read(), b"old bravo\n", "b.txt content")
    s.absent("c.txt")


ZEROS = [("first.txt", b"first\n"), ("zeros.bin", bytes(100 << 20)), ("last.txt", b"last\n")]


def abort_in_big_entry(s):
    """A click on Close while the 100 MB entry is written, Yes: the user's
    decision (exit 1); first.txt intact, zeros.bin whole buffers of zeros."""
    s.build(ZEROS, zip_options=("-9",))
    s.unzip(os.path.join(s.folder, "out"))
    s.d.step("wait-text 109 zeros.bin %d" % RUN_WAIT_MS)
    s.d.step("post 2 0x%x 1 0" % WM_LBUTTONDOWN)
    s.box(ABORT_QUESTION, IDYES)
    s.ends(1)
    s.intact("first.txt")
    size = s.partial("zeros.bin")
    h.expect(0 < size, True, "zeros.bin partly written")
    h.expect(size % CHUNK, 0, "zeros.bin holds whole buffers (%d bytes)" % size)
    s.absent("last.txt")


def readonly_drive(inside):
    """The folder on a read-only tmpfs: its root (the first file cannot be
    created, message 28) or a folder below it (it cannot be made, 32)."""
    def play(s):
        s.build(RO_FILES)
        with tmpfs("1m") as point:
            remount_readonly(point)
            out = os.path.join(point, "out") if inside else point
            s.unzip(out)
            if inside:
                s.box(FOLDER_FAILED % h.windows_path(out), IDOK)
            else:
                s.box(CREATE_FAILED % s.path_of("a.txt"), IDOK)
            s.ends(3)
            h.expect(os.listdir(point), [], "files on the read-only drive")
    return play


class Case:
    def __init__(self, name, play):
        self.name, self.play = name, play


CASES = [
    # name                                                          play
    Case("full disk (1 MiB tmpfs): message 35, earlier files intact", full_disk),
    Case("self-extractor cut short during the run: message 36 <2>",   truncated_while_running),
    Case("spanned: disk 2's file cut while read: CRC error",          disk_cut_while_read),
    Case("spanned: disk 2's file removed: header corrupt",            disk_file_removed),
    Case("spanned: disk 2's file removed while read: still read",    disk_file_unlinked_while_read),
    Case("read-only file in the way, overwrite on: message 28",       readonly_file),
    Case("abort Yes in the middle of a 100 MB entry",                 abort_in_big_entry),
    Case("folder is a read-only drive's root: message 28",            readonly_drive(False)),
    Case("folder below a read-only drive's root: message 32",         readonly_drive(True)),
]


def main():
    cfg = h.Config()
    cfg.require("stub", "driver", "mksfx")
    h.Display.ensure()
    cfg.spy_dll = h.status_spy_dll(cfg)
    prefix = h.Prefix(cfg)
    numbers = iter(range(1, 1000))

    def run_case(case):
        folder = cfg.path("case%02d" % next(numbers))
        os.makedirs(folder)
        with prefix.driver(timeout=RUN_WAIT_MS // 1000 + 60) as d:
            try:
                case.play(Scene(cfg, d, folder))
            except NeedsRoot as e:
                print("skip %s: %s (run as root, as CI does)" % (case.name, e), flush=True)

    try:
        return h.run_table("faults on real file systems", CASES, run_case, cfg)
    finally:
        prefix.close()


if __name__ == "__main__":
    sys.exit(main())
