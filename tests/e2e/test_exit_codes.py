#!/usr/bin/env python3
"""The process's exit code under Wine, one row per way a self-extractor can
end, read through GetExitCodeProcess of the real process:

  0  every entry written; -info; the dialog closed without a run
  1  the user declined or cancelled
  2  a damaged or incomplete self-extractor
  3  an extraction error
  4  a start-up refusal (Windows version)

Each row builds a self-extractor with mksfx from archives made by Info-ZIP
zip, may damage it, starts it (mostly unattended, as a script would), answers
the boxes it expects, and checks the exit code and the files on the Linux
side: the finished ones intact, nothing outside the folder."""

import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

HEADER_CORRUPT = "Vorlix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."
DAMAGED = "Zip file is damaged, truncated, or has been changed since it was created."
NEEDS_WINDOWS = "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"
UNZIPPED = "%d file(s) unzipped successfully"
OVERWRITE = "File %s already exists.  Overwrite file?"
BAD_CRC = "ZIP damaged: file %s: Bad CRC"
READ_ERROR = "Error reading %s.  Possible cause: bad disk or file transfer error. <2>"
UNSAFE = 'Zip contains an unsafe file name: "%s"'
TOO_LONG = "The unzip folder and the file name %s together are too long for Windows."
UNSUPPORTED = "Unsupported compression method"
WRONG_PASSWORD = "Incorrect password specified"
NO_FOLDER = "No folder specified."

LOCAL_SIGNATURE = b"PK\x03\x04"


# ---------------------------------------------------------------- archives

