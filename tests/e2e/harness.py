"""End-to-end harness: the real stub under Wine, played by the console driver.

Pieces, in the order a table uses them:
  Config        paths of the stub, the driver and mksfx (command line or env)
  Display       an X server for Wine (Xvfb when DISPLAY is not set)
  template      one initialised Wine prefix, made once and cached
  Prefix        a copy of the template with its own persistent wineserver
  Driver        a running e2edriver.exe, fed one step at a time
  build_sfx     mksfx around a ZIP archive or a folder
  StubFile      the bytes of a self-extractor: PE layout, StubRecord, patches
  run_table     one line per case, then "N passed, M failed"
  run_stub_table  a table of stub runs: paths, display, one prefix, a folder per case

Everything that Wine runs gets WINEDEBUG=-all, WINEDLLOVERRIDES=mscoree,mshtml=
and TZ=UTC, and a timeout. Cases run one after another: the machine is small.
"""

import argparse
import atexit
import contextlib
import fcntl
import hashlib
import itertools
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

# Bump when the template recipe changes, so that cached templates are remade.
TEMPLATE_RECIPE = "wine-template-3: win32, wineboot -i, Managed=N, fonts"

PRODUCT_CAPTION = "Vorlix Self-Extractor"
MARKER = b"QDV\x01sfx\x02"

# StubRecord field offsets (the 60-byte record the builder fills).
REC_STUB_CRC = 8
REC_ARCHIVE_OFFSET = 12
REC_HEADER_OFFSET = 16
REC_EOCD_OFFSET = 20
REC_TOTAL_SIZE = 24
REC_FLAGS = 28
REC_COMPLETE_MARK = 42
REC_ENTRY_POINT = 54
FLAG_CRC_AFTER_HEADERS = 0x800

WINE_CALL_TIMEOUT = 120  # seconds; any single Wine command that takes longer is hung
SERVER_LINGER = 60  # seconds a prefix's wineserver outlives its last program


class Failure(Exception):
    """A case did not get what it expected."""


class StepError(Failure):
    """The driver reported a failed step."""

    def __init__(self, result, script_line):
        self.result = result
        msg = "driver step failed: %s\n  -> %s" % (script_line, result.get("error"))
        if result.get("windows") is not None:
            msg += "\n  windows: %s" % json.dumps(result["windows"])
        super().__init__(msg)


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- configuration

class Config:
    """Where the pieces under test are. Command line first, then environment
    (VORLIX_STUB, VORLIX_DRIVER, VORLIX_MKSFX), then the usual build folders."""

    def __init__(self, argv=None):
        p = argparse.ArgumentParser(description="Vorlix end-to-end table under Wine")
        p.add_argument("--stub", default=os.environ.get("VORLIX_STUB",
                       os.path.join(REPO, "build/cross-i686/sfxstub.exe")))
        p.add_argument("--driver", default=os.environ.get("VORLIX_DRIVER",
                       os.path.join(REPO, "build/cross-i686/e2edriver.exe")))
        p.add_argument("--mksfx", default=os.environ.get("VORLIX_MKSFX",
                       os.path.join(REPO, "build/host-debug/tools/mksfx/mksfx")))
        p.add_argument("--cache", default=os.environ.get("VORLIX_E2E_CACHE",
                       os.path.join(REPO, "build/e2e-wine")),
                       help="folder for the cached template prefix and the work folders")
        p.add_argument("--keep", action="store_true", help="keep the work folder for inspection")
        p.add_argument("-k", "--filter", default="", help="run only cases whose name holds this text")
        args = p.parse_args(argv)
        self.stub = os.path.abspath(args.stub)
        self.driver = os.path.abspath(args.driver)
        self.mksfx = os.path.abspath(args.mksfx)
        self.cache = os.path.abspath(args.cache)
        self.keep = args.keep
        self.filter = args.filter
        os.makedirs(self.cache, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix="run-", dir=self.cache)
        if not self.keep:
            _work_folders.append(self.work)

    def require(self, *names):
        for name in names:
            path = getattr(self, name)
            if not os.path.isfile(path):
                raise SystemExit("e2e: %s not found at %s (build it first)" % (name, path))

    def path(self, *parts):
        """A path inside this run's work folder."""
        return os.path.join(self.work, *parts)


# ---------------------------------------------------------------- X display

