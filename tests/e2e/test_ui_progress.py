#!/usr/bin/env python3
"""Progress and abort under Wine: when the meter replaces the status line,
the positions it shows, and the abort pump's treatment of clicks and keys
during a run.

A run is paused, to look at it, by an overwrite question (files that exist
before the run) or by the abort question itself. Input during a run must come
through the stub's message queue, so it is posted (the driver's post step)
rather than sent."""

import os
import random
import signal
import struct
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

UNZIPPED = "%d file(s) unzipped successfully"
OVERWRITE = "File %s already exists.  Overwrite file?"
ABORT = "Abort unzip operation?"
MAIN_TITLE = h.q("Vorlix Self-Extractor - ")
CHUNK = 2048  # progress counts whole staging buffers only
# Writing 100 MB under Wine takes 3 to 15 s on a busy machine: the abort
# poll asks the wineserver for messages after every 2 KiB. Waits for the
# end of a run are generous; nothing here measures time.
RUN_WAIT_MS = 120000

WM_KEYDOWN = 0x100
WM_CHAR = 0x102
WM_LBUTTONDOWN = 0x201

# progress-spy: two hooks the driver's hook step sets in the stub's thread,
# appending to <dll>.log. MeterHook (WH_CALLWNDPROCRET) logs each position
# sent to the meter, "pos P SIZE", with the size at that moment of the file
# named by VORLIX_SPY_WATCH (-1 while it does not exist). PaintHook
# (WH_GETMESSAGE) logs each paint message taken from the queue, "paint ID"
# (0 for the dialog itself).
SPY_DLL_SOURCE = r"""
#include <windows.h>
static HINSTANCE Self;
static void Append(const char* text) {
  char path[MAX_PATH + 8] = {};
  DWORD n = GetModuleFileNameA(Self, path, MAX_PATH);
  lstrcpyA(path + n, ".log");
  HANDLE f = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(f, text, lstrlenA(text), &written, nullptr);
  WriteFile(f, "\n", 1, &written, nullptr);
  CloseHandle(f);
}
extern "C" __declspec(dllexport) LRESULT CALLBACK MeterHook(int code, WPARAM wparam, LPARAM lparam) {
  const CWPRETSTRUCT* m = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
  if (code == HC_ACTION && m->message == WM_USER + 2 && GetDlgCtrlID(m->hwnd) == 201) {
    char watched[MAX_PATH + 1] = {};
    long size = -1;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetEnvironmentVariableA("VORLIX_SPY_WATCH", watched, MAX_PATH) &&
        GetFileAttributesExA(watched, GetFileExInfoStandard, &data))
      size = static_cast<long>(data.nFileSizeLow);
    char line[64];
    wsprintfA(line, "pos %d %ld", static_cast<int>(m->wParam), size);
    Append(line);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}
extern "C" __declspec(dllexport) LRESULT CALLBACK PaintHook(int code, WPARAM wparam, LPARAM lparam) {
  const MSG* m = reinterpret_cast<const MSG*>(lparam);
  if (code == HC_ACTION && wparam == PM_REMOVE && m->message == WM_PAINT) {
    char line[32];
    wsprintfA(line, "paint %d", (GetWindowLongA(m->hwnd, GWL_STYLE) & WS_CHILD) ? GetDlgCtrlID(m->hwnd) : 0);
    Append(line);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Self = instance;
  return TRUE;
}
"""


def random_bytes(n, seed):
    return random.Random(seed).randbytes(n)


def percent(done, total):
    return done * 100 // total


