#!/usr/bin/env python3
"""File names beyond ASCII, under Wine. Archives by real writers, with names
in Latin, Cyrillic, Greek, CJK and emoji, are made into self-extractors and
unzipped unattended. Under Wine a wide name reaches the Linux file system as
UTF-8, so the results are checked there: each file's bytes against what
Info-ZIP unzip extracts from the same entry, each name against the decoding
rules (bit 11 and valid UTF-8, else a Unicode Path field whose CRC-32 matches
the stored name, else code page 437). Hostile names follow, which must land
inside the folder as themselves or be refused. Last, what the user sees: the
overwrite question, the status line and the meter with such names, the header
strings in Cyrillic and CJK, and folders outside the ANSI code page typed,
given after -auto or taken from the header block."""

import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs")
PASSWORD = "pass word"
UTF8_ENV = {**os.environ, "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}

# One name per script; folders included. Every file's content is its own.
NAMES = ["café.txt", "straße/Äpfel.txt", "Привет мир.txt", "Ελληνικά.txt", "日本語/文書.txt",
         "😀 smile.txt"]
# Names that code page 437 holds, for the archives written in it.
CP437_NAMES = ["café.txt", "straße/Äpfel.txt", "naïve ½.txt"]


def content(name):
    return ("%s\n" % name).encode() * 50


def make_tree(root, names, encode=lambda n: n.encode()):
    for n in names:
        path = os.path.join(os.fsencode(root), encode(n))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content(n))
    for path, dirs, files in os.walk(os.fsencode(root)):
        for n in files + dirs:
            os.utime(os.path.join(path, n), (1700000000, 1700000000))


def run(cmd, cwd, stdout=None):
    subprocess.run(cmd, cwd=cwd, check=True, timeout=120, env=UTF8_ENV, stdout=stdout or subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


# ---------------------------------------------------------------- the rules

def local_entries(path):
    """(raw name, flags, local extra field) of every entry, in central order,
    read from the local headers the stub reads."""
    data = open(path, "rb").read()
    end = data.rfind(b"PK\x05\x06")
    count, _, start = struct.unpack_from("<HII", data, end + 10)
    entries, at = [], start
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        offset = struct.unpack_from("<I", data, at + 42)[0]
        flags = struct.unpack_from("<H", data, offset + 6)[0]
        n, e = struct.unpack_from("<HH", data, offset + 26)
        name = data[offset + 30:offset + 30 + n]
        entries.append((name, flags, data[offset + 30 + n:offset + 30 + n + e]))
        at += 46 + name_len + extra_len + comment_len
    return entries


def unicode_path(name, extra):
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        block = extra[at + 4:at + 4 + size]
        if len(block) < size:
            return None
        if tag == 0x7075 and size >= 5 and block[0] == 1:
            if struct.unpack_from("<I", block, 1)[0] != zlib.crc32(name) or b"\0" in block[5:]:
                return None
            try:
                return block[5:].decode("utf-8")
            except UnicodeDecodeError:
                return None
        at += 4 + size
    return None


def decoded(name, flags, extra):
    """The name by the rules every extractor follows."""
    if flags & 0x800:
        try:
            return name.decode("utf-8")  # Python's codec refuses overlongs and surrogates too
        except UnicodeDecodeError:
            pass
    via_field = unicode_path(name, extra)
    return via_field if via_field is not None else name.decode("cp437")


def on_disk(root):
    """{relative name (str): bytes or None for a folder} below root."""
    seen = {}
    slash = b"/" if isinstance(root, bytes) else "/"
    for path, dirs, files in os.walk(root):
        for n in dirs:
            seen[os.path.relpath(os.path.join(path, n), root) + slash] = None
        for n in files:
            full = os.path.join(path, n)
            seen[os.path.relpath(full, root)] = open(full, "rb").read()
    return seen


def expected_names(archive):
    """The names the rules give, as they land: '\\' is a separator, '.' components
    vanish, every folder on the way is made."""
    want = set()
    for raw, flags, extra in local_entries(archive):
        parts = [p for p in decoded(raw, flags, extra).replace("\\", "/").split("/") if p != "."]
        for i in range(1, len(parts)):
            want.add("/".join(parts[:i]) + "/")
        if parts and parts[-1]:
            want.add("/".join(parts))
    return want


def unzip_contents(archive, scratch, password=None):
    """The bytes of every file Info-ZIP unzip makes of the archive, sorted.
    Its names are no oracle (it writes stored bytes, or converts them from
    the OEM code page for names made on FAT), so they are not looked at."""
    unzip = ["unzip", "-q", "-o"] + (["-P", password] if password else []) + [archive, "-d", scratch]
    r = subprocess.run(unzip, timeout=120, capture_output=True)
    h.expect(r.returncode in (0, 1), True, "unzip's exit code %d: %s" % (r.returncode, r.stderr[-300:]))
    return sorted(data for data in on_disk(os.fsencode(scratch)).values() if data is not None)


# ---------------------------------------------------------------- crafted archives

def raw_zip(path, entries):
    """A stored archive from (raw name bytes, flags, extra, data) tuples,
    written field by field: the names go in exactly as given."""
    out, central = bytearray(), bytearray()
    for name, flags, extra, data in entries:
        crc, offset = zlib.crc32(data), len(out)
        out += struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 10, flags, 0, 0x6000, 0x5021, crc, len(data), len(data),
                           len(name), len(extra)) + name + extra + data
        central += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", 10, 10, flags, 0, 0x6000, 0x5021, crc,
                               len(data), len(data), len(name), len(extra), 0, 0, 0, 0, offset) + name + extra
    out += central + struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, len(entries), len(entries), len(central),
                                 len(out), 0)
    open(path, "wb").write(bytes(out))
    return path


