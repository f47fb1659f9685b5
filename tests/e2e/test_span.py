#!/usr/bin/env python3
"""Spanned sets under Wine: disks in drive A:, told apart by their volume
labels, swapped while the stub waits at its disk prompt.

Each row makes a set, maps a: to its first disk, runs A:\\SETUP.EXE and plays
a user who answers the prompts: "Please insert disk N in drive A:." (OK,
Cancel) and "The disk in the drive appears to be missing..." (Abort, Retry,
Ignore). Inserting a disk is redefining a: through Wine's mount manager, so
that the next label read sees the new .windows-label. A finished run must
leave exactly what `unzip` makes of the unsplit archive.

Sets come from mksfx (--span), or are cut here: the stub reads a set
strictly forward, so any cut it can follow is a valid set. Cuts are named by
what they fall on: a record's start, the gap between a signature and its
header, a 2048-byte chunk boundary of an entry's data, or 100 bytes into a
chunk. With .EXE disks the first disk is mksfx's own (its file is the
self-extractor, which must end where its last section ends); the cuts after
it are free."""

import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

INSERT = "Please insert disk %d in drive A:."
MISSING = "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d."
UNZIPPED = "%d file(s) unzipped successfully"
ABORTED = "Unzip Aborted"
BAD_CRC = "ZIP damaged: file %s: Bad CRC"
HEADER_CORRUPT = "Vorlix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
MAIN_TITLE = h.q("Vorlix Self-Extractor - ")
CHUNK = 2048  # the feed reads an entry's data in chunks of this size
IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE = 1, 2, 3, 4, 5
LOCAL, CENTRAL = b"PK\x03\x04", b"PK\x01\x02"

# ---------------------------------------------------------------- archives

def random_bytes(n, seed):
    return random.Random(seed).randbytes(n)


def words(n, seed):
    """Text that deflates to about a third: several chunks of deflated data."""
    r = random.Random(seed)
    vocabulary = ["disk", "label", "drive", "span", "chunk", "record", "header", "data", "zip", "set",
                  "floppy", "insert", "next", "retry", "ignore", "abort"]
    out = []
    while sum(len(w) + 1 for w in out) < n:
        out.append(r.choice(vocabulary) + ("%d" % r.randrange(1000) if r.random() < 0.4 else ""))
    return (" ".join(out)[:n]).encode()


STORED, DEFLATED = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED

# name, content, method; folders end in "/"
SMALL = [
    ("readme.txt", b"Spanned set, small.\r\n" * 40, DEFLATED),
    ("data/", b"", STORED),
    ("data/r1.bin", random_bytes(9000, 1), STORED),
    ("data/empty.txt", b"", STORED),
    ("data/words.txt", words(30000, 2), DEFLATED),
    ("data/deeper/", b"", STORED),
    ("last.bin", random_bytes(5000, 3), STORED),
]
MEDIUM = SMALL + [("more/m1.bin", random_bytes(40000, 4), STORED),
                  ("more/m2.txt", words(20000, 5), DEFLATED)]
BIG = MEDIUM + [("more/m3.bin", random_bytes(45000, 6), STORED),
                ("zlast.txt", b"the last entry\n", DEFLATED)]
HUGE = BIG + [("more/m4.bin", random_bytes(60000, 7), STORED)]
SECRET = [("s1.bin", random_bytes(7000, 8), STORED), ("s2.txt", words(20000, 9), DEFLATED)]
PASSWORD = "secret"


def write_zip(path, entries):
    with zipfile.ZipFile(path, "w") as z:
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 8))
            info.compress_type = method
            info.external_attr = (0o40755 << 16 | 0x10) if name.endswith("/") else (0o644 << 16)
            z.writestr(info, data)
    return path


def write_encrypted_zip(path, entries, password):
    """Info-ZIP's zip with traditional encryption, one entry at a time."""
    folder = path + ".src"
    os.makedirs(folder)
    for name, data, method in entries:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        os.utime(os.path.join(folder, name), (1614834368, 1614834368))  # 2021-03-04 05:06:08 UTC
        level = ["-0"] if method == STORED else ["-6"]
        subprocess.run(["zip", "-q", "-X", *level, "-P", password, path, name], cwd=folder, check=True, timeout=60,
                       env={**os.environ, "TZ": "UTC"})
    return path