class Display:
    """The X server Wine draws on. An existing DISPLAY is used as it is;
    otherwise Xvfb picks a free display number and reports it."""

    proc = None

    @classmethod
    def ensure(cls):
        if os.environ.get("DISPLAY"):
            return os.environ["DISPLAY"]
        read_fd, write_fd = os.pipe()
        cls.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        ready, _, _ = select.select([read_fd], [], [], 30)
        while ready:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
            if number.endswith(b"\n"):
                break
            ready, _, _ = select.select([read_fd], [], [], 30)
        os.close(read_fd)
        if not number.strip():
            cls.proc.kill()
            raise SystemExit("e2e: Xvfb did not start")
        os.environ["DISPLAY"] = ":" + number.decode().strip()
        return os.environ["DISPLAY"]

    @classmethod
    def stop(cls):
        if cls.proc is not None:
            cls.proc.terminate()
            try:
                cls.proc.wait(10)
            except subprocess.TimeoutExpired:
                cls.proc.kill()
            cls.proc = None


def screenshot(path):
    """The whole Xvfb screen as an image file (format from the suffix)."""
    subprocess.run(["import", "-window", "root", path], check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return path


# ---------------------------------------------------------------- Wine prefixes

def wine_env(prefix, extra=None):
    # Wine takes its code page from the Unix locale, so LANG alone (given
    # here or by a case) must decide it: inherited LC_* variables would
    # override it. Python itself adds LC_CTYPE=C.UTF-8 when it starts in
    # the C locale (no LANG, as on a fresh minimal machine), which made every
    # case see 1252 whatever LANG it set.
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
    env.update({
        "WINEPREFIX": prefix,
        "WINEARCH": "win32",
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        "TZ": "UTC",
    })
    env.setdefault("LANG", "C.UTF-8")
    if extra:
        for k, v in extra.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
    return env


def _wine_version():
    out = subprocess.run(["wine", "--version"], capture_output=True, text=True, timeout=30)
    return out.stdout.strip()


def template_prefix(cfg):
    """The initialised prefix every case copies: made once per cache folder
    and Wine version (several runs at once wait for the one that makes it)."""
    key = hashlib.sha1((_wine_version() + "|" + TEMPLATE_RECIPE).encode()).hexdigest()[:12]
    path = os.path.join(cfg.cache, "template-" + key)
    stamp = os.path.join(path, ".vorlix-template-ready")
    if os.path.exists(stamp):
        return path
    with open(os.path.join(cfg.cache, "template.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(stamp):
            return path
        started = time.monotonic()
        building = tempfile.mkdtemp(prefix="template-new-", dir=cfg.cache)
        pfx = os.path.join(building, "pfx")
        env = wine_env(pfx)
        try:
            subprocess.run(["wineboot", "-i"], env=env, check=True, timeout=WINE_CALL_TIMEOUT,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            fonts = os.path.join(pfx, "drive_c/windows/Fonts")
            os.makedirs(fonts, exist_ok=True)
            for name in os.listdir("/usr/share/wine/fonts"):
                shutil.copy2(os.path.join("/usr/share/wine/fonts", name), fonts)
            # Without this every hidden window costs Wine's window manager
            # handshake, about 2 s.
            subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                            "/d", "N", "/f"], env=env, check=True, timeout=WINE_CALL_TIMEOUT,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=WINE_CALL_TIMEOUT)
        except BaseException:
            subprocess.run(["wineserver", "-k"], env=env, timeout=WINE_CALL_TIMEOUT)
            shutil.rmtree(building, True)
            raise
        open(os.path.join(pfx, ".vorlix-template-ready"), "w").close()
        shutil.rmtree(path, True)
        os.rename(pfx, path)
        shutil.rmtree(building, True)
        log("e2e: template prefix made in %.1f s" % (time.monotonic() - started))
        return path


# Files Wine only reads: hard-linked from the template instead of copied
# (a copy of the whole 600 MB prefix takes about 3 s; links take 50 ms).
# Registry files and everything else are copied, so that no case can change
# the template.
_LINKED_SUFFIXES = {".dll", ".exe", ".drv", ".sys", ".ocx", ".acm", ".cpl", ".tlb", ".ttf", ".ttc",
                    ".fon", ".nls", ".ax", ".ds", ".msstyles", ".com", ".vxd", ".tsp", ".ime",
                    ".mui", ".sdb", ".msi", ".olb"}


def _copy_prefix(src, dst):
    for root, dirs, files in os.walk(src):
        rel = os.path.relpath(root, src)
        target = os.path.join(dst, rel) if rel != "." else dst
        os.makedirs(target, exist_ok=True)
        for name in dirs + files:
            s = os.path.join(root, name)
            d = os.path.join(target, name)
            if os.path.islink(s):
                os.symlink(os.readlink(s), d)
            elif name in files:
                if os.path.splitext(name)[1].lower() in _LINKED_SUFFIXES:
                    os.link(s, d)
                else:
                    shutil.copy2(s, d)
        dirs[:] = [n for n in dirs if not os.path.islink(os.path.join(root, n))]


class Prefix:
    """A Wine prefix of its own, copied from the template, with a persistent
    wineserver (process start-up drops from about 700 ms to 25 ms)."""

    _open = []

    def __init__(self, cfg, name="prefix", env=None):
        self.cfg = cfg
        self.path = cfg.path(name)
        self.extra_env = dict(env or {})
        _copy_prefix(template_prefix(cfg), self.path)
        self.env = wine_env(self.path, self.extra_env)
        # Persistent, but not for ever: should this process die without
        # stopping it, the server ends by itself a minute after its last program.
        subprocess.run(["wineserver", "-p%d" % SERVER_LINGER], env=self.env, check=True,
                       timeout=WINE_CALL_TIMEOUT)
        Prefix._open.append(self)

    def close(self):
        if self in Prefix._open:
            Prefix._open.remove(self)
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=WINE_CALL_TIMEOUT)
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=WINE_CALL_TIMEOUT)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def wine(self, *args, timeout=WINE_CALL_TIMEOUT, check=True, env=None):
        """Runs a Wine program in this prefix; returns the CompletedProcess."""
        e = self.env if not env else wine_env(self.path, {**self.extra_env, **env})
        return subprocess.run(["wine", *args], env=e, capture_output=True, timeout=timeout, check=check)

    def reg_add(self, key, name, data, kind="REG_SZ"):
        args = ["reg", "add", key, "/t", kind, "/d", data, "/f"]
        args[3:3] = ["/ve"] if name is None else ["/v", name]
        # No pipe for its output: the first program of a prefix starts Wine's
        # background services, which inherit it and hold it open until the
        # server ends (a wait of a minute for output nobody reads).
        subprocess.run(["wine", *args], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=WINE_CALL_TIMEOUT, check=True)

    def driver(self, timeout=60, env=None):
        return Driver(self, timeout=timeout, env=env)

    def drive_c(self, *parts):
        return os.path.join(self.path, "drive_c", *parts)


