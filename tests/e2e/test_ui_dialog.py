#!/usr/bin/env python3
"""The main dialog under Wine: what it shows when it opens (title, intro
text, folder, checkbox, Browse), what its buttons do (Unzip, Help, About, Run
Vorlix, Close), attended and unattended runs, the overwrite question, and the
start-up questions that come before it. Each row builds a self-extractor with
mksfx and plays one short scene with the driver."""

import getpass
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

sys.path.insert(0, os.path.join(h.REPO, "tools", "catalogue"))
import catalogue  # noqa: E402  the wording left to us: messages 27 and 43

TITLE = "Vorlix Self-Extractor - %s"
INTRO = "To unzip all files in %s to the specified folder press the Unzip button."
LONG_NAME_STANDIN = "this self-extractor file"
NO_FOLDER = "No folder specified."
UNZIPPED = "%d file(s) unzipped successfully"
OVERWRITE = "File %s already exists.  Overwrite file?"
NOT_FOUND_START = "Vorlix not found on your system.\n\n"
NOT_FOUND = catalogue.TEXTS[27]
ABOUT = catalogue.TEXTS[43]
HELP = ("To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the folder "
        "specified in the \"Unzip To Folder\" field. This folder will be created if it does not "
        "exist.\n\nYou can also unzip this file with a standard zip utility like Vorlix or PKUNZIP.")
NEEDS_WINDOWS = "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"
ARCHIVER_KEY = r"HKCR\vorlix\shell\open\command"

FILES = {"readme.txt": "read me\n", "docs/guide.txt": "a guide\n" * 50, "docs/deep/data.bin": bytes(range(256)) * 40}
NAME24 = "abcdefghijklmnopqrst.exe"   # 24 characters
NAME25 = "abcdefghijklmnopqrstu.exe"  # 25 characters
LONG_NAME = "h" * 246 + ".exe"        # 250 characters: the help text cannot hold it whole

# A stand-in for the full archiver: records its command line beside itself.
STANDIN_SOURCE = r"""
#include <windows.h>
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH + 16];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  while (n > 0 && path[n - 1] != '\\') n--;
  lstrcpyA(path + n, "cmdline.txt");
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  const char* line = GetCommandLineA();
  DWORD written = 0;
  WriteFile(file, line, lstrlenA(line), &written, nullptr);
  CloseHandle(file);
  return 0;
}
"""


class Scene:
    """What a case has to hand: the table's settings, its driver, the
    self-extractor and a fresh output folder."""

    def __init__(self, cfg, prefix, d, exe, out):
        self.cfg, self.prefix, self.d, self.exe, self.out = cfg, prefix, d, exe, out

    def start(self, tail=""):
        self.d.step("start %s%s" % (h.q(h.windows_path(self.exe)), tail))

    def dialog(self):
        return self.d.step("wait-dialog")

    def text(self, control):
        return self.d.step("text %d" % control)["text"]

    def box(self, text, icon="none", buttons=(1,)):
        box = self.d.step("wait-box")
        h.expect(box["text"], text, "box text")
        h.expect(box["icon"], icon, "box icon")
        h.expect(box["caption"], h.PRODUCT_CAPTION, "box caption")
        h.expect([b["id"] for b in box["buttons"]], list(buttons), "box buttons")
        return box

    def unzip_to(self, folder):
        self.d.step("set-text 106 %s" % h.q(folder))
        self.d.step("command 1")

    def close(self, exit_code=0):
        self.d.step("command 2")
        h.expect(self.d.step("wait-exit")["exit"], exit_code, "exit code")

    def out_path(self):
        return h.windows_path(self.out)


def expect_files(folder, files, what="unzipped files"):
    found = {}
    for root, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(root, n)
            with open(p, "rb") as f:
                found[os.path.relpath(p, folder).replace(os.sep, "/")] = f.read()
    wanted = {k: (v.encode() if isinstance(v, str) else v) for k, v in files.items() if not k.endswith("/")}
    h.expect(sorted(found), sorted(wanted), what + " (names)")
    for k in wanted:
        h.expect(found[k] == wanted[k], True, what + ": content of " + k)