def unzip_reference(archive, folder, password=None):
    """What Info-ZIP's unzip makes of the unsplit archive."""
    os.makedirs(folder)
    secret = ["-P", password] if password else []
    subprocess.run(["unzip", "-q", *secret, archive, "-d", folder], check=True, timeout=60,
                   env={**os.environ, "TZ": "UTC"})
    return folder


def tree(root):
    """{relative name: (bytes, mtime)} for files, {name/: None} for folders."""
    found = {}
    for base, dirs, files in os.walk(root):
        rel = os.path.relpath(base, root)
        for name in dirs:
            found[os.path.normpath(os.path.join(rel, name)) + "/"] = None
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                found[os.path.normpath(os.path.join(rel, name))] = (f.read(), int(os.stat(path).st_mtime))
    return found


def expect_same_tree(reference, out, kept=None):
    """The same names, bytes and times; kept: a file left as it was."""
    want, got = tree(reference), tree(out)
    h.expect(sorted(got), sorted(want), "names unzipped")
    for name, value in want.items():
        if value is not None and name != kept:
            h.expect(got[name][0] == value[0], True, "content of " + name)
            h.expect(got[name][1], value[1], "time of " + name)


# ---------------------------------------------------------------- sets of disks

def records(archive):
    """{name: (local header offset, data start, data end)} and the offset of
    the first central-directory header, read from the local headers."""
    entries, at = {}, 0
    while archive[at:at + 4] == LOCAL:
        flags, _, _, _, _, size, _, name_len, extra_len = struct.unpack_from("<HHHHIIIHH", archive, at + 6)
        name = archive[at + 30:at + 30 + name_len].decode()
        start = at + 30 + name_len + extra_len
        entries[name] = (at, start, start + size)
        at = start + size + (16 if flags & 8 else 0)
    if archive[at:at + 4] != CENTRAL:
        raise h.Failure("no central directory behind the local headers at 0x%x" % at)
    return entries, at


class DiskSet:
    """The folders disk1..N of a set, each with its label. exe:
    FlagFirstDiskExe, every disk holds SETUP.EXE (else SETUP.ZIP, and disk 1
    SETUP.EXE besides)."""

    def __init__(self, folder, count, exe):
        self.folder, self.exe = folder, exe
        self.disks = [os.path.join(folder, "disk%d" % n) for n in range(1, count + 1)]

    def disk(self, n):
        return self.disks[n - 1]

    def __len__(self):
        return len(self.disks)

    def copy(self, folder, n, label=None):
        """A copy of disk n as another disk: its files, another label (None: none)."""
        target = os.path.join(self.folder, "%s-%s" % (folder, "".join(c if c.isalnum() else "_" for c in str(label))))
        if not os.path.exists(target):
            shutil.copytree(self.disk(n), target, ignore=shutil.ignore_patterns(".windows-label"))
            if label is not None:
                write_label(target, label)
        return target


def write_label(folder, label):
    with open(os.path.join(folder, ".windows-label"), "w") as f:
        f.write(label)


def build_set(cfg, folder, source, exe, span):
    """mksfx's own set of the archive."""
    os.makedirs(folder)
    options = ["--span", span, "--span-dir", os.path.join(folder, "disks")] + (["--first-disk-exe"] if exe else [])
    h.build_sfx(cfg, source, os.path.join(folder, "SETUP.EXE"), *options)
    count = len([n for n in os.listdir(os.path.join(folder, "disks")) if n.startswith("disk")])
    return DiskSet(os.path.join(folder, "disks"), count, exe)


def joined(disks):
    """The archive that a set's pieces make, and disk 1's self-extractor."""
    name = "SETUP.EXE" if disks.exe else "SETUP.ZIP"
    pieces = []
    for d in disks.disks:
        with open(os.path.join(d, name), "rb") as f:
            pieces.append(f.read())
    with open(os.path.join(disks.disk(1), "SETUP.EXE"), "rb") as f:
        first = f.read()
    if disks.exe:
        offset = h.StubFile(os.path.join(disks.disk(1), "SETUP.EXE")).field(h.REC_ARCHIVE_OFFSET)
        return first[offset:] + b"".join(pieces[1:]), first[:offset], len(first) - offset
    return b"".join(pieces), first, 0