def unicode_field(stored, name):
    utf8 = name.encode()
    return struct.pack("<HHBI", 0x7075, 5 + len(utf8), 1, zlib.crc32(stored)) + utf8


def folders_and_files(names, encode, flags_of, extra_of):
    entries, seen = [], set()
    for n in names:
        parts = n.split("/")
        for i in range(1, len(parts)):
            folder = "/".join(parts[:i]) + "/"
            if folder not in seen:
                seen.add(folder)
                raw = encode(folder)
                entries.append((raw, flags_of(folder), extra_of(raw, folder), b""))
        raw = encode(n)
        entries.append((raw, flags_of(n), extra_of(raw, n), content(n)))
    return entries


# ---------------------------------------------------------------- the writers

def seven_zip():
    return shutil.which("7zz") or shutil.which("7z")


def writer(cmd_for):
    def make(cfg, tree, out):
        run(cmd_for(out), tree)
    return make


def bsdtar(cfg, tree, out):
    with open(out, "wb") as f:
        run(["bsdtar", "--format", "zip", "-cf", "-", "."], tree, stdout=f)


def python_zipfile(cfg, tree, out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for path, dirs, files in sorted(os.walk(tree)):
            for n in sorted(files):
                full = os.path.join(path, n)
                z.write(full, os.path.relpath(full, tree))


def info_zip_unicode_path(cfg, tree, out):
    """As Info-ZIP zip on Windows writes a name outside the OEM code page: the
    OEM bytes (with '?' for what it lacks) and the UTF-8 name in 0x7075."""
    encode = lambda n: n.encode("cp437", "replace")
    raw_zip(out, folders_and_files(NAMES, encode, lambda n: 0, lambda raw, n: unicode_field(raw, n)))


def cp437_plain(cfg, tree, out):
    """As Windows' own ZIP folders and 7-Zip write names that fit the OEM code
    page: its bytes, no flag, no extra field."""
    raw_zip(out, folders_and_files(CP437_NAMES, lambda n: n.encode("cp437"), lambda n: 0, lambda raw, n: b""))


def bsdtar_cp437(cfg, tree, out):
    """bsdtar sets bit 11 over whatever bytes the file system holds: here CP437 names."""
    cp_tree = cfg.path("tree-cp437")
    if not os.path.exists(cp_tree):
        make_tree(cp_tree, CP437_NAMES, lambda n: n.encode("cp437"))
    with open(out, "wb") as f:
        run(["bsdtar", "--format", "zip", "-cf", "-", "."], cp_tree, stdout=f)


class Writer:
    def __init__(self, name, make, password=None, must_flag=None):
        self.name, self.make, self.password, self.must_flag = name, make, password, must_flag


WRITERS = [
    Writer("Info-ZIP zip", writer(lambda out: ["zip", "-q", "-r", out, "."])),
    Writer("Info-ZIP zip -e", writer(lambda out: ["zip", "-q", "-r", "-P", PASSWORD, out, "."]), password=PASSWORD),
    Writer("7-Zip default", writer(lambda out: [seven_zip(), "a", "-tzip", "-bd", out, "."])),
    Writer("7-Zip -mcu=on", writer(lambda out: [seven_zip(), "a", "-tzip", "-bd", "-mcu=on", out, "."])),
    Writer("bsdtar", bsdtar),
    Writer("Python zipfile", python_zipfile),
    Writer("jar", writer(lambda out: ["jar", "cfM", out, "."])),
    Writer("Unicode Path field (0x7075) over OEM bytes", info_zip_unicode_path, must_flag=0),
    Writer("CP437 names without the flag", cp437_plain, must_flag=0),
    Writer("bsdtar over CP437 names: flagged, not UTF-8", bsdtar_cp437, must_flag=0x800),
]


def run_auto(prefix, exe, out, password=None):
    with prefix.driver() as d:
        d.step("start %s -auto %s" % (h.q(h.windows_path(exe)), h.q(h.windows_path(out))))
        if password:
            d.step("wait-dialog Password")
            d.step("set-text 402 %s" % h.q(password))
            d.step("command 1")
        return d.step("wait-exit 60000")["exit"]


def writers_table():
    cfg = h.Config()
    cfg.require("stub", "driver", "mksfx")
    h.Display.ensure()
    tree = cfg.path("tree")
    make_tree(tree, NAMES)
    prefix = h.Prefix(cfg)
    numbers = {}

    def run_case(case):
        numbers[case.name] = n = len(numbers) + 1
        archive, exe = cfg.path("w%02d.zip" % n), cfg.path("w%02d.exe" % n)
        scratch, out = cfg.path("w%02d.unzip" % n), cfg.path("w%02d.out" % n)
        case.make(cfg, tree, archive)
        entries = local_entries(archive)
        if case.must_flag is not None:
            high = {flags & 0x800 for name, flags, _ in entries if any(b >= 0x80 for b in name)}
            h.expect(high, {case.must_flag}, "bit 11 on the names beyond ASCII, as the writer sets it")
        want = expected_names(archive)
        unzipped = unzip_contents(archive, scratch, case.password)
        h.build_sfx(cfg, archive, exe)
        # The builder keeps names, flags and extra fields as the writer stored them.
        h.expect([(nm, fl & 0x800) for nm, fl, _ in local_entries(exe)], [(nm, fl & 0x800) for nm, fl, _ in entries],
                 "stored names and bit 11 in the self-extractor")
        os.makedirs(out)
        h.expect(run_auto(prefix, exe, out, case.password), 0, "exit code")
        got = on_disk(out)
        h.expect(sorted(got), sorted(want), "names on the Linux side")
        h.expect(sorted(data for data in got.values() if data is not None), unzipped, "bytes against unzip's")
        # Where the rules give back the tree's own name, the file is that file.
        for name, data in got.items():
            if name in NAMES or name in CP437_NAMES:
                h.expect(data, content(name), "bytes of " + name)

    try:
        return h.run_table("Names beyond ASCII from real writers", WRITERS, run_case, cfg)
    finally:
        prefix.close()


# ---------------------------------------------------------------- hostile names

class Hostile:
    def __init__(self, name, raw, flags=0x800, extra=b"", refused=False):
        self.name, self.raw, self.flags, self.extra, self.refused = name, raw, flags, extra, refused


def field_for(stored, name):
    return unicode_field(stored, name)


HOSTILE = [
    Hostile("U+FF0E U+FF0E U+FF0F: one file of that name", "．．／evil.txt".encode()),
    Hostile("U+FF0E U+FF0E U+FF3C: one file of that name", "．．＼evil.txt".encode()),
    Hostile("U+FF0E U+FF0E as a folder", "．．/evil.txt".encode()),
    Hostile("a climb of fullwidth characters", "sub／．．／．．／．．／evil.txt".encode()),
    Hostile("U+FF1A fullwidth colon after a drive letter", "C：＼evil.txt".encode()),
    Hostile("overlong '.', '.', '/' under bit 11: CP437", b"\xc0\xae\xc0\xae\xc0\xafevil.txt"),
    Hostile("three-byte overlong dots under bit 11: CP437", b"\xe0\x80\xae\xe0\x80\xae/evil.txt"),
    Hostile("four-byte overlong '/' under bit 11: CP437", b"..\xf0\x80\x80\xafevil.txt"),
    Hostile("surrogates under bit 11: CP437", b"\xed\xa0\x80\xed\xb0\x80.txt"),
    Hostile("above U+10FFFF under bit 11: CP437", b"\xf4\x90\x80\x80.txt"),
    Hostile("a truncated sequence under bit 11: CP437", b"evil\xe6\x97.txt"),
    Hostile("a Unicode Path that climbs", b"x\x82.txt", 0, field_for(b"x\x82.txt", "../evil.txt"), True),
    Hostile("a Unicode Path that climbs with backslashes", b"x\x82.txt", 0,
            field_for(b"x\x82.txt", "..\\..\\evil.txt"), True),
    Hostile("a Unicode Path with a drive", b"x\x82.txt", 0, field_for(b"x\x82.txt", "C:\\evil.txt"), True),
    Hostile("a Unicode Path to a share", b"x\x82.txt", 0,
            field_for(b"x\x82.txt", "\\\\server\\share\\evil.txt"), True),
    Hostile("a Unicode Path of fullwidth characters: itself", b"x\x82.txt", 0,
            field_for(b"x\x82.txt", "．．／evil.txt")),
    Hostile("a Unicode Path of another name's CRC: CP437", b"x\x82.txt", 0, field_for(b"other", "../evil.txt")),
    Hostile("COM and U+00B9 under bit 11: a device", "COM¹.txt".encode(), refused=True),
    Hostile("a name of dots under bit 11", "../evil.txt".encode(), refused=True),
]


def hostile_table():
    def play(case, prefix, folder, out):
        archive = raw_zip(os.path.join(folder, "hostile.zip"), [(b"ok.txt", 0, b"", b"ok"),
                                                                 (case.raw, case.flags, case.extra, b"evil"),
                                                                 (b"after.txt", 0, b"", b"after")])
        exe = h.build_sfx(prefix.cfg, archive, os.path.join(folder, "hostile.exe"), "--allow-unsafe-names")
        os.makedirs(out)
        with prefix.driver() as d:
            d.step("start %s -auto %s" % (h.q(h.windows_path(exe)), h.q(h.windows_path(out))))
            if case.refused:
                box = d.step("wait-box")
                h.expect(box["text"].startswith("Zip contains an unsafe file name"), True, "refusal: " + box["text"])
                d.step("press 1")
                h.expect(d.step("wait-exit 60000")["exit"], 3, "exit code of a refused name")
            else:
                h.expect(d.step("wait-exit 60000")["exit"], 0, "exit code")
        got = on_disk(out)
        if case.refused:
            h.expect(sorted(got), ["ok.txt"], "written before the refusal")
        else:
            name = decoded(case.raw, case.flags, case.extra)
            parts = name.split("/")
            want = ["/".join(parts[:i]) + "/" for i in range(1, len(parts))] + [name, "after.txt", "ok.txt"]
            h.expect(sorted(got), sorted(want), "names on the Linux side")
            h.expect(got[name], b"evil", "bytes of the hostile entry")
        h.expect(sorted(os.listdir(folder)), ["hostile.exe", "hostile.zip"], "nothing beside the archive")
        h.expect(sorted(os.listdir(os.path.dirname(out))).count("evil.txt"), 0, "nothing beside the folder")
        for path, dirs, files in os.walk(prefix.drive_c()):
            h.expect([n for n in files if "evil" in n], [], "evil files below C:\\ (%s)" % path)

    return h.run_stub_table("Hostile names beyond ASCII stay inside the folder", HOSTILE, play)


# ---------------------------------------------------------------- what the user sees

def utf8(text):
    """A script argument: the driver takes the line's bytes, the harness sends latin-1."""
    return text.encode().decode("latin-1")


def shown(text):
    return text.encode("latin-1").decode()


def unicode_zip(path, files):
    """Python's zipfile: bit 11 and UTF-8 for every name beyond ASCII."""
    return h.make_zip(path, files)


def screenshot_to_docs(cfg, name):
    """The screenshot goes to the run folder; with VORLIX_DOCS_SHOTS=1 also to
    docs/, which holds the ones of the last such run."""
    shot = h.screenshot(cfg.path(name))
    if os.environ.get("VORLIX_DOCS_SHOTS") == "1":
        shutil.copyfile(shot, os.path.join(DOCS, name))


def windows_name(path):
    return h.windows_path(path)


class Ui:
    def __init__(self, name, play, cjk_fonts=False):
        self.name, self.play, self.cjk_fonts = name, play, cjk_fonts


# Wine's MS Sans Serif and Tahoma have no CJK glyphs: the dialog title, the
# folder field and the message boxes draw CJK letters as empty boxes. Font
# linking makes those faces take the glyphs they lack from WenQuanYi Micro
# Hei. Wine links only outline fonts, so the bitmap MS Sans Serif goes and
# the outline face of that name draws the dialog. Every process of such a
# prefix loads the larger font set, so only the cases that take screenshots
# run in one.
CJK_FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
CJK_LINK = "%s,WenQuanYi Micro Hei" % os.path.basename(CJK_FONT)
SYSTEM_LINK = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink"
LINKED_FACES = ("Tahoma", "Tahoma Bold", "MS Sans Serif", "Microsoft Sans Serif")


def cjk_font_prefix(cfg):
    """A prefix whose dialog, caption and message box faces fall back to a CJK font."""
    prefix = h.Prefix(cfg, "prefix-cjk")
    fonts = prefix.drive_c("windows", "Fonts")
    for name in os.listdir(fonts):
        # Hard links to the template's files: removing them leaves it whole.
        if name.lower().startswith("sserif") and name.lower().endswith(".fon"):
            os.remove(os.path.join(fonts, name))
    shutil.copyfile(CJK_FONT, os.path.join(fonts, os.path.basename(CJK_FONT)))
    for face in LINKED_FACES:
        prefix.reg_add(SYSTEM_LINK, face, CJK_LINK, "REG_MULTI_SZ")
    return prefix


def ui_overwrite_with_meter(prefix, folder, out):
    """A large archive shows the meter at once; the question about a CJK name
    is up while the meter's caption names it: the screenshot of docs/."""
    cjk = "日本語の文書.txt"
    big = random.Random(10).randbytes(700000)  # stored: the end record lies beyond 512 KiB
    archive = unicode_zip(os.path.join(folder, "big.zip"), {"大きい.bin": big, cjk: "新しい\n"})
    exe = h.build_sfx(prefix.cfg, archive, os.path.join(folder, "big.exe"))
    os.makedirs(out)
    open(os.path.join(out, cjk), "w").write("old\n")
    with prefix.driver() as d:
        d.step("utf8 on")
        d.step("start %s -auto %s" % (h.q(windows_name(exe)), h.q(windows_name(out))))
        box = d.step("wait-box")
        h.expect(shown(box["text"]), "File %s\\%s already exists.  Overwrite file?" % (windows_name(out), cjk),
                 "the overwrite question")
        d.step("wait-dialog")
        h.expect(d.step("visible 201")["visible"], True, "meter shown")
        screenshot_to_docs(prefix.cfg, "names-meter-cjk.png")
        d.step("wait-box")
        d.step("press 6")
        h.expect(d.step("wait-exit 60000")["exit"], 0, "exit code")
    h.expect(open(os.path.join(out, cjk)).read(), "新しい\n", "rewritten file")


def ui_status_line(prefix, folder, out):
    """A small archive: the status line names the Cyrillic file being written
    while the question about the next, Greek, one is up."""
    archive = unicode_zip(os.path.join(folder, "small.zip"), {"Привет.txt": "1\n", "Ελληνικά.txt": "2\n"})
    exe = h.build_sfx(prefix.cfg, archive, os.path.join(folder, "small.exe"))
    os.makedirs(out)
    open(os.path.join(out, "Ελληνικά.txt"), "w").write("old\n")
    with prefix.driver() as d:
        d.step("utf8 on")
        d.step("start %s -auto %s" % (h.q(windows_name(exe)), h.q(windows_name(out))))
        box = d.step("wait-box")
        h.expect(shown(box["text"]), "File %s\\Ελληνικά.txt already exists.  Overwrite file?" % windows_name(out),
                 "the overwrite question")
        d.step("wait-dialog")
        h.expect(shown(d.step("text 109")["text"]), "Unzipping Привет.txt", "status line")
        d.step("wait-box")
        d.step("press 7")
        h.expect(d.step("wait-exit 60000")["exit"], 1, "exit code with a file kept")
    h.expect(on_disk(out), {"Привет.txt": b"1\n", "Ελληνικά.txt": b"old\n"}, "files")


HEADER = {"caption": "Установка 日本語", "message": "Добро пожаловать! ようこそ。",
          "folder": "C:\\Программы\\日本語 フォルダ", "info": "Сведения: 情報"}


def ui_header_strings(prefix, folder, out):
    """Caption, initial message, default folder and -info text in Cyrillic and
    CJK: the screenshot of docs/, then the files land in that folder."""
    archive = unicode_zip(os.path.join(folder, "strings.zip"), {"Документ.txt": "д\n", "目录/文件.txt": "文\n"})
    exe = h.build_sfx(prefix.cfg, archive, os.path.join(folder, "strings.exe"), "--caption", HEADER["caption"],
                      "--caption-title", "--message", HEADER["message"], "--folder", HEADER["folder"],
                      "--info", HEADER["info"])
    target = prefix.drive_c("Программы", "日本語 フォルダ")
    with prefix.driver() as d:
        d.step("utf8 on")
        d.step("start %s -info" % h.q(windows_name(exe)))
        box = d.step("wait-box")
        h.expect(shown(box["text"]), HEADER["info"], "-info text")
        d.step("press 1")
        d.step("wait-exit")
        d.step("start %s" % h.q(windows_name(exe)))
        box = d.step("wait-box")
        h.expect((shown(box["text"]), shown(box["caption"])), (HEADER["message"], HEADER["caption"]),
                 "initial message and its caption")
        d.step("press 1")
        dialog = d.step("wait-dialog")
        h.expect(shown(dialog["title"]), HEADER["caption"], "dialog title")
        h.expect(shown(d.step("text 106")["text"]), HEADER["folder"], "folder field")
        screenshot_to_docs(prefix.cfg, "names-strings.png")
        d.step("command 1")
        box = d.step("wait-box")
        h.expect(box["text"], "2 file(s) unzipped successfully", "result")
        d.step("press 1")
        d.step("command 2")
        h.expect(d.step("wait-exit")["exit"], 0, "exit code")
    h.expect(on_disk(target), {"Документ.txt": b"\xd0\xb4\n", "目录/": None, "目录/文件.txt": "文\n".encode()},
             "files in the header's folder")


def ui_typed_and_auto_folders(prefix, folder, out):
    """A folder outside the ANSI code page typed into the field, and one given
    after -auto on the command line."""
    archive = unicode_zip(os.path.join(folder, "f.zip"), {"a.txt": "a\n", "ü/日.txt": "b\n"})
    exe = h.build_sfx(prefix.cfg, archive, os.path.join(folder, "f.exe"))
    typed = "C:\\入力 文件夹\\Ввод"
    given = "C:\\出力 Вывод"
    with prefix.driver() as d:
        d.step("utf8 on")
        d.step("start %s" % h.q(windows_name(exe)))
        d.step("wait-dialog")
        d.step("set-text 106 %s" % h.q(utf8(typed)))
        h.expect(shown(d.step("text 106")["text"]), typed, "typed folder")
        d.step("command 1")
        d.step("wait-box")
        d.step("press 1")
        d.step("command 2")
        h.expect(d.step("wait-exit")["exit"], 0, "exit code, typed folder")
        d.step("start %s -auto %s" % (h.q(windows_name(exe)), h.q(utf8(given))))
        h.expect(d.step("wait-exit 60000")["exit"], 0, "exit code, -auto folder")
    want = {"a.txt": b"a\n", "ü/": None, "ü/日.txt": b"b\n"}
    h.expect(on_disk(prefix.drive_c("入力 文件夹", "Ввод")), want, "files in the typed folder")
    h.expect(on_disk(prefix.drive_c("出力 Вывод")), want, "files in the -auto folder")


UI = [
    Ui("overwrite question and meter with a CJK name", ui_overwrite_with_meter, cjk_fonts=True),
    Ui("status line with a Cyrillic name", ui_status_line),
    Ui("caption, message, folder and -info in Cyrillic and CJK", ui_header_strings, cjk_fonts=True),
    Ui("typed and -auto folders outside the ANSI code page", ui_typed_and_auto_folders),
]


def ui_table():
    cjk = []  # the screenshot cases' prefix, made when the first of them runs

    def play(case, prefix, folder, out):
        if case.cjk_fonts:
            if not cjk:
                cjk.append(cjk_font_prefix(prefix.cfg))
            prefix = cjk[0]
        case.play(prefix, folder, out)

    try:
        return h.run_stub_table("What the user sees of names beyond ASCII", UI, play)
    finally:
        for prefix in cjk:
            prefix.close()


if __name__ == "__main__":
    status = ui_table()
    status |= writers_table()
    status |= hostile_table()
    sys.exit(status)