def is_default_button(s, control):
    """WM_GETDLGCODE: DLGC_DEFPUSHBUTTON (0x10) marks the default button."""
    return bool(s.d.step("send %d 0x87" % control)["result"] & 0x10)


# ---------------------------------------------------------------- scenes

def opens_with(title=None, intro=None, folder=None, check=None, browse=None, tail=""):
    """The dialog as it opens; None leaves a value unchecked."""
    def play(s):
        s.start(tail)
        shown = s.dialog()
        if title is not None:
            h.expect(shown["title"], title(s) if callable(title) else title, "title")
        if intro is not None:
            h.expect(s.text(101), intro, "intro text")
        if folder is not None:
            h.expect(s.text(106), folder(s) if callable(folder) else folder, "folder field")
        if check is not None:
            h.expect(s.d.step("check 102")["check"], check, "overwrite checkbox")
        if browse is not None:
            h.expect(s.d.step("exists 115")["exists"], browse, "Browse button exists")
        h.expect(s.d.step("visible 201")["visible"], False, "meter hidden")
        h.expect(s.text(109), "", "status line")
        h.expect(is_default_button(s, 1), True, "Unzip is the default button")
        s.close()
    return play


def attended_run(s):
    s.start()
    s.dialog()
    s.unzip_to(s.out_path())
    s.box(UNZIPPED % 3)
    s.d.step("press 1")
    h.expect(s.text(109), UNZIPPED % 3, "status line after the run")
    h.expect(s.d.step("enabled 1")["enabled"], True, "Unzip enabled again")
    h.expect(is_default_button(s, 2), True, "Close is the default button now")
    h.expect(is_default_button(s, 1), False, "Unzip is no longer the default")
    expect_files(s.out, FILES)
    # Again, overwriting without questions.
    s.d.step("click 102")
    s.d.step("command 1")
    s.box(UNZIPPED % 3)
    s.d.step("press 1")
    s.close()
    expect_files(s.out, FILES, "files after the second run")


def refused_folder(folder, text, starts=None):
    def play(s):
        s.start()
        s.dialog()
        if starts is not None:
            h.expect(s.text(106), starts, "folder field")
        s.unzip_to(folder)
        s.box(text, icon="error")
        s.d.step("press 1")
        # A sent message is answered once the Unzip command has returned.
        h.expect(s.text(109), "", "status line")
        h.expect(s.d.step("enabled 1")["enabled"], True, "Unzip enabled again")
        h.expect(is_default_button(s, 2), True, "Close is the default button")
        s.close(3)  # Close after a refused folder: that failure's code
    return play


def overwrite(answer, kept_old, count):
    """b.txt exists before the run; c.txt comes after it in the archive."""
    def play(s):
        os.makedirs(s.out, exist_ok=True)
        with open(os.path.join(s.out, "b.txt"), "w") as f:
            f.write("old b\n")
        s.start()
        s.dialog()
        s.unzip_to(s.out_path())
        s.box(OVERWRITE % (s.out_path() + "\\b.txt"), buttons=(6, 7, 2))
        s.d.step("press %d" % answer)
        if count is None:  # Cancel: no count, the dialog ends by itself
            h.expect(s.d.step("wait-exit")["exit"], 1, "exit code (the user cancelled)")
            h.expect(os.path.exists(os.path.join(s.out, "c.txt")), False, "c.txt written after Cancel")
        else:
            s.box(UNZIPPED % count)
            s.d.step("press 1")
            # A file kept at No is an entry not written: not a success.
            s.close(0 if answer == 6 else 1)
            h.expect(os.path.exists(os.path.join(s.out, "c.txt")), True, "c.txt written")
        with open(os.path.join(s.out, "b.txt")) as f:
            h.expect(f.read() == "old b\n", kept_old, "b.txt kept its old content")
    return play


def unattended(tail, where=None):
    """Runs by itself and ends: no box, exit 0, the files in place."""
    def play(s):
        s.start(tail(s) if callable(tail) else tail)
        h.expect(s.d.step("wait-exit 30000")["exit"], 0, "exit code")
        expect_files(where(s) if where else s.out, FILES)
    return play