class Scene:
    def __init__(self, d, exe, out, entries, total=None, spy=None):
        self.d, self.exe, self.out, self.entries = d, exe, out, entries
        self.total_size = total
        self.spy = spy  # this case's copy of the progress spy

    def total(self):
        """TotalSize of the StubRecord: the entries' sizes, unless the case
        raised it."""
        if self.total_size is not None:
            return self.total_size
        return sum(len(data) for _, data in self.entries)

    def flushed(self, upto):
        """BytesDone once the first `upto` entries are written: full 2048-byte
        buffers only, the last part of each entry is not counted."""
        return sum(len(data) // CHUNK * CHUNK for _, data in self.entries[:upto])

    def existing(self, *names):
        os.makedirs(self.out, exist_ok=True)
        for name in names:
            with open(os.path.join(self.out, name), "w") as f:
                f.write("old\n")

    def unzip(self):
        self.d.step("start %s" % h.q(h.windows_path(self.exe)))
        self.d.step("wait-dialog")
        self.d.step("set-text 106 %s" % h.q(h.windows_path(self.out)))
        self.d.step("command 1")

    def spy_unzip(self, watched, *hooks):
        """Unzip, with the spy's hooks set in the stub's thread before the
        run; the meter hook watches the output file named watched."""
        self.d.step("setenv VORLIX_SPY_WATCH %s" % h.q(h.windows_path(os.path.join(self.out, watched))))
        self.d.step("start %s" % h.q(h.windows_path(self.exe)))
        self.d.step("wait-dialog")
        for hook in hooks:
            self.d.step("hook %s %s" % (h.q(h.windows_path(self.spy)), hook))
        self.d.step("set-text 106 %s" % h.q(h.windows_path(self.out)))
        self.d.step("command 1")

    def spy_log(self):
        with open(self.spy + ".log") as f:
            return [line.split() for line in f.read().splitlines()]

    def note(self, text):
        """A line of the test's own in the spy's log, between its entries."""
        with open(self.spy + ".log", "a") as f:
            f.write(text + "\n")

    def question(self, name):
        box = self.d.step("wait-box %d" % RUN_WAIT_MS)
        h.expect(box["text"], OVERWRITE % (h.windows_path(self.out) + "\\" + name), "overwrite question")
        return box

    def box(self, text, icon="none"):
        box = self.d.step("wait-box %d" % RUN_WAIT_MS)
        h.expect(box["text"], text, "box text")
        h.expect(box["icon"], icon, "box icon")
        return box

    def meter_shown(self, shown):
        self.d.step("wait-dialog %s" % MAIN_TITLE)  # the main dialog, also while a box is up
        h.expect(self.d.step("visible 201")["visible"], shown, "meter visible")
        h.expect(self.d.step("visible 109")["visible"], not shown, "status line visible")

    def post(self, target, message, wparam=0, lparam=0):
        self.d.step("post %d 0x%x %d 0x%x" % (target, message, wparam, lparam))

    def after_run(self, count):
        """The count box, then the dialog as the run left it."""
        self.box(UNZIPPED % count)
        self.d.step("press 1")
        h.expect(self.d.step("text 109")["text"], UNZIPPED % count, "status line")
        self.meter_shown(False)
        h.expect(self.d.step("meter-pos")["result"], 100, "meter position after the run")
        self.d.step("command 2")
        h.expect(self.d.step("wait-exit")["exit"], 0, "exit code")


# ---------------------------------------------------------------- scenes

def large_archive(s):
    """End record past 512 KiB: the meter from the start; at each question
    the position is the share of full buffers written so far."""
    s.existing("r2.bin", "r3.txt")
    s.unzip()
    s.question("r2.bin")
    s.meter_shown(True)
    h.expect(s.d.step("meter-range")["result"], 100, "meter range")
    first = s.d.step("meter-pos")["result"]
    h.expect(first, percent(s.flushed(1), s.total()), "meter position at the first question")
    s.d.step("wait-box")
    s.d.step("press 6")
    s.question("r3.txt")
    s.d.step("wait-dialog %s" % MAIN_TITLE)
    second = s.d.step("meter-pos")["result"]
    h.expect(second, percent(s.flushed(2), s.total()), "meter position at the second question")
    h.expect(second > first, True, "the position rose")
    s.d.step("wait-box")
    s.d.step("press 6")
    s.after_run(3)


def meter_follows_writes(s):
    """The meter moves as the bytes are written: at each 64 KiB step whose
    percentage differs from the one shown, the position sent is that of the
    bytes flushed, the file holding all of them but the buffer being
    written; steps of the same percentage send nothing. Before the run the
    meter is put at 0, after it at 100."""
    s.spy_unzip("big.bin", "MeterHook")
    s.after_run(2)
    big = len(s.entries[0][1])
    expected, shown = [], 0
    for mark in range(0x10000, big // CHUNK * CHUNK + 1, 0x10000):
        p = percent(mark, s.total())
        if p != shown:
            expected.append([p, mark - CHUNK])
            shown = p
    log = [[int(p), int(size)] for _, p, size in s.spy_log()]
    h.expect(log[0][0], 0, "position before the run")
    h.expect(log[-1], [100, big], "position after the run")
    h.expect(log[1:-1], expected, "positions and file sizes during the run")
    h.expect(len(expected) < big // 0x10000, True, "some steps sent nothing")


def uncovered_repaints(s):
    """Covered and uncovered during a run, the dialog paints what was
    uncovered while the run goes on. The run is held (SIGSTOP) while a
    window of the driver lies over the dialog and goes, so that this happens
    inside the run however fast it writes; the paint must come before the
    run's last positions."""
    s.existing("first.txt")
    s.spy_unzip("big.bin", "MeterHook", "PaintHook getmessage")
    s.question("first.txt")
    pids = unix_pids(s.exe)
    h.expect(len(pids) > 0, True, "the stub's process found")
    s.d.step("wait-box")
    s.d.step("press 6")
    for pid in pids:
        os.kill(pid, signal.SIGSTOP)
    try:
        s.d.step("cover 300")
        s.note("uncovered")
    finally:
        for pid in pids:
            os.kill(pid, signal.SIGCONT)
    s.after_run(2)
    log = s.spy_log()
    at = log.index(["uncovered"])
    after = log[at + 1:]
    paints = [i for i, line in enumerate(after) if line == ["paint", "0"]]
    h.expect(len(paints) > 0, True, "the dialog painted after it was uncovered")
    later = [line for line in after[paints[0]:] if line[0] == "pos" and 0 < int(line[1]) < 100]
    h.expect(len(later) > 0, True, "positions of the run after that paint (the run went on)")


def small_archive_question(s):
    """A small archive: however long the question stays up, the timer's
    decision waits, and the status line goes on naming files."""
    s.existing("b.txt")
    s.unzip()
    s.question("b.txt")
    s.d.step("sleep 1500")
    s.meter_shown(False)
    h.expect(s.d.step("text 109")["text"], "Unzipping a.bin", "status line")
    s.d.step("wait-box")
    s.d.step("press 6")
    s.after_run(2)


def unix_pids(exe):
    """The Linux processes that run exe under Wine (their command line holds
    its Windows path)."""
    wanted = h.windows_path(exe).encode()
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if wanted in f.read():
                        pids.append(int(entry))
            except OSError:
                pass
    return pids


def small_archive_long_run(s):
    """A small archive whose run goes on past the timer's period: the first
    tick with no box up, while less than a third is written, brings the
    meter. The run is held (SIGSTOP) for longer than the period right after
    the first question, so the tick falls in the data however fast the
    machine writes; the record's TotalSize keeps what is written below a
    third."""
    s.existing("first.txt", "last.txt")
    s.unzip()
    s.question("first.txt")
    s.meter_shown(False)
    pids = unix_pids(s.exe)
    h.expect(len(pids) > 0, True, "the stub's process found")
    s.d.step("wait-box")
    s.d.step("press 6")
    for pid in pids:
        os.kill(pid, signal.SIGSTOP)
    time.sleep(0.8)
    for pid in pids:
        os.kill(pid, signal.SIGCONT)
    s.question("last.txt")
    s.meter_shown(True)
    h.expect(s.d.step("meter-pos")["result"], percent(s.flushed(2), s.total()), "meter position")
    s.d.step("wait-box")
    s.d.step("press 6")
    s.after_run(3)


def spanned(s):
    """A spanned set shows the meter from the start: it is up at the first
    disk prompt. The disks hold setup.ZIP; drive a: is the floppy."""
    disks = os.path.join(os.path.dirname(s.exe), "disks")
    s.d.step("define-drive a %s" % h.q(os.path.join(disks, "disk1")))
    try:
        s.d.step("start A:\\setup.EXE")
        s.d.step("wait-dialog")
        s.d.step("set-text 106 %s" % h.q(h.windows_path(s.out)))
        s.d.step("command 1")
        for disk in (2, 3):
            box = s.box("Please insert disk %d in drive A:." % disk)
            h.expect([b["id"] for b in box["buttons"]], [1, 2], "disk prompt buttons")
            s.meter_shown(True)
            s.d.step("define-drive a %s" % h.q(os.path.join(disks, "disk%d" % disk)))
            s.d.step("wait-box")
            s.d.step("press 1")
        s.after_run(2)
    finally:
        if not s.d.ended:
            s.d.step("undefine-drive a")
    for name, data in s.entries:
        with open(os.path.join(s.out, name), "rb") as f:
            h.expect(f.read() == data, True, "content of " + name)


def wait_for_zeros(s):
    s.unzip()
    s.d.step("wait-text 109 zeros.bin")


def abort_no_then_yes(s):
    """A click on Close asks instead of closing; No goes on, Yes aborts and
    what was written stays."""
    wait_for_zeros(s)
    s.post(2, WM_LBUTTONDOWN, 1)
    box = s.box(ABORT, icon="question")
    h.expect([b["id"] for b in box["buttons"]], [6, 7], "buttons")
    h.expect(bool(s.d.step("send 7 0x87")["result"] & 0x10), True, "No is the default button")
    s.d.step("press 7")
    s.post(2, WM_LBUTTONDOWN, 1)
    s.box(ABORT, icon="question")
    s.d.step("press 6")
    h.expect(s.d.step("wait-exit")["exit"], 1, "exit code (the user declined)")
    h.expect(os.path.getsize(os.path.join(s.out, "first.txt")), len(s.entries[0][1]), "first.txt complete")
    partial = os.path.getsize(os.path.join(s.out, "zeros.bin"))
    h.expect(0 < partial < len(s.entries[1][1]), True, "zeros.bin partly written (%d bytes)" % partial)
    h.expect(partial % CHUNK, 0, "zeros.bin holds whole buffers")
    h.expect(os.path.exists(os.path.join(s.out, "last.txt")), False, "last.txt written")


def asks_once(*posts):
    """The posts, in order, must bring exactly one question: answered No,
    the run then ends with its count."""
    def play(s):
        wait_for_zeros(s)
        for target, message, wparam, lparam in posts:
            s.post(target, message, wparam, lparam)
        s.box(ABORT, icon="question")
        s.d.step("press 7")
        s.after_run(3)
    return play


# ---------------------------------------------------------------- the table

class Case:
    def __init__(self, name, entries, play, method=zipfile.ZIP_STORED, build=(), total=None, spy=False):
        self.name, self.entries, self.play, self.method, self.build = name, entries, play, method, build
        self.total = total  # a TotalSize written into the StubRecord instead of the builder's
        self.spy = spy      # the progress spy's hooks are set


LARGE = [("r1.bin", random_bytes(700000, 1)), ("r2.bin", random_bytes(700000, 2)), ("r3.txt", b"three\n")]
SPANNED = [("r1.bin", random_bytes(400000, 4)), ("r2.bin", random_bytes(400000, 5))]
THREE_DISKS = ("--span", "300k", "--span-dir", "{disks}")
SMALL = [("a.bin", random_bytes(100000, 3)), ("b.txt", b"bee\n")]
# About 200 KB deflated (the end record well before 512 KiB). Its record
# says 3 GiB are to come, so that at the timer's first tick less than a
# third is written however fast the machine writes.
LONG_RUN = [("first.txt", b"first\n"), ("zeros.bin", bytes(200 << 20)), ("last.txt", b"last\n")]
LONG_RUN_TOTAL = 3 << 30
ZEROS = [("first.txt", b"first\n"), ("zeros.bin", bytes(100 << 20)), ("last.txt", b"last\n")]
# 8 MiB stored: 128 steps of 64 KiB for 100 positions, the meter up at once.
BIG = [("big.bin", random_bytes(8 << 20, 7)), ("last.txt", b"last\n")]
COVERED = [("first.txt", b"first\n"), ("big.bin", random_bytes(8 << 20, 8))]

CASES = [
    # name                                                  entries    play
    Case("large archive: meter at once, position rises",    LARGE,     large_archive),
    Case("meter follows the bytes written, new positions only", BIG, meter_follows_writes, spy=True),
    Case("uncovered during a run: the dialog repaints",     COVERED,   uncovered_repaints, spy=True),
    Case("small archive: no meter while a question is up",  SMALL,     small_archive_question),
    Case("spanned set: meter at once, up at disk prompts",  SPANNED,   spanned, build=THREE_DISKS),
    Case("small archive, long run: the timer shows it",     LONG_RUN,  small_archive_long_run, zipfile.ZIP_DEFLATED,
         total=LONG_RUN_TOTAL),
    Case("Close during a run: No goes on, Yes aborts",      ZEROS,     abort_no_then_yes, zipfile.ZIP_DEFLATED),
    Case("key press on the folder field asks",              ZEROS,     asks_once((106, WM_KEYDOWN, 0x41, 1)), zipfile.ZIP_DEFLATED),
    Case("WM_CHAR without bit 31 dropped, with it asks",    ZEROS,     asks_once((0, WM_CHAR, 0x41, 1), (0, WM_CHAR, 0x41, 0x80000001)),
         zipfile.ZIP_DEFLATED),
    Case("key press to no window dropped",                  ZEROS,     asks_once((-1, WM_KEYDOWN, 0x41, 1), (2, WM_LBUTTONDOWN, 1, 0)),
         zipfile.ZIP_DEFLATED),
    Case("click on the meter asks",                         ZEROS,     asks_once((201, WM_LBUTTONDOWN, 1, 0)), zipfile.ZIP_DEFLATED),
]


def main():
    def play_case(case, prefix, folder, out):
        archive = h.make_zip(os.path.join(folder, "files.zip"), dict(case.entries), case.method)
        build = [o.replace("{disks}", os.path.join(folder, "disks")) for o in case.build]
        exe = h.build_sfx(prefix.cfg, archive, os.path.join(folder, "setup.exe"), *build)
        if case.total is not None:
            h.patch_record(exe, h.REC_TOTAL_SIZE, struct.pack("<I", case.total))
        spy = h.copy(cfg.spy_dll, os.path.join(folder, "progress-spy.dll")) if case.spy else None
        with prefix.driver(timeout=RUN_WAIT_MS // 1000 + 60) as d:
            case.play(Scene(d, exe, out, case.entries, case.total, spy))

    cfg = None

    def prepare(config):
        nonlocal cfg
        cfg = config
        with open(cfg.path("progress-spy-dll.cpp"), "w") as f:
            f.write(SPY_DLL_SOURCE)
        cfg.spy_dll = h.cross_compile(cfg, cfg.path("progress-spy-dll.cpp"), "progress-spy-dll", "-shared",
                                      "-Wl,--kill-at")

    return h.run_stub_table("progress meter and abort", CASES, play_case, prepare)


if __name__ == "__main__":
    sys.exit(main())
