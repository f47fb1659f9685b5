#!/usr/bin/env python3
"""The password dialog under Wine: when it is shown, what OK, an empty OK
and Cancel do, how much of a long password is taken, and what a wrong or
missing password does to the run. Archives are encrypted by Info-ZIP's zip
(traditional encryption), one entry at a time, so that rows can mix
encrypted and plain entries."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

TITLE_PART = "Password"
DIALOG_TITLE = "Vorlix Self-Extractor - Password"
PROMPT = "This self-extracting Zip file is password protected.\n\nPlease type the &password:"
UNZIPPED = "%d file(s) unzipped successfully"
NO_PASSWORD = "No password specified"
WRONG_PASSWORD = "Incorrect password specified"

LONG = "".join(chr(0x41 + i % 26) for i in range(300))  # 300 characters, A to Z over and over


def zip_entries(path, entries):
    """entries: [(name, text, password or None)], added in this order."""
    folder = path + ".src"
    os.makedirs(folder)
    for name, text, password in entries:
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
        cmd = ["zip", "-q", "-X"] + (["-P", password] if password else []) + [path, name]
        subprocess.run(cmd, cwd=folder, check=True, timeout=60)
    return path


def both(password):
    return [("a.txt", "alpha\n" * 100, password), ("b.txt", "beta\n", password)]


# ---------------------------------------------------------------- scenes

class Scene:
    def __init__(self, d, exe, out):
        self.d, self.exe, self.out = d, exe, out

    def open_main(self, tail=""):
        self.d.step("start %s%s" % (h.q(h.windows_path(self.exe)), tail))
        self.d.step("wait-dialog")
        self.d.step("set-text 106 %s" % h.q(h.windows_path(self.out)))

    def password_dialog(self):
        shown = self.d.step("wait-dialog %s" % TITLE_PART)
        h.expect(shown["title"], DIALOG_TITLE, "password dialog title")
        h.expect(self.d.step("text 401")["text"], PROMPT, "prompt")
        h.expect(self.d.step("text 402")["text"], "", "password field starts empty")

    def type_and_ok(self, password):
        self.d.step("set-text 402 %s" % h.q(password))
        self.d.step("command 1")

    def box(self, text, icon="none"):
        box = self.d.step("wait-box")
        h.expect(box["text"], text, "box text")
        h.expect(box["icon"], icon, "box icon")
        self.d.step("press 1")

    def back_in_main(self):
        """The password dialog is gone and the Unzip command has returned:
        a message sent now is answered only from the main dialog's loop."""
        self.d.step("wait-gone")
        self.d.step("wait-dialog setup.exe")
        h.expect(self.d.step("text 109")["text"], "", "status line")
        h.expect(self.d.step("enabled 1")["enabled"], True, "Unzip enabled")

    def close(self, exit_code=0):
        """Close; the exit code is the last Unzip command's outcome (1 after a
        cancelled password)."""
        self.d.step("wait-dialog setup.exe")
        self.d.step("command 2")
        h.expect(self.d.step("wait-exit")["exit"], exit_code, "exit code")

    def unzipped(self, name):
        path = os.path.join(self.out, name)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read()


def run_with(typed, count):
    def play(s):
        s.open_main()
        s.d.step("command 1")
        s.password_dialog()
        s.type_and_ok(typed)
        s.box(UNZIPPED % count)
        h.expect(s.unzipped("a.txt"), "alpha\n" * 100, "a.txt decrypted")
        s.close()
    return play


def refused(typed, text):
    """The run stops at the first entry with message 5 or 6; the dialog ends."""
    def play(s):
        s.open_main()
        s.d.step("command 1")
        if typed is not None:
            s.password_dialog()
            s.type_and_ok(typed)
        s.box(text, icon="error")
        h.expect(s.d.step("wait-exit")["exit"], 3, "exit code (an extraction error)")
        h.expect(s.unzipped("a.txt"), None, "a.txt written")
    return play