def unattended_cancelled(s):
    """An unattended run that stops at the overwrite question still closes."""
    os.makedirs(s.out, exist_ok=True)
    with open(os.path.join(s.out, "readme.txt"), "w") as f:
        f.write("old\n")
    s.start(" -auto %s" % h.q(s.out_path()))
    s.box(OVERWRITE % (s.out_path() + "\\readme.txt"), buttons=(6, 7, 2))
    s.d.step("press 2")
    h.expect(s.d.step("wait-exit")["exit"], 1, "exit code (the user cancelled)")


def unattended_no_folder(s):
    """Unattended with no folder to be found: message 17, and the dialog
    stays for the user, who can type one. Still unattended, that run shows
    no count and closes the dialog."""
    s.start(" -auto")
    h.expect(s.box(NO_FOLDER, icon="error")["owned"], True, "box owned by the dialog")
    s.d.step("press 1")
    s.dialog()
    h.expect(s.text(106), "", "folder field")
    s.unzip_to(s.out_path())
    h.expect(s.d.step("wait-exit")["exit"], 0, "exit code")
    expect_files(s.out, FILES)


def no_auto(s):
    """-noauto beats the builder's --auto: the dialog waits for the user."""
    s.start(" -noauto")
    s.dialog()
    h.expect(s.text(109), "", "status line")
    h.expect(s.d.step("enabled 1")["enabled"], True, "Unzip enabled")
    s.close()
    h.expect(os.path.exists(s.out), False, "nothing unzipped")


def help_box(name):
    def play(s):
        s.start()
        s.dialog()
        s.d.step("command 104")
        s.box(HELP % name)
        s.d.step("press 1")
        s.close()
    return play


def help_box_long_name(s):
    """Run as M:\\<250 characters>: message 38 holds 240 of them in 500 bytes."""
    os.rename(s.exe, os.path.join(os.path.dirname(s.exe), LONG_NAME))
    s.d.step("define-drive m %s fixed" % h.q(os.path.dirname(s.exe)))
    try:
        s.d.step("start %s" % h.q("M:\\" + LONG_NAME))
        s.dialog()
        s.d.step("command 104")
        text = HELP % LONG_NAME[:240]
        h.expect(len(text), 499, "help text length")
        s.box(text)
        s.d.step("press 1")
        s.close()
    finally:
        if not s.d.ended:
            s.d.step("undefine-drive m")


def browse(button, folder):
    """Browse: the shell's folder picker, titled by message 48. Cancel leaves
    the field alone; OK puts the chosen folder (the desktop, selected when the
    picker opens) in it."""
    def play(s):
        s.start()
        s.dialog()
        s.d.step("set-text 106 C:\\before")
        s.d.step("command 115")
        h.expect(s.d.step("wait-dialog %s" % h.q("Browse for Folder"))["title"], "Browse for Folder", "picker")
        h.expect(s.text(0x3742), "Unzip to Folder:", "picker's title line (Wine's control 0x3742)")
        s.d.step("command %d" % button)
        s.d.step("wait-gone")
        s.dialog()
        h.expect(s.text(106), folder, "folder field")
        s.close()
    return play


def about_box(s):
    s.start()
    s.dialog()
    s.d.step("command 112")
    s.box(ABOUT)
    s.d.step("press 1")
    s.close()