def cut_set(base, folder, cuts):
    """The archive of a mksfx set cut again at the given offsets (each a
    function of the archive's records). With .EXE disks disk 1 stays as
    mksfx made it."""
    archive, first, fixed = joined(base)
    entries, central = records(archive)
    at = [cut(entries, central) for cut in cuts]
    if fixed:
        at = [fixed] + at
    if at != sorted(set(at)) or at[0] <= 0 or at[-1] >= len(archive):
        raise h.Failure("cuts out of order or outside the archive: %s (archive %d bytes, disk 1 holds %d)"
                        % (at, len(archive), fixed))
    bounds = [0] + at + [len(archive)]
    disks = DiskSet(folder, len(bounds) - 1, base.exe)
    for n, d in enumerate(disks.disks, 1):
        os.makedirs(d)
        write_label(d, "PKBACK# %03d" % n)
        piece = archive[bounds[n - 1]:bounds[n]]
        if base.exe:
            piece = (first if n == 1 else b"") + piece
        else:
            if n == 1:
                with open(os.path.join(d, "SETUP.EXE"), "wb") as f:
                    f.write(first)
        with open(os.path.join(d, "SETUP.EXE" if base.exe else "SETUP.ZIP"), "wb") as f:
            f.write(piece)
    return disks


# Cut points, by what they fall on.
def at_record(name):
    return lambda entries, central: entries[name][0]


def after_signature(name):
    return lambda entries, central: entries[name][0] + 4


def into_data(name, offset):
    def cut(entries, central):
        _, start, end = entries[name]
        if not start < start + offset < end:
            raise h.Failure("%s holds %d bytes of data, no cut at %d" % (name, end - start, offset))
        return start + offset
    return cut


def at_central(entries, central):
    return central


def emptied(n):
    """Leaves disk n's file empty, its label in place."""
    def change(disks):
        name = "SETUP.EXE" if disks.exe else "SETUP.ZIP"
        open(os.path.join(disks.disk(n), name), "wb").close()
    return change


# ---------------------------------------------------------------- the user

class Scene:
    def __init__(self, cfg, d, disks, out, reference):
        self.cfg, self.d, self.disks, self.out, self.reference = cfg, d, disks, out, reference
        self.mapped = False

    def insert(self, folder):
        self.d.step("define-drive a %s" % h.q(folder))
        self.mapped = True

    def eject(self):
        self.d.step("undefine-drive a")
        self.mapped = False

    def insert_disk(self, n):
        self.insert(self.disks.disk(n))

    def start(self, unattended=True, name="SETUP.EXE"):
        tail = " -auto %s" % h.windows_path(self.out) if unattended else ""
        self.d.step("start A:\\%s%s" % (name, tail))

    def start_attended(self):
        self.start(unattended=False)
        self.d.step("wait-dialog")
        self.d.step("set-text 106 %s" % h.q(h.windows_path(self.out)))
        self.d.step("command 1")

    def box(self, text, icon="none", buttons=None, owned=True):
        box = self.d.step("wait-box")
        h.expect(box["text"], text, "box text")
        h.expect(box["icon"], icon, "box icon")
        h.expect(box["caption"], h.PRODUCT_CAPTION, "box caption")
        if buttons is not None:
            h.expect([b["id"] for b in box["buttons"]], buttons, "box buttons")
        h.expect(box["owned"], owned, "box owner")
        return box

    def prompt(self, n, owned=True):
        """Message 1 for disk n: OK and Cancel, no icon."""
        return self.box(INSERT % n, "none", [IDOK, IDCANCEL], owned)

    def missing(self, n, owned=True):
        """Message 4 for disk n: Abort, Retry, Ignore, the question icon."""
        return self.box(MISSING % n, "question", [IDABORT, IDRETRY, IDIGNORE], owned)

    def swap(self, n):
        """At message 1 for disk n: disk n in, OK."""
        self.prompt(n)
        self.insert_disk(n)
        self.d.step("press %d" % IDOK)

    def swap_rest(self, first=2):
        for n in range(first, len(self.disks) + 1):
            self.swap(n)

    def finished(self):
        """An unattended run closes by itself; the files are unzip's."""
        h.expect(self.d.step("wait-exit")["exit"], 0, "exit code")
        expect_same_tree(self.reference, self.out)

    def watch_status(self):
        """Hooks the status line of the running stub (its dialog must exist)."""
        log = self.cfg.spy_dll + ".log"
        if os.path.exists(log):
            os.remove(log)
        self.d.step("hook %s StatusHook" % h.q(h.windows_path(self.cfg.spy_dll)))

    def status_texts(self):
        """The texts the status line was given since watch_status, once the
        process has ended (the hook writes from inside it)."""
        h.expect(self.d.step("alive")["alive"], False, "the stub still running when its status texts are read")
        with open(self.cfg.spy_dll + ".log", "rb") as f:
            return f.read().decode("latin-1").split("\n")[:-1]

    def written(self):
        return sorted(name for name, value in tree(self.out).items() if value is not None) \
            if os.path.isdir(self.out) else []


