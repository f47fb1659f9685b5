#!/usr/bin/env python3
"""DLL planting under Wine: DLLs that write a marker file when loaded wait
beside a self-extractor, as in a Downloads folder, and the self-extractor
runs through Browse (which loads the shell) and an extraction. No marker may
appear.

Wine prefers its own builtin DLLs to whatever lies beside a program, so a
plain planting would pass even with nothing protecting the program: the
planted names are made native-first (WINEDLLOVERRIDES name=n,b), so that
only where the program lets the search look decides. The same rows then run
with sfxstub-nohardening.exe, a test-only build whose DLL search is left as
the system has it: there the markers must appear, which shows that the test
sees a planting when one happens.

The planted names are the DLLs that Wine's loader trace (WINEDEBUG=+loaddll)
shows the stub or its DLLs loading by name while it runs: Shell32 (Browse),
its shcore and shlwapi, uxtheme (the first window), and what the folder
browser loads as it opens: ole32 with combase and rpcrt4, and comctl32.

version.dll is planted too, but left builtin-first: Wine's own user32
imports version.dll, so native-first would load a planted one as user32 is
loaded, before the program's first instruction, whatever the program does.
Windows' user32 imports no version.dll, and a known DLL's imports come from
the system folder.

imm32 is not planted: Wine's user32 loads it as it starts, before the
program's first instruction (on Windows it is a known DLL)."""

import os
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

MARKER_DLL_SOURCE = r"""
#include <windows.h>
// Loaded: leaves NAME.dll.loaded beside itself.
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    char path[MAX_PATH + 16] = {};
    DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    lstrcpyA(path + n, ".loaded");
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  }
  return TRUE;
}
"""

FILES = {"readme.txt": b"planted beside me\n" * 50, "sub/data.bin": bytes(range(256)) * 16}
SHELL_SET = ("shell32", "shcore", "shlwapi", "uxtheme")
BROWSER_SET = ("ole32", "combase", "rpcrt4", "comctl32")
BROWSE_ID = 115


class Case:
    def __init__(self, name, stub, planted, native_first, expect_markers):
        self.name, self.stub, self.planted = name, stub, planted
        self.native_first, self.expect_markers = native_first, expect_markers


CASES = [
    # name                                                     stub          planted                      native-first              markers that must appear
    Case("hardened: shell32, shcore, shlwapi, uxtheme kept out", "hardened",   SHELL_SET,                   SHELL_SET,                ()),
    Case("hardened: the folder browser's DLLs kept out",        "hardened",   BROWSER_SET,                 BROWSER_SET,              ()),
    Case("hardened: version.dll and uxtheme.dll kept out",       "hardened",   ("version", "uxtheme"),      ("uxtheme",),             ()),
    Case("no hardening: the planted shell32 is loaded",         "nohardening", SHELL_SET,                   SHELL_SET,                ("shell32",)),
    Case("no hardening: the planted uxtheme is loaded",         "nohardening", ("version", "uxtheme"),      ("uxtheme",),             ("uxtheme",)),
    Case("no hardening: the planted ole32 is loaded at Browse", "nohardening", BROWSER_SET,                 BROWSER_SET,              ("ole32",)),
]


def play(d, exe, out):
    """Browse (opened and cancelled when the shell offers it), Unzip, the
    count, Close. Returns the exit code and whether Browse was offered."""
    d.step("start %s" % h.q(h.windows_path(exe)))
    d.step("wait-dialog")
    browsed = d.step("exists %d" % BROWSE_ID)["exists"]
    if browsed:
        d.step("command %d" % BROWSE_ID)
        d.step("wait-dialog Browse")
        d.step("command 2")
        d.step("wait-gone")
        d.step("wait-dialog setup.exe")
    d.step("set-text 106 %s" % h.q(h.windows_path(out)))
    d.step("command 1")
    box = d.step("wait-box 60000")
    h.expect(box["text"], "%d file(s) unzipped successfully" % len(FILES), "count box")
    d.step("press 1")
    d.step("wait-dialog setup.exe")
    d.step("command 2")
    return d.step("wait-exit")["exit"], browsed


def main():
    cfg = h.Config()
    cfg.require("stub", "driver", "mksfx")
    stubs = {"hardened": cfg.stub, "nohardening": os.path.join(os.path.dirname(cfg.stub), "sfxstub-nohardening.exe")}
    if not os.path.isfile(stubs["nohardening"]):
        raise SystemExit("e2e: %s not found (the cross build makes it with VORLIX_TEST_STUBS on)" % stubs["nohardening"])
    h.Display.ensure()
    with open(cfg.path("marker-dll.cpp"), "w") as f:
        f.write(MARKER_DLL_SOURCE)
    marker_dll = h.cross_compile(cfg, cfg.path("marker-dll.cpp"), "marker-dll", "-shared")
    archive = h.make_zip(cfg.path("files.zip"), FILES)
    built = {}
    prefix = h.Prefix(cfg)
    numbers = iter(range(1, 100))

    def run_case(case):
        if case.stub not in built:
            cfg.stub = stubs[case.stub]
            built[case.stub] = h.build_sfx(cfg, archive, cfg.path("%s.exe" % case.stub))
        downloads = cfg.path("downloads%02d" % next(numbers))
        os.makedirs(downloads)
        exe = h.copy(built[case.stub], os.path.join(downloads, "setup.exe"))
        for name in case.planted:
            h.copy(marker_dll, os.path.join(downloads, name + ".dll"))
        overrides = "mscoree,mshtml=;%s=n,b" % ",".join(case.native_first)
        out = cfg.path("out-" + os.path.basename(downloads))
        with prefix.driver(env={"WINEDLLOVERRIDES": overrides}) as d:
            try:
                code, browsed = play(d, exe, out)
            except h.Failure:
                if not case.expect_markers:
                    raise
                code = browsed = None  # a planted DLL in use may break the run: the markers tell
        markers = sorted(n[:-len(".dll.loaded")].lower() for n in os.listdir(downloads) if n.endswith(".dll.loaded"))
        if not case.expect_markers:
            h.expect(markers, [], "planted DLLs loaded")
            h.expect(browsed, True, "Browse offered and opened")
            h.expect(code, 0, "exit code")
            with zipfile.ZipFile(archive) as z:
                for name in FILES:
                    with open(os.path.join(out, name), "rb") as f:
                        h.expect(f.read() == z.read(name), True, "%s intact" % name)
        else:
            for name in case.expect_markers:
                h.expect(name in markers, True, "the planted %s.dll loaded (markers: %r)" % (name, markers))

    status = h.run_table("DLL planting", CASES, run_case, cfg)
    prefix.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