def archiver(registered, standin_dir, expect_command, shift=False, floppy=False):
    """Run Vorlix with the registry value (None: nothing registered). A
    started archiver ends the dialog; otherwise message 27 and it stays.
    floppy: the self-extractor is disk 1 of a spanned set, run from a:."""
    def play(s):
        if registered is None:
            s.prefix.wine("reg", "delete", ARCHIVER_KEY, "/f", check=False)
        else:
            s.prefix.reg_add(ARCHIVER_KEY, None, registered)
        record = None
        if standin_dir is not None:
            folder = s.prefix.drive_c(*standin_dir.split("\\"))
            os.makedirs(folder, exist_ok=True)
            h.copy(s.cfg.standin, os.path.join(folder, "arch.exe"))
            record = os.path.join(folder, "cmdline.txt")
            if os.path.exists(record):
                os.remove(record)
        if floppy:
            s.d.step("define-drive a %s" % h.q(os.path.join(os.path.dirname(s.exe), "disks", "disk1")))
            s.d.step("start A:\\setup.EXE")
        else:
            s.start()
        s.dialog()
        if shift:
            s.d.step("key-shift down")
        s.d.step("command 113")
        if expect_command is None:
            box = s.box(NOT_FOUND)
            h.expect(box["text"].startswith(NOT_FOUND_START), True, "message 27 opening")
            s.d.step("press 1")
            if shift:
                s.d.step("key-shift up")
            s.close()
            return
        h.expect(s.d.step("wait-exit")["exit"], 0, "exit code after the archiver started")
        if floppy:
            s.d.step("undefine-drive a")
        deadline = time.monotonic() + 20
        while not os.path.exists(record) and time.monotonic() < deadline:
            time.sleep(0.1)
        h.expect(os.path.exists(record), True, "the stand-in archiver ran")
        with open(record, "rb") as f:
            line = f.read().decode("latin-1")
        h.expect(line, expect_command(s), "archiver command line")
    return play


def initial_message(buttons, answer, goes_on):
    def play(s):
        s.start()
        box = s.d.step("wait-box")
        h.expect(box["text"], "Read this first", "initial message")
        h.expect([b["id"] for b in box["buttons"]], buttons, "buttons")
        h.expect(box["owned"], False, "owner")
        s.d.step("press %d" % answer)
        if goes_on:
            s.dialog()
            s.close()
        else:
            h.expect(s.d.step("wait-exit")["exit"], 1, "exit code (the user declined)")
    return play


def old_windows(s):
    s.start()
    h.expect(s.box(NEEDS_WINDOWS)["owned"], False, "box owner")
    s.d.step("press 1")
    h.expect(s.d.step("wait-exit")["exit"], 4, "exit code (a start-up refusal)")


# ---------------------------------------------------------------- set-ups

def env(**values):
    """Environment of the self-extractor (None removes a variable)."""
    def setup(s):
        for k, v in values.items():
            s.d.step("setenv %s" % k if v is None else "setenv %s %s" % (k, h.q(v)))
    return setup


NO_TEMP_VARS = env(TMP=None, TEMP=None)


def windows_temp_as_file(s):
    """A plain file named TEMP in the Windows folder."""
    s.saved = s.prefix.drive_c("windows", "temp.saved")
    os.rename(s.prefix.drive_c("windows", "temp"), s.saved)
    with open(s.prefix.drive_c("windows", "temp"), "w") as f:
        f.write("not a folder\n")
    NO_TEMP_VARS(s)


def windows_temp_missing(s):
    s.saved = s.prefix.drive_c("windows", "temp.saved")
    os.rename(s.prefix.drive_c("windows", "temp"), s.saved)
    NO_TEMP_VARS(s)


def windows_temp_restore(s):
    """Puts the template's folder back; true when the stub had made one (Wine
    keeps the case it was made with: TEMP)."""
    made = False
    for name in ("temp", "TEMP"):
        path = s.prefix.drive_c("windows", name)
        if os.path.isdir(path):
            made = True
            os.rmdir(path)
        elif os.path.exists(path):
            os.remove(path)
    os.rename(s.saved, s.prefix.drive_c("windows", "temp"))
    return made


def windows_version(version):
    """Wine's per-program version, keyed by the file name of the case."""
    def setup(s):
        key = r"HKCU\Software\Wine\AppDefaults\%s" % os.path.basename(s.exe)
        s.prefix.reg_add(key, "Version", version)
    return setup


def then_windows_temp_made(play):
    """The fallback made C:\\windows\\TEMP when it was missing."""
    def wrapped(s):
        play(s)
        h.expect(windows_temp_restore(s), True, "C:\\windows\\TEMP was made")
    return wrapped


def then_restore(play):
    def wrapped(s):
        try:
            play(s)
        finally:
            windows_temp_restore(s)
    return wrapped