def zip_folder(path, files, *options):
    """Info-ZIP zip over a folder of files {name: bytes}, in name order."""
    src = path + ".src"
    for name, data in files.items():
        full = os.path.join(src, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    subprocess.run(["zip", "-q", "-X", *options, path, *sorted(files)], cwd=src, check=True, timeout=60)
    return path


def zip_ppmd(path, files):
    """7-Zip with PPMd (method 98): mksfx keeps it only when told to."""
    src = path + ".src"
    os.makedirs(src)
    for name, data in files.items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    seven = shutil.which("7zz") or shutil.which("7z")
    subprocess.run([seven, "a", "-tzip", "-mm=PPMd", path, *sorted(files)], cwd=src, check=True, timeout=60,
                   stdout=subprocess.DEVNULL)
    return path


FILES = {"a.txt": b"alpha\n" * 200, "b.bin": bytes(range(256)) * 64, "c.txt": b"the last one\n"}


def local_headers(f):
    """[(offset, name)] of the local headers from ArchiveOffset on."""
    at = f.field(h.REC_ARCHIVE_OFFSET)
    found = []
    while bytes(f.data[at:at + 4]) == LOCAL_SIGNATURE:
        flags, size, name_len, extra_len = f.u16(at + 6), f.u32(at + 18), f.u16(at + 26), f.u16(at + 28)
        found.append((at, bytes(f.data[at + 30:at + 30 + name_len]).decode("latin-1")))
        at += 30 + name_len + extra_len + size + (16 if flags & 8 else 0)
    return found


def header_of(f, name):
    for at, n in local_headers(f):
        if n == name:
            return at
    raise h.Failure("no local header for %s" % name)


# ---------------------------------------------------------------- damage

def nothing(f):
    pass


def flip_data(name):
    """Flips the first stored byte of the entry: its CRC then fails."""
    def damage(f):
        at = header_of(f, name)
        f.flip(at + 30 + f.u16(at + 26) + f.u16(at + 28))
    return damage


def oversize(name):
    """Makes the entry's compressed size reach past the end of the file, as
    a file cut short would: the data read comes up short."""
    def damage(f):
        at = header_of(f, name)
        f.put_u32(at + 18, len(f.data))
    return damage


def record(field, change):
    def damage(f):
        f.patch_record(field, struct.pack("<I" if field != h.REC_COMPLETE_MARK else "<H", change(f)))
    return damage


def flip_header_block(f):
    f.flip(f.field(h.REC_HEADER_OFFSET) + 1)


# ---------------------------------------------------------------- scenes

class Scene:
    def __init__(self, cfg, prefix, d, exe, out):
        self.cfg, self.prefix, self.d, self.exe, self.out = cfg, prefix, d, exe, out

    def start(self, tail=""):
        self.d.step("start %s%s" % (h.q(h.windows_path(self.exe)), tail))

    def auto(self):
        self.start(" -auto %s" % h.q(h.windows_path(self.out)))

    def box(self, starts, press=1):
        box = self.d.step("wait-box 60000")
        if not box["text"].startswith(starts):
            raise h.Failure("box text: expected %r..., got %r" % (starts, box["text"]))
        self.d.step("press %d" % press)
        return box

    def main_dialog(self):
        self.d.step("wait-dialog")
        self.d.step("set-text 106 %s" % h.q(h.windows_path(self.out)))

    def existing(self, name, data=b"old\n"):
        os.makedirs(self.out, exist_ok=True)
        with open(os.path.join(self.out, name), "wb") as f:
            f.write(data)


def auto_then(*boxes):
    """-auto into the case's folder; each box answered in turn (text start,
    button)."""
    def play(s):
        s.auto()
        for starts, press in boxes:
            s.box(starts(s) if callable(starts) else starts, press)
    return play


def start_then(tail, *boxes):
    def play(s):
        s.start(tail)
        for starts, press in boxes:
            s.box(starts, press)
    return play


def closed_without_run(s):
    s.start()
    s.main_dialog()
    s.d.step("command 2")


def kept_at_no(s):
    s.existing("b.bin")
    s.auto()
    s.box(OVERWRITE % (h.windows_path(s.out) + "\\b.bin"), 7)


def cancelled_at_overwrite(s):
    s.existing("b.bin")
    s.auto()
    s.box(OVERWRITE % (h.windows_path(s.out) + "\\b.bin"), 2)


def password_cancelled(s):
    """Attended: Cancel at the password dialog, then Close."""
    s.start()
    s.main_dialog()
    s.d.step("command 1")
    s.d.step("wait-dialog Password")
    s.d.step("command 2")
    s.d.step("wait-gone")
    s.d.step("wait-dialog setup.exe")
    s.d.step("command 2")


def wrong_password(s):
    s.auto()
    s.d.step("wait-dialog Password")
    s.d.step("set-text 402 wrong")
    s.d.step("command 1")
    s.box(WRONG_PASSWORD)


def folder_refused_then_close(s):
    """An empty folder refused (message 17), then Close: that failure's code."""
    s.start()
    s.d.step("wait-dialog")
    s.d.step("set-text 106 \"\"")
    s.d.step("command 1")
    s.box(NO_FOLDER)
    s.d.step("wait-dialog setup.exe")
    s.d.step("command 2")


def refused_then_success(s):
    """A refused folder, then a run that writes everything: the last Unzip
    command decides, so the exit code is 0."""
    s.start()
    s.d.step("wait-dialog")
    s.d.step("set-text 106 \"\"")
    s.d.step("command 1")
    s.box(NO_FOLDER)
    s.main_dialog()
    s.d.step("command 1")
    s.box(UNZIPPED % 3)
    s.d.step("wait-dialog setup.exe")
    s.d.step("command 2")


def windows_version(version):
    def setup(s):
        s.prefix.reg_add(r"HKCU\Software\Wine\AppDefaults\%s" % os.path.basename(s.exe), "Version", version)
    return setup


def long_folder(s):
    """-auto into a folder whose name leaves no room for the entry's name:
    a.txt fits, the long name after it does not."""
    # The folder's Windows name is 247 characters: folder, separator and
    # a.txt make 253, within the 263 of an output path; the long name's 292
    # are not.
    room = 247 - len(h.windows_path(s.out)) - 2
    deep = os.path.join(s.out, "x" * (room // 2), "y" * (room - room // 2))
    os.makedirs(deep)
    h.expect(len(h.windows_path(deep)), 247, "length of the folder's name")
    s.start(" -auto %s" % h.q(h.windows_path(deep)))
    s.box(TOO_LONG % LONG_NAME)
    s.target = deep


# ---------------------------------------------------------------- the table

class Case:
    def __init__(self, name, code, play, damage=nothing, build=(), zip_options=(), files=None, written=None,
                 setup=None, exe="setup.exe", maker=None):
        self.name, self.code, self.play, self.damage, self.build = name, code, play, damage, build
        self.zip_options, self.files, self.setup, self.exe = zip_options, files or FILES, setup, exe
        self.maker = maker  # None: Info-ZIP zip over a folder; else maker(path, files)
        # The files that must be on disk afterwards, intact: by default all of
        # them for a success and none of them otherwise.
        self.written = written if written is not None else (list(self.files) if code == 0 else [])


ALL = list(FILES)
UNSAFE_NAME = "up/../../escaped.txt"
UNSAFE_FILES = {"a.txt": b"first\n", UNSAFE_NAME: b"never written\n"}
LONG_NAME = "n" * 40 + ".txt"
LONG_FILES = {"a.txt": b"first\n", LONG_NAME: b"no room\n"}
METHOD_FILES = {"a.txt": b"first\n", "packed.txt": b"PPMd is here\n" * 100}

CASES = [
    # name                                               code  play                       damage / build
    Case("-auto, every entry written",                    0,   auto_then()),
    Case("the dialog closed without a run",               0,   closed_without_run, written=[]),
    Case("-info",                                         0,   start_then(" -info", ("Info for the exit codes", 1)),
         build=("--info", "Info for the exit codes"), written=[]),
    Case("a refused folder, then a whole run",            0,   refused_then_success),
    Case("initial message declined",                      1,   start_then("", ("Go on?", 7)),
         build=("--message", "Go on?", "--prompt", "yesno")),
    Case("-auto, overwrite No keeps a file",              1,   kept_at_no, written=["a.txt", "c.txt"]),
    Case("-auto, overwrite Cancel",                       1,   cancelled_at_overwrite, written=["a.txt"]),
    Case("password Cancel, then Close",                   1,   password_cancelled, zip_options=("-P", "pw")),
    Case("-auto, header block damaged",                   2,   auto_then((HEADER_CORRUPT, 1)), damage=flip_header_block),
    Case("-auto, stub CRC wrong",                         2,   auto_then((HEADER_CORRUPT, 1)),
         damage=lambda f: f.put_u32(f.record + h.REC_STUB_CRC, f.field(h.REC_STUB_CRC) ^ 1)),
    Case("-auto, entry point field wrong",                2,   auto_then((DAMAGED, 1)),
         damage=record(h.REC_ENTRY_POINT, lambda f: f.field(h.REC_ENTRY_POINT) + 1)),
    Case("-auto, end record not at EocdOffset",           2,   auto_then((DAMAGED, 1)),
         damage=record(h.REC_EOCD_OFFSET, lambda f: f.field(h.REC_EOCD_OFFSET) + 1)),
    Case("-auto, completion mark 0",                      2,   auto_then((INCOMPLETE, 1)),
         damage=record(h.REC_COMPLETE_MARK, lambda f: 0)),
    Case("-auto, bad CRC in the last entry",              3,   auto_then((lambda s: BAD_CRC % (h.windows_path(s.out) + "\\c.txt"), 1)),
         damage=flip_data("c.txt"), written=["a.txt", "b.bin"]),
    Case("-auto, the last entry's data runs off the end", 3,   auto_then((lambda s: READ_ERROR % h.windows_path(s.exe), 1)),
         damage=oversize("c.txt"), written=["a.txt", "b.bin"]),
    Case("-auto, an unsafe name",                         3,   auto_then((UNSAFE % UNSAFE_NAME, 1)), files=UNSAFE_FILES,
         build=("--allow-unsafe-names",), written=["a.txt"], maker=h.make_zip),
    Case("-auto, an unsupported method (PPMd)",           3,   auto_then((UNSUPPORTED, 1)), files=METHOD_FILES,
         maker=zip_ppmd, build=("--allow-methods",), written=["a.txt"]),
    Case("-auto, a name too long for the folder",         3,   long_folder, files=LONG_FILES, written=["a.txt"]),
    Case("-auto, a wrong password",                       3,   wrong_password, zip_options=("-P", "pw")),
    Case("a refused folder, then Close",                  3,   folder_refused_then_close),
    Case("Win32s: the Windows version refused",           4,   start_then("", (NEEDS_WINDOWS, 1)),
         setup=windows_version("win31"), exe="win31.exe"),
]


def tree(folder):
    found = {}
    for root, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(root, n)
            with open(p, "rb") as f:
                found[os.path.relpath(p, folder).replace(os.sep, "/")] = f.read()
    return found


def main():
    def play_case(case, prefix, folder, out):
        zip_path = os.path.join(folder, "files.zip")
        if case.maker is None:
            archive = zip_folder(zip_path, case.files, *case.zip_options)
        else:
            archive = case.maker(zip_path, case.files)
        built = h.build_sfx(prefix.cfg, archive, os.path.join(folder, "built.exe"), *case.build)
        exe = os.path.join(folder, case.exe)
        f = h.StubFile(built)
        case.damage(f)
        f.save(exe)
        work = prefix.cfg.work
        before = set(os.listdir(work)) | {os.path.basename(out)}
        s = None
        with prefix.driver(timeout=120) as d:
            s = Scene(prefix.cfg, prefix, d, exe, out)
            if case.setup:
                case.setup(s)
            case.play(s)
            h.expect(d.step("wait-exit 60000")["exit"], case.code, "exit code")
        # Nothing beside the folder; in it, exactly the finished files, intact
        # (a file kept at No keeps its old content; the partial one of a
        # failure may stay, and is not judged here).
        h.expect(sorted(set(os.listdir(work)) - before), [], "files written beside the folder")
        found = tree(getattr(s, "target", out))
        for name in case.written:
            h.expect(found.get(name) == case.files[name], True, "%s intact" % name)
        unexpected = [n for n in found if n not in case.files]
        h.expect(unexpected, [], "files that are no entry of the archive")

    return h.run_stub_table("exit codes", CASES, play_case)


if __name__ == "__main__":
    sys.exit(main())