# ---------------------------------------------------------------- plays

def full_run(s):
    """Each disk inserted when asked for, in order; unattended."""
    s.start()
    s.swap_rest()
    s.finished()


def full_run_attended(s):
    """Unzip clicked: the meter is up from the start (it is there at the
    first prompt), and the count is in the status line after the run."""
    s.start_attended()
    s.prompt(2)
    s.d.step("wait-dialog %s" % MAIN_TITLE)
    h.expect(s.d.step("visible 201")["visible"], True, "meter visible at the first prompt")
    h.expect(s.d.step("visible 109")["visible"], False, "status line visible at the first prompt")
    s.insert_disk(2)
    s.d.step("wait-box")
    s.d.step("press %d" % IDOK)
    s.swap_rest(3)
    count = len([name for name in tree(s.reference) if not name.endswith("/")])
    s.box(UNZIPPED % count)
    s.d.step("press %d" % IDOK)
    s.d.step("wait-dialog %s" % MAIN_TITLE)
    h.expect(s.d.step("text 109")["text"], UNZIPPED % count, "status line after the run")
    s.d.step("command %d" % IDCANCEL)
    s.finished()


def wrong_disk(s):
    """Disk 3 in the drive when disk 2 is asked for: message 1 once more."""
    s.start()
    s.prompt(2)
    s.insert_disk(3)
    s.d.step("press %d" % IDOK)
    s.swap(2)
    s.swap_rest(3)
    s.finished()


def unchanged_disk(s):
    """OK without changing the disk: disk 1 is still in, asked again."""
    s.start()
    s.prompt(2)
    s.d.step("press %d" % IDOK)
    s.swap(2)
    s.swap_rest(3)
    s.finished()


def no_label_retry(s):
    """A disk without a label, then Retry with the right one in: message 4,
    and no message 1 after it."""
    s.start()
    s.prompt(2)
    s.insert(s.disks.copy("nolabel2", 2))
    s.d.step("press %d" % IDOK)
    s.missing(2)
    s.insert_disk(2)
    s.d.step("press %d" % IDRETRY)
    s.swap_rest(3)
    s.finished()


def empty_drive_retry(s):
    """No disk at all (the drive undefined): message 4; Retry once it is in."""
    s.start()
    s.prompt(2)
    s.eject()
    s.d.step("press %d" % IDOK)
    s.missing(2)
    h.expect(s.d.step("drive-info a")["label"], None, "label of the empty drive")
    s.insert_disk(2)
    s.d.step("press %d" % IDRETRY)
    s.swap_rest(3)
    s.finished()


def bad_label_retry(label):
    """A label that is not a disk label counts as none: message 4."""
    def play(s):
        s.start()
        s.prompt(2)
        s.insert(s.disks.copy("badlabel2", 2, label))
        s.d.step("press %d" % IDOK)
        s.missing(2)
        s.insert_disk(2)
        s.d.step("press %d" % IDRETRY)
        s.swap_rest(3)
        s.finished()
    return play


def other_spellings(s):
    """PKBACK#.2 and PKBACK#x 3A are the labels of disks 2 and 3."""
    s.start()
    s.prompt(2)
    s.insert(s.disks.copy("dot2", 2, "PKBACK#.2"))
    s.d.step("press %d" % IDOK)
    s.prompt(3)
    s.insert(s.disks.copy("x3a", 3, "PKBACK#x 3A"))
    s.d.step("press %d" % IDOK)
    s.swap_rest(4)
    s.finished()


def ignore(s):
    """An unlabelled disk taken as disk 2 with Ignore; disk 3 is then asked
    for with message 4 (the drive still has no label)."""
    s.start()
    s.prompt(2)
    s.insert(s.disks.copy("nolabel2", 2))
    s.d.step("press %d" % IDOK)
    s.missing(2)
    s.d.step("press %d" % IDIGNORE)
    s.missing(3)
    s.insert_disk(3)
    s.d.step("press %d" % IDRETRY)
    s.swap_rest(4)
    s.finished()