# ---------------------------------------------------------------- the table

class Case:
    def __init__(self, name, play, build=(), exe="setup.exe", setup=None, files=None):
        self.name, self.play, self.build, self.exe, self.setup = name, play, build, exe, setup
        self.files = files or FILES


def here(s):
    return h.windows_path(os.path.dirname(s.exe))


B_FILES = {"a.txt": "new a\n", "b.txt": "new b\n", "c.txt": "new c\n"}
QUOTED = '"%s" "%s"'

CASES = [
    # name                                              play                                                        build / exe / setup
    Case("24-character name in the intro and title",    opens_with(TITLE % NAME24, INTRO % NAME24), exe=NAME24),
    Case("25-character name: intro says 'this file'",   opens_with(TITLE % NAME25, INTRO % LONG_NAME_STANDIN), exe=NAME25),
    Case("caption as title",                            opens_with("My Setup"), build=("--caption", "My Setup", "--caption-title")),
    Case("caption as title, caption empty: Setup",      opens_with("Setup"), build=("--caption-title",)),
    Case("caption without --caption-title: usual title", opens_with(TITLE % "setup.exe"), build=("--caption", "My Setup")),
    Case("folder from the header block",                opens_with(folder="C:\\dest dir"), build=("--folder", "C:\\dest dir")),
    Case("folder '.' is the current directory",         opens_with(folder=here), build=("--folder", ".")),
    Case("TMP with a final backslash loses it",         opens_with(folder="C:\\tmp dir"), setup=env(TMP="C:\\tmp dir\\")),
    Case("TMP a drive root keeps its backslash",        opens_with(folder="C:\\"), setup=env(TMP="C:\\")),
    Case("TMP naming no folder is taken as it is",      opens_with(folder="C:\\no\\such"), setup=env(TMP="C:\\no\\such")),
    Case("TEMP when TMP is unset",                      opens_with(folder="D:\\temp"), setup=env(TMP=None, TEMP="D:\\temp\\")),
    Case("TMP empty, TEMP set",                         opens_with(folder="D:\\t2"), setup=env(TMP="", TEMP="D:\\t2")),
    Case("neither: the Windows folder's TEMP",          opens_with(folder="C:\\windows\\TEMP"), setup=NO_TEMP_VARS),
    Case("Windows TEMP missing: made",                  then_windows_temp_made(opens_with(folder="C:\\windows\\TEMP")), setup=windows_temp_missing),
    Case("Windows TEMP a file: field empty, Unzip says 17", then_restore(refused_folder("", NO_FOLDER, starts="")), setup=windows_temp_as_file),
    Case("overwrite checkbox off by default",           opens_with(check=0)),
    Case("overwrite checkbox on from the builder",      opens_with(check=1), build=("--overwrite",)),
    Case("Browse offered on this Windows",              opens_with(browse=True)),
    Case("NT 3.51: no Browse button",                   opens_with(browse=False), exe="nt351.exe", setup=windows_version("nt351")),
    Case("Windows 95: Browse offered",                  opens_with(browse=True), exe="win95.exe", setup=windows_version("win95")),
    Case("Win32s (95 line, major 3): message 10",       old_windows, exe="win31.exe", setup=windows_version("win31")),
    Case("attended run: count box, status, second run", attended_run),
    Case("empty folder: message 17",                    refused_folder("", NO_FOLDER)),
    Case("overwrite Yes replaces the file",             overwrite(6, False, 3), files=B_FILES),
    Case("overwrite No keeps it, count 2",              overwrite(7, True, 2), files=B_FILES),
    Case("overwrite Cancel ends without a count",       overwrite(2, True, None), files=B_FILES),
    Case("-auto with a quoted folder with spaces",      unattended(lambda s: " -auto %s" % h.q(s.out_path() + " with spaces"),
                                                                   lambda s: s.out + " with spaces")),
    Case("builder --auto into its header folder",       unattended(""), build=("--auto", "--folder", "{out}")),
    Case("builder --auto, -noauto: the dialog waits",   no_auto, build=("--auto", "--folder", "{out}")),
    Case("unattended, Cancel at the question: closes",  unattended_cancelled),
    Case("unattended, no folder: message 17, it waits", then_restore(unattended_no_folder), setup=windows_temp_as_file),
    Case("Help: message 38 with the file name",         help_box("setup.exe")),
    Case("Help: a 250-character name is cut cleanly",   help_box_long_name),
    Case("About: message 43",                           about_box),
    Case("Browse, Cancel: the field stays",             browse(2, "C:\\before")),
    Case("Browse, OK: the chosen folder",               browse(1, "C:\\users\\%s\\Desktop" % getpass.getuser())),
    Case("Run Vorlix: nothing registered, message 27",  archiver(None, None, None)),
    Case("Run Vorlix: registered, quoted own path",     archiver(QUOTED % ("C:\\x\\arch.exe", "%1"), "x",
                                                                 lambda s: '"C:\\x\\arch.exe" "%s"' % h.windows_path(s.exe))),
    Case("Run Vorlix: plain path, no argument",         archiver("C:\\x\\arch.exe", "x",
                                                                 lambda s: 'C:\\x\\arch.exe "%s"' % h.windows_path(s.exe))),
    Case("Run Vorlix: quoted path with a space stays whole", archiver(QUOTED % ("C:\\Program Files\\v\\arch.exe", "%1"),
                                                                 "Program Files\\v",
                                                                 lambda s: '"C:\\Program Files\\v\\arch.exe" "%s"'
                                                                 % h.windows_path(s.exe))),
    Case("Run Vorlix: own path with spaces stays one argument", archiver(QUOTED % ("C:\\x\\arch.exe", "%1"), "x",
                                                                 lambda s: '"C:\\x\\arch.exe" "%s"' % h.windows_path(s.exe)),
         exe="my setup & more.exe"),
    Case("Run Vorlix: spanned set on .ZIP disks names the .zip", archiver(QUOTED % ("C:\\x\\arch.exe", "%1"), "x",
                                                                 lambda s: '"C:\\x\\arch.exe" "A:\\setup.zip"', floppy=True),
         build=("--span", "300k", "--span-dir", "{disks}", "--span-allow-single")),
    Case("Run Vorlix: Shift held gives message 27",     archiver(QUOTED % ("C:\\x\\arch.exe", "%1"), "x", None, shift=True)),
    Case("initial message Yes/No: No ends",             initial_message([6, 7], 7, False), build=("--message", "Read this first", "--prompt", "yesno")),
    Case("initial message Yes/No: Yes goes on",         initial_message([6, 7], 6, True), build=("--message", "Read this first", "--prompt", "yesno")),
    Case("initial message OK/Cancel: Cancel ends",      initial_message([1, 2], 2, False), build=("--message", "Read this first", "--prompt", "okcancel")),
    Case("initial message OK/Cancel: OK goes on",       initial_message([1, 2], 1, True), build=("--message", "Read this first", "--prompt", "okcancel")),
    Case("initial message OK only: the dialog follows", initial_message([1], 1, True), build=("--message", "Read this first")),
]


def main():
    def compile_standin(cfg):
        source = cfg.path("arch_standin.cpp")
        with open(source, "w") as f:
            f.write(STANDIN_SOURCE)
        cfg.standin = h.cross_compile(cfg, source, "arch-standin", "-mwindows")

    def play_case(case, prefix, folder, out):
        archive = h.make_zip(os.path.join(folder, "files.zip"), case.files)
        build = [o.replace("{out}", h.windows_path(out)).replace("{disks}", os.path.join(folder, "disks"))
                 for o in case.build]
        exe = h.build_sfx(prefix.cfg, archive, os.path.join(folder, case.exe), *build)
        with prefix.driver() as d:
            s = Scene(prefix.cfg, prefix, d, exe, out)
            if case.setup:
                case.setup(s)
            case.play(s)

    return h.run_stub_table("main dialog: texts, buttons, runs, start-up questions", CASES, play_case,
                            prepare=compile_standin)


if __name__ == "__main__":
    sys.exit(main())
