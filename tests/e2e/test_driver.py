#!/usr/bin/env python3
"""The driver against a fixture program with known answers (fixtures/boxapp.cpp,
compiled here with the cross compiler), so that a fault in the test tool
shows up as itself and not as a fault of the stub."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

FIXTURE = "Fixture"


class BoxCase:
    # name, MessageBox type, button to press, expected icon, expected button ids
    def __init__(self, name, mb_type, press, icon, buttons):
        self.name, self.mb_type, self.press, self.icon, self.buttons = name, mb_type, press, icon, buttons


BOX_CASES = [
    BoxCase("box: OK, no icon", 0x00, 1, "none", [1]),
    BoxCase("box: OK, error icon", 0x10, 1, "error", [1]),
    BoxCase("box: Yes/No, question icon, No", 0x24, 7, "question", [6, 7]),
    BoxCase("box: OK/Cancel, warning icon, Cancel", 0x31, 2, "warning", [1, 2]),
    BoxCase("box: information icon", 0x40, 1, "information", [1]),
    BoxCase("box: Abort/Retry/Ignore, Retry", 0x02, 4, "none", [3, 4, 5]),
]


class DialogCase:
    # name, steps after wait-dialog: (script line, key, expected value or None)
    def __init__(self, name, steps, exit_code=7):
        self.name, self.steps, self.exit_code = name, steps, exit_code


DIALOG_CASES = [
    DialogCase("dialog: title and static text", [
        ("title", "title", "Fixture dialog"),
        ("text 101", "text", "ready"),
        ("click 2", None, None)]),
    DialogCase("dialog: set-text with blanks and quotes, read back", [
        ('set-text 106 "C:\\My ""Files"""', None, None),
        ("text 106", "text", 'C:\\My "Files"'),
        ("click 2", None, None)]),
    DialogCase("dialog: checkbox toggles by click", [
        ("check 102", "check", 0),
        ("click 102", None, None),
        # The click is posted; a sent query can overtake it in the queue.
        ("sleep 300", None, None),
        ("check 102", "check", 1),
        ("click 2", None, None)]),
    DialogCase("dialog: a click changes status text and disables a button", [
        ("enabled 104", "enabled", True),
        ("set-text 106 abc", None, None),
        ("click 1", None, None),
        ("wait-text 109 go:abc", "text", "go:abc"),
        ("enabled 104", "enabled", False),
        ("visible 109", "visible", True),
        ("command 2", None, None)]),
    DialogCase("dialog: meter messages", [
        ("meter-pos", "result", 42),
        ("meter-range", "result", 100),
        ("click 2", None, None)]),
    DialogCase("dialog: control existence", [
        ("exists 201", "exists", True),
        ("exists 999", "exists", False),
        ("click 2", None, None)]),
    DialogCase("dialog: owned box while Shift is held", [
        ("key-shift down", None, None),
        ("command 104", None, None),
        ("wait-box", "text", "shift down"),
        ("press 6", None, None),
        ("key-shift up", None, None),
        ("command 104", None, None),
        ("wait-box", "owned", True),
        ("text 65535", "text", "shift up"),
        ("press 7", None, None),
        ("title", "title", "Fixture dialog"),
        ("click 2", None, None),
        ("wait-gone", None, None)]),
]


class FailCase:
    # name, script, the error text expected in the failing step
    def __init__(self, name, lines, error_part):
        self.name, self.lines, self.error_part = name, lines, error_part


def main():
    cfg = h.Config()
    cfg.require("driver")
    fixture = h.cross_compile(cfg, os.path.join(h.HERE, "fixtures", "boxapp.cpp"), "boxapp", "-mwindows")
    exe = h.windows_path(fixture)
    h.Display.ensure()
    prefix = h.Prefix(cfg)

    fail_cases = [
        FailCase("failure: wait-box times out when no box comes",
                 ["start %s dialog" % h.q(exe), "wait-box 300"], "timeout after 300 ms"),
        FailCase("failure: the process ends while a dialog is awaited",
                 ["start %s nothing" % h.q(exe), "wait-dialog 5000"], "process exited (code 3)"),
        FailCase("failure: unknown step", ["frobnicate"], "unknown step"),
        FailCase("failure: control step before any window", ["start %s nothing" % h.q(exe), "text 1"],
                 "no current window"),
    ]

    def run_box(case):
        with prefix.driver() as d:
            d.step("start %s box %d %s" % (h.q(exe), case.mb_type, h.q("text of " + case.name)))
            box = d.step("wait-box")
            h.expect(box["text"], "text of " + case.name, "text")
            h.expect(box["caption"], FIXTURE, "caption")
            h.expect(box["icon"], case.icon, "icon")
            h.expect([b["id"] for b in box["buttons"]], case.buttons, "buttons")
            h.expect(box["owned"], False, "owned")
            d.step("press %d" % case.press)
            h.expect(d.step("wait-exit")["exit"], case.press, "exit code (the button pressed)")

    def run_dialog(case):
        with prefix.driver() as d:
            d.step("start %s dialog" % h.q(exe))
            d.step("wait-dialog Fixture")
            for line, key, value in case.steps:
                result = d.step(line)
                if key is not None:
                    h.expect(result.get(key), value, line)
            h.expect(d.step("wait-exit")["exit"], case.exit_code, "exit code")

    def run_fail(case):
        with prefix.driver() as d:
            try:
                for line in case.lines:
                    d.step(line)
            except h.StepError as e:
                if case.error_part not in e.result.get("error", ""):
                    raise h.Failure("wrong error: %s" % e.result.get("error"))
                d.proc.wait(30)
                h.expect(d.proc.returncode, 1, "driver exit code after a failed step")
                return
            raise h.Failure("the script did not fail")

    def run_case(case):
        {BoxCase: run_box, DialogCase: run_dialog, FailCase: run_fail}[type(case)](case)

    status = h.run_table("driver against the fixture program", BOX_CASES + DIALOG_CASES + fail_cases,
                         run_case, cfg)
    prefix.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