def startup_abort(s):
    """Disk 1 without a label: message 4 before any dialog, with no owner;
    Abort ends the process with exit code 1 (the user gave up)."""
    s.insert(s.disks.copy("nolabel1", 1))
    s.start()
    s.missing(1, owned=False)
    dialogs = [w for w in s.d.step("windows")["windows"] if w["class"] == "#32770" and not w["box"]]
    h.expect(dialogs, [], "dialogs besides the box")
    s.d.step("press %d" % IDABORT)
    h.expect(s.d.step("wait-exit")["exit"], 1, "exit code")
    h.expect(s.written(), [], "files written")


def disk2_at_start(s):
    """Disk 2 in the drive by the time start-up reads the label, SETUP.EXE
    having been started from disk 1: a copy of disk 2 with disk 1's
    SETUP.EXE on it stands for that."""
    folder = s.disks.copy("running", 2, "PKBACK# 002")
    shutil.copyfile(os.path.join(s.disks.disk(1), "SETUP.EXE"), os.path.join(folder, "SETUP.EXE"))
    s.insert(folder)


def startup_cancel(s):
    """Disk 2 in at start: message 1 for disk 1, before any dialog; Cancel
    ends the process with exit code 1 (the user gave up)."""
    disk2_at_start(s)
    s.start()
    s.prompt(1, owned=False)
    s.d.step("press %d" % IDCANCEL)
    h.expect(s.d.step("wait-exit")["exit"], 1, "exit code")
    h.expect(s.written(), [], "files written")


def startup_wrong_then_right(s):
    """Disk 2 in at start, disk 1 after message 1: asked once (the second
    request, before the header block, finds disk 1), then the run."""
    disk2_at_start(s)
    s.start()
    s.prompt(1, owned=False)
    s.insert_disk(1)
    s.d.step("press %d" % IDOK)
    s.swap_rest()
    s.finished()


def startup_ignore(s):
    """Disk 1 without a label, Ignore at each message 4: start-up asks while
    opening the container and before the header block, the run once more;
    disk 2 is then asked for with message 4."""
    s.insert(s.disks.copy("nolabel1", 1))
    s.start()
    s.missing(1, owned=False)
    s.d.step("press %d" % IDIGNORE)
    s.missing(1, owned=False)
    s.d.step("press %d" % IDIGNORE)
    s.missing(1)
    s.d.step("press %d" % IDIGNORE)
    s.missing(2)
    s.insert_disk(2)
    s.d.step("press %d" % IDRETRY)
    s.swap_rest(3)
    s.finished()


def gives_up(button, files):
    """Cancel at message 1, or Abort at message 4, for disk 2 during an
    attended run: "Unzip Aborted" on the status line, the dialog ends, what
    disk 1 held is written (files) and nothing after it."""
    def play(s):
        s.start_attended()
        s.prompt(2)
        s.watch_status()
        if button == IDABORT:
            s.eject()
            s.d.step("wait-box")
            s.d.step("press %d" % IDOK)
            s.missing(2)
        s.d.step("press %d" % button)
        h.expect(s.d.step("wait-exit")["exit"], 1, "exit code (the user gave up)")
        h.expect(s.status_texts(), ["", ABORTED], "status line texts")
        h.expect(s.written(), files, "files written")
    return play


def ignore_without_file(s):
    """Ignore with a disk that holds no file of the set: the header-corrupt
    message inside the run, which then ends: "Unzip Aborted"."""
    s.start_attended()
    s.prompt(2)
    s.watch_status()
    blank = os.path.join(s.disks.folder, "blank")
    os.makedirs(blank, exist_ok=True)
    s.insert(blank)
    s.d.step("press %d" % IDOK)
    s.missing(2)
    s.d.step("press %d" % IDIGNORE)
    s.box(HEADER_CORRUPT, "error", [IDOK])
    s.d.step("press %d" % IDOK)
    h.expect(s.d.step("wait-exit")["exit"], 2, "exit code (an incomplete set)")
    h.expect(s.status_texts(), ["", ABORTED], "status line texts")


def damaged(name, prompts):
    """A set with an empty disk while data is still owed: each disk is asked
    for once, then the entry fails its CRC check; no endless asking."""
    def play(s):
        s.start()
        for n in prompts:
            s.swap(n)
        box = s.d.step("wait-box")
        h.expect(box["text"].startswith(BAD_CRC % (h.windows_path(s.out) + "\\" + name.replace("/", "\\"))), True,
                 "CRC message: %r" % box["text"])
        h.expect(box["icon"], "error", "box icon")
        s.d.step("press %d" % IDOK)
        h.expect(s.d.step("wait-exit")["exit"], 3, "exit code (an extraction error)")
    return play