_work_folders = []


def _clean_up():
    """At exit, in this order: wineservers (they find their prefix by its
    folder, so it must still exist), the X server, the work folders."""
    for p in list(Prefix._open):
        with contextlib.suppress(Exception):
            p.close()
    Display.stop()
    for folder in _work_folders:
        shutil.rmtree(folder, True)


atexit.register(_clean_up)


def windows_path(path):
    """The Windows name of a Unix path, through drive Z: (Z: maps /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def q(text):
    """One driver-script argument: quoted, with quotes doubled."""
    return '"' + str(text).replace('"', '""') + '"'


# ---------------------------------------------------------------- the driver

class Driver:
    """A running e2edriver.exe. step() sends one script line and returns its
    result as a dict; a failed step raises StepError (the driver has then
    ended). Used as a context manager, it ends the driver and any process it
    left running."""

    def __init__(self, prefix, timeout=60, env=None):
        self.prefix = prefix
        self.timeout = timeout
        e = prefix.env if not env else wine_env(prefix.path, {**prefix.extra_env, **env})
        self.proc = subprocess.Popen(["wine", prefix.cfg.driver, "-"], env=e, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.results = []
        self._buffer = b""
        self.ended = False  # a failed step ends the driver

    def _read_line(self, deadline):
        fd = self.proc.stdout.fileno()
        while b"\n" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("the driver did not answer within %d s" % self.timeout)
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    raise Failure("the driver ended without an answer; stderr: %s"
                                  % self.proc.stderr.read().decode(errors="replace"))
                self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return line

    def step(self, line):
        if self.ended:
            raise Failure("driver step after a failed one: %s" % line)
        self.proc.stdin.write(line.encode("latin-1") + b"\n")
        self.proc.stdin.flush()
        deadline = time.monotonic() + self.timeout
        while True:
            raw = self._read_line(deadline)
            try:
                result = json.loads(raw.decode("latin-1"))
                break
            except ValueError:
                log("e2e: driver printed: %r" % raw)  # something else wrote to stdout
        self.results.append(result)
        if not result.get("ok"):
            self.ended = True
            raise StepError(result, line)
        return result

    def steps(self, *lines):
        return [self.step(line) for line in lines]

    def close(self):
        if self.proc.poll() is None:
            with contextlib.suppress(Exception):
                self.proc.stdin.close()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stderr):
            with contextlib.suppress(Exception):
                stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---------------------------------------------------------------- building

def make_zip(path, files, method=zipfile.ZIP_DEFLATED):
    """A ZIP archive from {name: bytes or str}; names ending in / are folders."""
    with zipfile.ZipFile(path, "w", method) as z:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
            info.compress_type = method
            info.external_attr = (0o40755 << 16 | 0x10) if name.endswith("/") else (0o644 << 16)
            z.writestr(info, data.encode() if isinstance(data, str) else data)
    return path


def build_sfx(cfg, source, out, *options):
    """mksfx SOURCE -o OUT --stub STUB OPTIONS...; returns OUT. A refusal
    raises Failure with mksfx's message."""
    cmd = [cfg.mksfx, source, "-o", out, "--stub", cfg.stub, *options]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise Failure("mksfx failed (%d): %s%s" % (r.returncode, r.stdout, r.stderr))
    return out


