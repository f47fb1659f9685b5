#!/usr/bin/env python3
"""The main dialog on a double-byte code page under Wine. Wine takes the ANSI
code page from the Unix locale: ja_JP.UTF-8, made here with localedef, gives
932; the C locale gives 1252.

On 932 the intro text and the status line take the double-byte "Helv" font,
and no other control does. A font handle cannot be read from another process
under Wine, so the check is drawn: the same dialog after the same run is
shot on both code pages, and every differing pixel must lie inside those two
controls (their rectangles come from the driver's rect step), with
differences in both.

Folder texts holding a double-byte character whose second byte is a
backslash are refused on 932; the same bytes are two plain characters on
1252."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

REFUSED = "The selected folder contains unsupported\ncharacters, please choose a different folder."
UNZIPPED = "%d file(s) unzipped successfully"
FILES = {"a.txt": "alpha\n", "b/c.txt": "gamma\n"}

SO = b"\x83\x5c".decode("latin-1")      # katakana SO on 932: trail byte is a backslash
A_KANA = b"\x82\xa0".decode("latin-1")  # hiragana A on 932: no separator byte

def locale_env(cfg, code_page):
    if code_page == 1252:
        return {"LANG": "C.UTF-8", "LC_ALL": None, "LOCPATH": None}
    folder = os.path.join(cfg.cache, "locale")
    if not os.path.isdir(os.path.join(folder, "ja_JP.UTF-8")):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", os.path.join(folder, "ja_JP.UTF-8")],
                       check=True, timeout=120, capture_output=True)
    return {"LANG": "ja_JP.UTF-8", "LC_ALL": None, "LOCPATH": folder}


def pixels(path):
    """(width, height, RGB bytes) of an image."""
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True,
                          timeout=60).stdout.split()
    raw = subprocess.run(["convert", path, "rgb:-"], check=True, capture_output=True, timeout=60).stdout
    return int(size[0]), int(size[1]), raw


def differing(a, b):
    """Coordinates of the pixels that differ between two shots of one size."""
    wa, ha, ra = pixels(a)
    wb, hb, rb = pixels(b)
    h.expect((wa, ha), (wb, hb), "screenshot sizes")
    row = wa * 3
    found = []
    for y in range(ha):
        line_a, line_b = ra[y * row:(y + 1) * row], rb[y * row:(y + 1) * row]
        if line_a == line_b:
            continue
        for x in range(wa):
            if line_a[x * 3:x * 3 + 3] != line_b[x * 3:x * 3 + 3]:
                found.append((x, y))
    return found


def inside(point, rect):
    x, y = point
    left, top, right, bottom = rect
    return left <= x < right and top <= y < bottom


class Scene:
    def __init__(self, cfg, prefix, exe, out, code_page):
        self.cfg, self.prefix, self.exe, self.out, self.code_page = cfg, prefix, exe, out, code_page

    def driver(self):
        return self.prefix.driver(env=locale_env(self.cfg, self.code_page))


def shot_after_run(s, name):
    """Runs into the output folder, then shoots the dialog with the count in
    its status line; returns the shot and the rectangles of the client area,
    101, 109 and 106."""
    with s.driver() as d:
        d.step("start %s" % h.q(h.windows_path(s.exe)))
        d.step("wait-dialog")
        d.step("send 102 0xF1 1")  # BM_SETCHECK, no focus change: the second run overwrites
        d.step("set-text 106 %s" % h.q(h.windows_path(s.out)))
        d.step("command 1")
        d.step("wait-box")
        d.step("press 1")
        h.expect(d.step("text 109")["text"], UNZIPPED % 2, "status line")
        d.step("sleep 300")  # let the box's owner repaint where the box stood
        shot = h.screenshot(s.cfg.path(name))
        rects = [tuple(r) for r in d.step("rect 0 101 109 106")["rects"]]
        d.step("command 2")
        d.step("wait-exit")
    return shot, rects


def fonts_on_932(s):
    dbcs, rects = shot_after_run(s, "dialog-932.png")
    s.code_page = 1252
    plain, rects_1252 = shot_after_run(s, "dialog-1252.png")
    h.expect(rects, rects_1252, "control rectangles on both code pages")
    client, intro, status, folder = rects
    # The caption bar is drawn by the system in a locale font of its own, and
    # the caret blinks in the folder field: both are left out.
    changed = [p for p in differing(dbcs, plain) if inside(p, client) and not inside(p, folder)]
    h.expect(len(changed) > 0, True, "the two shots differ")
    outside = [p for p in changed if not inside(p, intro) and not inside(p, status)]
    h.expect(outside[:5], [], "pixels changed outside the intro text and the status line")
    h.expect(any(inside(p, intro) for p in changed), True, "the intro text is drawn differently")
    h.expect(any(inside(p, status) for p in changed), True, "the status line is drawn differently")


def folder_text(tail, refused):
    """A folder below the output folder ending in the given characters."""
    def play(s):
        with s.driver() as d:
            d.step("start %s" % h.q(h.windows_path(s.exe)))
            d.step("wait-dialog")
            d.step("set-text 106 %s" % h.q(h.windows_path(s.out) + "\\" + tail))
            d.step("command 1")
            box = d.step("wait-box")
            d.step("press 1")
            d.step("command 2")
            d.step("wait-exit")
        if refused:
            h.expect(box["text"], REFUSED, "box text")
            h.expect(box["icon"], "error", "box icon")
            h.expect(os.path.exists(s.out), False, "anything unzipped")
        else:
            h.expect(box["text"], UNZIPPED % 2, "box text")
            h.expect(len(os.listdir(s.out)), 1, "one folder made in the output folder")
    return play


class Case:
    def __init__(self, name, code_page, play):
        self.name, self.code_page, self.play = name, code_page, play


CASES = [
    # name                                                     code page  play
    Case("932: only the intro text and status line take Helv", 932,       fonts_on_932),
    Case("932: a character with trail byte 0x5C is refused",   932,       folder_text(SO, True)),
    Case("932: a character without separator bytes is taken",  932,       folder_text(A_KANA, False)),
    Case("1252: the same bytes are two plain characters",      1252,      folder_text(SO, False)),
]


def main():
    def play_case(case, prefix, folder, out):
        archive = h.make_zip(os.path.join(folder, "files.zip"), FILES)
        exe = h.build_sfx(prefix.cfg, archive, os.path.join(folder, "setup.exe"))
        case.play(Scene(prefix.cfg, prefix, exe, out, case.code_page))

    return h.run_stub_table("code pages: double-byte font and folder check", CASES, play_case)


if __name__ == "__main__":
    sys.exit(main())