def no_extension(s):
    """Run as A:\\SETUP, a name without '.': the disks' files are SETUP.EXE
    (start-up) and SETUP.ZIP (the run), the extension appended."""
    shutil.copyfile(os.path.join(s.disks.disk(1), "SETUP.EXE"), os.path.join(s.disks.disk(1), "SETUP"))
    try:
        s.start(name="SETUP")
        s.swap_rest()
        s.finished()
    finally:
        os.remove(os.path.join(s.disks.disk(1), "SETUP"))


def no_extension_alone(s):
    """A:\\SETUP without SETUP.EXE beside it: start-up finds no disk file."""
    os.rename(os.path.join(s.disks.disk(1), "SETUP.EXE"), os.path.join(s.disks.disk(1), "SETUP"))
    try:
        s.start(name="SETUP")
        s.box(HEADER_CORRUPT, "error", [IDOK], owned=False)
        s.d.step("press %d" % IDOK)
        h.expect(s.d.step("wait-exit")["exit"], 2, "exit code (an incomplete set)")
    finally:
        os.rename(os.path.join(s.disks.disk(1), "SETUP"), os.path.join(s.disks.disk(1), "SETUP.EXE"))


def declined(name, before, after):
    """No at the overwrite question for an entry whose data goes on on the
    next disk(s): its data is passed over there too, the file keeps its old
    content, and every entry after it is unzipped."""
    def play(s):
        path = os.path.join(s.out, *name.split("/"))
        os.makedirs(os.path.dirname(path))
        with open(path, "wb") as f:
            f.write(b"old\n")
        s.start()
        for n in before:
            s.swap(n)
        s.box("File %s already exists.  Overwrite file?" % (h.windows_path(s.out) + "\\" + name.replace("/", "\\")),
              "none", [6, 7, IDCANCEL])
        s.d.step("press 7")
        for n in after:
            s.swap(n)
        h.expect(s.d.step("wait-exit")["exit"], 1, "exit code (a file kept: not every entry written)")
        with open(path, "rb") as f:
            h.expect(f.read(), b"old\n", "content of the declined " + name)
        expect_same_tree(s.reference, s.out, kept=name)
    return play


def encrypted(s):
    """Encrypted entries cut inside their data: the password once, then the
    decryption goes on across the disks."""
    s.start()
    s.d.step("wait-dialog Password")
    s.d.step("set-text 402 %s" % PASSWORD)
    s.d.step("command %d" % IDOK)
    s.swap_rest()
    s.finished()


def own_name(name):
    """Every disk's file renamed after a self-extractor whose name is beyond
    ASCII: the stub finds the next disk's file by its own name."""
    def change(disks):
        for d in disks.disks:
            for extension in ("EXE", "ZIP"):
                old = os.path.join(d, "SETUP." + extension)
                if os.path.exists(old):
                    os.rename(old, os.path.join(d, name + "." + extension))
    return change


def named_run(name):
    def play(s):
        s.start(name=name + ".EXE")
        s.swap_rest()
        s.finished()
    return play


# ---------------------------------------------------------------- the table

class Case:
    """disks: a set made by mksfx, of that many disks. cuts: the archive cut
    here instead, after a first disk that holds little of it; change: what
    is done to such a set before the run."""

    def __init__(self, name, source, exe, play, disks=None, cuts=None, change=None):
        self.name, self.source, self.exe, self.play = name, source, exe, play
        self.disks, self.cuts, self.change = disks, cuts, change


ZIP, EXE = False, True
R1, WORDS, LAST = "data/r1.bin", "data/words.txt", "last.bin"
S1, S2 = "s1.bin", "s2.txt"
ENCRYPTION_HEADER = 12  # stored before an encrypted entry's data; chunks count behind it


def both(change_a, change_b):
    return lambda disks: (change_a(disks), change_b(disks))