# ---------------------------------------------------------------- file bytes

def crc32(data):
    return zlib.crc32(data) & 0xFFFFFFFF


class StubFile:
    """A self-extractor's bytes, for reading its layout and damaging it.
    Offsets are file offsets; save() writes the file back."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = bytearray(f.read())

    def save(self, path=None):
        with open(path or self.path, "wb") as f:
            f.write(self.data)
        return path or self.path

    def u16(self, offset):
        return struct.unpack_from("<H", self.data, offset)[0]

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def put(self, offset, raw):
        self.data[offset:offset + len(raw)] = raw

    def put_u32(self, offset, value):
        self.put(offset, struct.pack("<I", value & 0xFFFFFFFF))

    def flip(self, offset, mask=0xFF):
        self.data[offset] ^= mask

    # PE layout
    @property
    def e_lfanew(self):
        return self.u32(60)

    @property
    def section_table(self):
        return self.e_lfanew + 248

    def sections(self):
        """[(name, raw offset, raw size, characteristics)] from the section table."""
        count = self.u16(self.e_lfanew + 6)
        result = []
        for i in range(count):
            at = self.section_table + 40 * i
            name = bytes(self.data[at:at + 8]).rstrip(b"\0").decode("latin-1")
            result.append((name, self.u32(at + 20), self.u32(at + 16), self.u32(at + 36)))
        return result

    def section(self, name):
        for s in self.sections():
            if s[0] == name:
                return s
        raise Failure("no section %s in %s" % (name, self.path))

    # The StubRecord
    @property
    def record(self):
        at = bytes(self.data).find(MARKER)
        if at < 0:
            raise Failure("no StubRecord marker in %s" % self.path)
        return at

    def field(self, offset, width=4):
        return (self.u16 if width == 2 else self.u32)(self.record + offset)

    def stub_crc(self):
        """The stub CRC as the start-up rule computes it."""
        n = self.field(REC_ARCHIVE_OFFSET)
        buf = bytearray(self.data[:n])
        rec = bytes(buf).find(MARKER)
        buf[rec + REC_STUB_CRC:rec + REC_STUB_CRC + 4] = b"\0\0\0\0"
        start = 0
        if self.field(REC_FLAGS) & FLAG_CRC_AFTER_HEADERS:
            start = struct.unpack_from("<I", buf, 60)[0] + 248
        return crc32(bytes(buf[start:]))

    def fix_stub_crc(self):
        """Recomputes StubCrc after a patch; a file built without one keeps 0."""
        if self.field(REC_STUB_CRC) != 0:
            self.put_u32(self.record + REC_STUB_CRC, self.stub_crc())

    def patch_record(self, field_offset, raw):
        self.put(self.record + field_offset, raw)
        self.fix_stub_crc()


def patch_record(exe, field_offset, raw):
    """Patches bytes of the StubRecord in the file and recomputes StubCrc."""
    f = StubFile(exe)
    f.patch_record(field_offset, raw)
    return f.save()


def flip_byte(path, offset, mask=0xFF):
    f = StubFile(path)
    f.flip(offset, mask)
    return f.save()


def cross_compile(cfg, source, name, *flags):
    """A Windows program compiled from a test fixture with the cross compiler,
    cached by the source's contents."""
    with open(source, "rb") as f:
        key = hashlib.sha1(f.read() + repr(flags).encode()).hexdigest()[:12]
    out = os.path.join(cfg.cache, "%s-%s.exe" % (name, key))
    if not os.path.exists(out):
        building = out + ".%d" % os.getpid()
        subprocess.run(["i686-w64-mingw32-g++", "-O2", "-static", *flags, "-o", building, source],
                       check=True, timeout=300)
        os.replace(building, out)
    return out