def cancel(s):
    s.open_main()
    s.d.step("command 1")
    s.password_dialog()
    s.d.step("command 2")
    s.back_in_main()
    h.expect(os.path.exists(s.out), False, "anything unzipped")
    s.close(1)


def empty_ok(s):
    """An empty OK keeps the dialog: the Cancel queued behind it is what
    closes it, and no run starts. Then a typed password goes through."""
    s.open_main()
    s.d.step("command 1")
    s.password_dialog()
    s.d.step("command 1")
    s.d.step("command 2")
    s.back_in_main()
    h.expect(os.path.exists(s.out), False, "anything unzipped")
    s.d.step("command 1")
    s.password_dialog()
    s.d.step("command 1")
    s.type_and_ok("pw")
    s.box(UNZIPPED % 2)
    s.close()


def second_unzip(asks_again):
    """After a successful run the dialog is asked again only when the last
    entry read was encrypted; otherwise the earlier password serves."""
    def play(s):
        s.open_main()
        s.d.step("command 1")
        s.password_dialog()
        s.type_and_ok("pw")
        s.box(UNZIPPED % 2)
        s.d.step("wait-dialog setup.exe")
        s.d.step("click 102")  # overwrite without questions
        s.d.step("command 1")
        if asks_again:
            s.password_dialog()
            s.d.step("command 2")
            s.back_in_main()
            s.close(1)  # the last Unzip command was declined
        else:
            s.box(UNZIPPED % 2)
            s.close()
    return play


def no_dialog(s):
    """A password dialog would stand in front of the count box."""
    s.open_main()
    s.d.step("command 1")
    s.box(UNZIPPED % 2)
    s.close()


def unattended(s):
    """-auto still asks for the password first, then runs and closes."""
    s.d.step("start %s -auto %s" % (h.q(h.windows_path(s.exe)), h.q(h.windows_path(s.out))))
    s.password_dialog()
    s.type_and_ok("pw")
    h.expect(s.d.step("wait-exit")["exit"], 0, "exit code")
    h.expect(s.unzipped("b.txt"), "beta\n", "b.txt decrypted")


# ---------------------------------------------------------------- the table

class Case:
    def __init__(self, name, entries, play, build=()):
        self.name, self.entries, self.play, self.build = name, entries, play, build


PLAIN_LAST = [("a.txt", "alpha\n" * 100, "pw"), ("b.txt", "beta\n", None)]

CASES = [
    # name                                              entries              play
    Case("right password: the run unzips",              both("pw"),          run_with("pw", 2)),
    Case("Cancel: no run, Unzip enabled again",          both("pw"),          cancel),
    Case("empty OK keeps the dialog open",               both("pw"),          empty_ok),
    Case("wrong password: message 6, dialog ends",       both("pw"),          refused("wrong", WRONG_PASSWORD)),
    Case("300 typed characters: the first 254 count",    both(LONG[:254]),    run_with(LONG, 2)),
    Case("255 typed characters: the 255th is cut off",   both(LONG[:255]),    refused(LONG[:255], WRONG_PASSWORD)),
    Case("no password flag: no dialog, message 5",       both("pw"),          refused(None, NO_PASSWORD), build=("--password-flag", "off")),
    Case("no encryption: no dialog",                     both(None),          no_dialog),
    Case("second Unzip, last entry encrypted: asked",    both("pw"),          second_unzip(True)),
    Case("second Unzip, last entry plain: not asked",    PLAIN_LAST,          second_unzip(False)),
    Case("unattended: asked first, then closes",         both("pw"),          unattended),
]


def main():
    def play_case(case, prefix, folder, out):
        archive = zip_entries(os.path.join(folder, "files.zip"), case.entries)
        exe = h.build_sfx(prefix.cfg, archive, os.path.join(folder, "setup.exe"), *case.build)
        with prefix.driver() as d:
            case.play(Scene(d, exe, out))

    return h.run_stub_table("password dialog", CASES, play_case)


if __name__ == "__main__":
    sys.exit(main())