CASES = [
    # name                                                      archive exe  play, set
    Case("mksfx set, 2 .ZIP disks",                              MEDIUM, ZIP, full_run, disks=2),
    Case("mksfx set, 2 .EXE disks",                              MEDIUM, EXE, full_run, disks=2),
    Case("mksfx set, 3 .ZIP disks",                              BIG,    ZIP, full_run, disks=3),
    Case("mksfx set, 3 .EXE disks",                              BIG,    EXE, full_run, disks=3),
    Case("mksfx set, 4 .ZIP disks, Unzip clicked: meter, count", HUGE,   ZIP, full_run_attended, disks=4),
    Case("mksfx set, 4 .EXE disks",                              HUGE,   EXE, full_run, disks=4),
    # cut here
    Case("disk 1 ends at a record",                              SMALL,  ZIP, full_run, cuts=[at_record(R1)]),
    Case("disk 1 ends between a signature and its header",       SMALL,  ZIP, full_run, cuts=[after_signature(R1)]),
    Case("disk 1 ends at a chunk boundary of stored data",       SMALL,  ZIP, full_run, cuts=[into_data(R1, CHUNK)]),
    Case("disk 1 ends 100 bytes into a stored chunk",            SMALL,  ZIP, full_run, cuts=[into_data(R1, CHUNK + 100)]),
    Case("disk 1 ends at a chunk boundary of deflated data",     SMALL,  ZIP, full_run, cuts=[into_data(WORDS, CHUNK)]),
    Case("disk 1 ends 100 bytes into deflated data",             SMALL,  ZIP, full_run, cuts=[into_data(WORDS, 100)]),
    Case("last disk holds only the central directory",           SMALL,  ZIP, full_run, cuts=[at_central]),
    Case("disk 2 holds 100 bytes from inside a chunk",           SMALL,  ZIP, full_run,
         cuts=[into_data(R1, 100), into_data(R1, 200)]),
    Case("4 .ZIP disks: record, chunk boundary, 100 into chunk", SMALL,  ZIP, full_run,
         cuts=[at_record(WORDS), into_data(WORDS, 2 * CHUNK), into_data(LAST, CHUNK + 100)]),
    Case(".EXE disks: chunk boundary, then 100 into a chunk",    SMALL,  EXE, full_run,
         cuts=[into_data(R1, 2 * CHUNK), into_data(WORDS, CHUNK + 100)]),
    Case(".EXE disks: a record, then a signature's end",         SMALL,  EXE, full_run,
         cuts=[at_record(WORDS), after_signature(LAST)]),
    Case(".EXE disks: 100 into deflated, then the central dir",  SMALL,  EXE, full_run,
         cuts=[into_data(WORDS, 3 * CHUNK + 100), at_central]),
    Case("encrypted entries cut inside their data",             SECRET, ZIP, encrypted,
         cuts=[into_data(S1, ENCRYPTION_HEADER + CHUNK + 100), into_data(S2, ENCRYPTION_HEADER + CHUNK)]),
    # the user at the prompts
    Case("setup-ü.EXE finds setup-ü.ZIP on the next disk",       SMALL,  ZIP, named_run("setup-ü"),
         cuts=[at_record(R1)], change=own_name("setup-ü")),
    Case("setup-ü.EXE on every disk",                            SMALL,  EXE, named_run("setup-ü"),
         cuts=[into_data(R1, CHUNK)], change=own_name("setup-ü")),
    Case("wrong disk, then the right one",                       BIG,    ZIP, wrong_disk, disks=3),
    Case("OK with disk 1 still in",                              BIG,    EXE, unchanged_disk, disks=3),
    Case("no label, then Retry",                                 BIG,    ZIP, no_label_retry, disks=3),
    Case("no disk in the drive, then Retry",                     BIG,    EXE, empty_drive_retry, disks=3),
    Case("lower-case label is no disk label",                    BIG,    ZIP, bad_label_retry("pkback# 002"), disks=3),
    Case("PKBACK#2 without a blank is no disk label",            BIG,    EXE, bad_label_retry("PKBACK#2"), disks=3),
    Case("labels PKBACK#.2 and PKBACK#x 3A",                     SMALL,  ZIP, other_spellings,
         cuts=[into_data(R1, CHUNK), into_data(WORDS, CHUNK)]),
    Case("Ignore takes an unlabelled disk as disk 2",            SMALL,  ZIP, ignore,
         cuts=[into_data(R1, CHUNK + 100), at_record(LAST)]),
    Case("Ignore with no file on the disk: header corrupt",      BIG,    EXE, ignore_without_file, disks=3),
    Case("start-up: no label, Abort",                            BIG,    ZIP, startup_abort, disks=3),
    Case("start-up: disk 2 in, Cancel",                          BIG,    EXE, startup_cancel, disks=3),
    Case("start-up: disk 2 in, then disk 1",                     BIG,    ZIP, startup_wrong_then_right, disks=3),
    Case("start-up: no label, Ignore each time",                 BIG,    EXE, startup_ignore, disks=3),
    Case("Cancel at disk 2 during a run",                        SMALL,  ZIP, gives_up(IDCANCEL, ["readme.txt"]),
         cuts=[at_record(R1)]),
    Case("Abort at disk 2 during a run",                         SMALL,  EXE, gives_up(IDABORT, [R1, "readme.txt"]),
         cuts=[into_data(R1, 2 * CHUNK)]),
    # damaged sets, names without an extension
    Case("empty disk in stored data: CRC message",               SMALL,  ZIP, damaged(R1, [2]),
         cuts=[into_data(R1, CHUNK), into_data(R1, 2 * CHUNK)], change=emptied(2)),
    Case("empty disks in deflated data: each asked once, CRC",   SMALL,  EXE, damaged(WORDS, [2, 3, 4]),
         cuts=[into_data(WORDS, CHUNK), into_data(WORDS, 2 * CHUNK), into_data(WORDS, 3 * CHUNK)],
         change=both(emptied(3), emptied(4))),
    Case("No to overwriting an entry that goes on on disk 2",    SMALL,  ZIP, declined(R1, [], [2]),
         cuts=[into_data(R1, CHUNK + 101)]),
    Case("No to overwriting an entry over three disks",          SMALL,  EXE, declined(WORDS, [2], [3, 4]),
         cuts=[into_data(WORDS, 100), into_data(WORDS, CHUNK + 100)]),
    Case("run as A:\\SETUP: extensions appended",                 MEDIUM, ZIP, no_extension, disks=2),
    Case("A:\\SETUP alone: no SETUP.EXE for start-up",           MEDIUM, ZIP, no_extension_alone, disks=2),
]