def copy(src, dst):
    shutil.copyfile(src, dst)
    return dst


# status-spy: a WH_CALLWNDPROCRET hook, set by the driver's hook step and
# loaded into the stub's process by Wine, that appends every text set on the
# status line (control 109) to <dll>.log. A failed run ends the dialog right
# after setting its status, too quickly to be read from outside.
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
extern "C" __declspec(dllexport) LRESULT CALLBACK StatusHook(int code, WPARAM wparam, LPARAM lparam) {
  const CWPRETSTRUCT* m = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
  if (code == HC_ACTION && m->message == WM_SETTEXT && GetDlgCtrlID(m->hwnd) == 109) {
    char text[300] = {};
    GetWindowTextA(m->hwnd, text, sizeof text);
    Append(text);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Self = instance;
  return TRUE;
}
"""


def status_spy_dll(cfg):
    """The status-line spy, built once, copied into this run's folder (its
    log, status-spy.dll.log, goes beside it)."""
    with open(cfg.path("status-spy-dll.cpp"), "w") as f:
        f.write(SPY_DLL_SOURCE)
    return copy(cross_compile(cfg, cfg.path("status-spy-dll.cpp"), "status-spy-dll", "-shared", "-Wl,--kill-at"),
                cfg.path("status-spy.dll"))


# ---------------------------------------------------------------- checks and tables

def expect(actual, expected, what):
    if actual != expected:
        raise Failure("%s: expected %r, got %r" % (what, expected, actual))


def run_table(title, cases, run_case, cfg):
    """Runs each case (an object with a .name) through run_case(case); prints
    one line per case and a last line "N passed, M failed"; exits non-zero
    when any case failed."""
    passed = failed = 0
    started = time.monotonic()
    print("%s" % title, flush=True)
    for case in cases:
        if cfg.filter and cfg.filter not in case.name:
            continue
        t0 = time.monotonic()
        try:
            run_case(case)
        except Failure as e:
            failed += 1
            print("FAIL %s (%.1f s)\n     %s" % (case.name, time.monotonic() - t0,
                                                str(e).replace("\n", "\n     ")), flush=True)
            continue
        except Exception:  # a harness fault: report it against the case, go on
            failed += 1
            print("FAIL %s: harness error\n%s" % (case.name, traceback.format_exc()), flush=True)
            continue
        passed += 1
        print("ok   %s (%.1f s)" % (case.name, time.monotonic() - t0), flush=True)
    print("time %.1f s" % (time.monotonic() - started), flush=True)
    print("%d passed, %d failed" % (passed, failed), flush=True)
    return 1 if failed else 0


def run_stub_table(title, cases, play_case, prepare=None):
    """A whole table of runs of the stub: the paths from the command line
    (the stub, the driver and mksfx must be built), the display, one prefix
    for every case, then run_table. prepare(cfg), when given, runs before the
    prefix is made. play_case(case, prefix, folder, out) plays a case: folder
    is the case's own, cfg.path("caseNN"), made empty; out is
    cfg.path("outNN"), not made. Returns the table's exit status."""
    cfg = Config()
    cfg.require("stub", "driver", "mksfx")
    Display.ensure()
    if prepare is not None:
        prepare(cfg)
    prefix = Prefix(cfg)
    numbers = itertools.count(1)

    def run_case(case):
        n = next(numbers)
        folder = cfg.path("case%02d" % n)
        os.makedirs(folder)
        play_case(case, prefix, folder, cfg.path("out%02d" % n))

    try:
        return run_table(title, cases, run_case, cfg)
    finally:
        prefix.close()


def _terminate(signum, frame):
    raise SystemExit(128 + signum)  # atexit handlers then stop Wine and Xvfb


signal.signal(signal.SIGTERM, _terminate)