def disk_size(archive_size, first, count):
    """A --span size that makes `count` disks: disk 1 holds the self-extractor
    (first bytes) and a piece of the archive, every other disk up to the size,
    and the last one about half of it, far from a cut that would add or drop
    a disk."""
    piece = (archive_size - (count - 1.5) * first) / (count - 0.5)
    if piece < 4096:
        raise h.Failure("an archive of %d bytes is too small for %d disks behind a %d-byte stub"
                        % (archive_size, count, first))
    return str(int(first + piece))


def main():
    cfg = h.Config()
    cfg.require("stub", "driver", "mksfx")
    h.Display.ensure()
    cfg.spy_dll = h.status_spy_dll(cfg)
    prefix = h.Prefix(cfg)
    archives, sets = {}, {}

    def archive(entries):
        key = id(entries)
        if key not in archives:
            n = len(archives)
            path = cfg.path("archive%d.zip" % n)
            password = PASSWORD if entries is SECRET else None
            if password:
                write_encrypted_zip(path, entries, password)
            else:
                write_zip(path, entries)
            archives[key] = (path, unzip_reference(path, cfg.path("reference%d" % n), password))
        return archives[key]

    # The self-extractor's own bytes before its archive, as a disk holds them.
    plain = h.build_sfx(cfg, archive(SMALL)[0], cfg.path("plain.exe"))
    first = -(-h.StubFile(plain).field(h.REC_ARCHIVE_OFFSET) // 512) * 512

    def mksfx_set(case):
        source = archive(case.source)[0]
        # A set to cut again starts with a disk 1 that holds under 1 KiB of
        # the archive, so that the cuts of the row come after it.
        count = case.disks if case.cuts is None else 0
        key = (id(case.source), case.exe, count)
        if key not in sets:
            size = disk_size(os.path.getsize(source), first, count) if count else str(first + 1024)
            sets[key] = build_set(cfg, cfg.path("set%02d" % len(sets)), source, case.exe, size)
            if count and len(sets[key]) != count:
                raise h.Failure("mksfx made %d disks, not %d (--span %s)" % (len(sets[key]), count, size))
        return sets[key]

    numbers = {}

    def run_case(case):
        numbers[case.name] = n = len(numbers) + 1
        disks = mksfx_set(case)
        if case.cuts is not None:
            disks = cut_set(disks, cfg.path("cut%02d" % n), case.cuts)
        if case.change is not None:
            case.change(disks)
        with prefix.driver() as d:
            s = Scene(cfg, d, disks, cfg.path("out%02d" % n), archive(case.source)[1])
            s.insert_disk(1)
            try:
                case.play(s)
            finally:
                if s.mapped and not d.ended:
                    d.step("undefine-drive a")

    status = h.run_table("spanned sets on drive A:", CASES, run_case, cfg)
    prefix.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
