#!/usr/bin/env python3
"""Start-up integrity rules under Wine: each row builds a self-extractor with
mksfx, damages or patches one thing, runs it with a command-line tail, and
says what the user must see: a message box (text, icon) or the main dialog.
Every path ends the process with its class's exit code: 0 after the
information box or the main dialog, 2 for a damaged or incomplete file."""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

INFO = "Info text of the container table"
HEADER_CORRUPT = "Vorlix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
END_SIGNATURE = b"PK\x05\x06"


class Box:
    """A message box before the main dialog: no owner, the product caption,
    OK only; OK ends the process."""

    def __init__(self, text, icon, exit_code):
        self.text, self.icon, self.exit_code = text, icon, exit_code


class MainDialog:
    """Start-up passed: the main dialog shows; Close ends the process."""

    exit_code = 0


INFO_BOX = Box(INFO, "none", 0)
CORRUPT_BOX = Box(HEADER_CORRUPT, "error", 2)
DAMAGED_BOX = Box(DAMAGED, "error", 2)
INCOMPLETE_BOX = Box(INCOMPLETE, "error", 2)


# Damage: each takes the StubFile of a fresh copy and changes it in place.

def nothing(f):
    pass


def flip_at(section, find=None, record_field=None):
    """Flips one byte that must lie in the named section: the first byte of
    a string found in the file, or a byte of the StubRecord. The CRC is not
    recomputed."""
    def damage(f):
        at = f.record + record_field if find is None else bytes(f.data).find(find)
        _, start, size, _ = f.section(section)
        if not start <= at < start + size:
            raise h.Failure("byte 0x%x is not in %s" % (at, section))
        f.flip(at)
    return damage


def flip_dos_stub(f):
    at = bytes(f.data).find(b"This program")
    if not 64 <= at < f.e_lfanew:
        raise h.Failure("no DOS stub message between the DOS header and the NT headers")
    f.flip(at + 5)


def change_u32(offset_of):
    """Changes a u32 of the headers, outside the StubRecord, CRC left alone."""
    def damage(f):
        at = offset_of(f)
        f.put_u32(at, f.u32(at) ^ 0x01020304)
    return damage


def flip_section_name(f):
    f.flip(f.section_table + 7)  # last byte of the first section's name: the loader ignores names


def flip_info_text(f):
    at = bytes(f.data).find(INFO.encode(), f.field(h.REC_HEADER_OFFSET))
    if not f.field(h.REC_HEADER_OFFSET) <= at < f.field(h.REC_ARCHIVE_OFFSET):
        raise h.Failure("the info text is not inside the HeaderBlock")
    f.flip(at)


def flip_archive(f):
    # The first local header's version byte: the archive is outside the stub
    # CRC, and start-up reads nothing of it but the end record.
    f.flip(f.field(h.REC_ARCHIVE_OFFSET) + 4)


def record(field, raw):
    """Patches a StubRecord field and recomputes StubCrc."""
    def damage(f):
        f.patch_record(field, raw(f) if callable(raw) else raw)
    return damage


def u32(value_of):
    return lambda f: struct.pack("<I", value_of(f))


def wrong_stub_crc(f):
    f.put_u32(f.record + h.REC_STUB_CRC, f.field(h.REC_STUB_CRC) ^ 0x00010000)


def end_signature_at_end(tail_bytes):
    """Appends bytes after the archive and points EocdOffset at them."""
    def damage(f):
        end = len(f.data)
        f.data += tail_bytes
        f.patch_record(h.REC_EOCD_OFFSET, struct.pack("<I", end))
    return damage


def truncate_at(offset_of):
    def damage(f):
        del f.data[offset_of(f):]
    return damage


class Case:
    def __init__(self, name, build, damage, tail, expect):
        self.name, self.build, self.damage, self.tail, self.expect = name, build, damage, tail, expect


DEFAULT = ()                              # mksfx defaults: stub CRC from the section table on
CRC_FROM_0 = ("--no-crc-after-headers",)  # the CRC covers the DOS and NT headers too
NO_CRC = ("--no-crc",)

CASES = [
    # name                                             build       damage                                        tail        expect
    Case("-info shows the info text",                  DEFAULT,    nothing,                                      " -info",   INFO_BOX),
    Case("-info inside another word still counts",     DEFAULT,    nothing,                                      " x-infox", INFO_BOX),
    Case("-INFO is not the switch",                    DEFAULT,    nothing,                                      " -INFO",   MainDialog()),
    Case("-inf is not the switch",                     DEFAULT,    nothing,                                      " -inf",    MainDialog()),
    Case("undamaged file shows the main dialog",       DEFAULT,    nothing,                                      "",         MainDialog()),
    Case("reserved StubRecord byte (.data) flipped",   DEFAULT,    flip_at(".data", record_field=44),            "",         CORRUPT_BOX),
    Case("... and -info still gives header corrupt",   DEFAULT,    flip_at(".data", record_field=44),            " -info",   CORRUPT_BOX),
    Case("string byte in .rdata flipped",              DEFAULT,    flip_at(".rdata", b"no memory for resources"), " -info",  CORRUPT_BOX),
    Case("section table byte flipped",                 DEFAULT,    flip_section_name,                            " -info",   CORRUPT_BOX),
    Case("HeaderBlock byte flipped",                   DEFAULT,    flip_info_text,                               " -info",   CORRUPT_BOX),
    Case("StubCrc field wrong",                        DEFAULT,    wrong_stub_crc,                               " -info",   CORRUPT_BOX),
    Case("DOS stub byte flipped, CRC after headers",   DEFAULT,    flip_dos_stub,                                " -info",   INFO_BOX),
    Case("DOS stub byte flipped, file starts normally", DEFAULT,   flip_dos_stub,                                "",         MainDialog()),
    Case("PE time stamp changed, CRC after headers",   DEFAULT,    change_u32(lambda f: f.e_lfanew + 8),         " -info",   INFO_BOX),
    Case("PE checksum changed, CRC after headers",     DEFAULT,    change_u32(lambda f: f.e_lfanew + 88),        " -info",   INFO_BOX),
    Case("DOS stub byte flipped, CRC from byte 0",     CRC_FROM_0, flip_dos_stub,                                " -info",   CORRUPT_BOX),
    Case("PE time stamp changed, CRC from byte 0",     CRC_FROM_0, change_u32(lambda f: f.e_lfanew + 8),         " -info",   CORRUPT_BOX),
    Case("undamaged, CRC from byte 0",                 CRC_FROM_0, nothing,                                      " -info",   INFO_BOX),
    Case("archive byte flipped: not in the stub CRC",  DEFAULT,    flip_archive,                                 " -info",   INFO_BOX),
    Case("no stub CRC: a damaged Marker still starts", NO_CRC,     flip_at(".data", record_field=0),             " -info",   INFO_BOX),
    Case("no stub CRC: .data byte flipped starts",     NO_CRC,     flip_at(".data", record_field=44),            " -info",   INFO_BOX),
    Case("CompleteMark 0: incomplete",                 DEFAULT,    record(h.REC_COMPLETE_MARK, b"\0\0"),         "",         INCOMPLETE_BOX),
    Case("CompleteMark 0, no stub CRC",                NO_CRC,     record(h.REC_COMPLETE_MARK, b"\0\0"),         "",         INCOMPLETE_BOX),
    Case("CompleteMark 0 comes after -info",           DEFAULT,    record(h.REC_COMPLETE_MARK, b"\0\0"),         " -info",   INFO_BOX),
    Case("CompleteMark 1 counts as complete",          DEFAULT,    record(h.REC_COMPLETE_MARK, b"\1\0"),         "",         MainDialog()),
    Case("EocdOffset one byte late",                   DEFAULT,    record(h.REC_EOCD_OFFSET, u32(lambda f: f.field(h.REC_EOCD_OFFSET) + 1)), "", DAMAGED_BOX),
    Case("EocdOffset wrong comes before -info",        DEFAULT,    record(h.REC_EOCD_OFFSET, u32(lambda f: f.field(h.REC_EOCD_OFFSET) - 4)), " -info", DAMAGED_BOX),
    Case("EocdOffset past the end of the file",        DEFAULT,    record(h.REC_EOCD_OFFSET, u32(lambda f: len(f.data) + 100)), " -info", DAMAGED_BOX),
    Case("EocdOffset 0: no end-record probe",          DEFAULT,    record(h.REC_EOCD_OFFSET, b"\0\0\0\0"),       " -info",   INFO_BOX),
    Case("end signature in the last 4 bytes passes",   DEFAULT,    end_signature_at_end(END_SIGNATURE),          " -info",   INFO_BOX),
    Case("end signature cut to the last 3 bytes",      DEFAULT,    end_signature_at_end(END_SIGNATURE[:3]),      " -info",   DAMAGED_BOX),
    Case("file truncated inside the end record",       DEFAULT,    truncate_at(lambda f: f.field(h.REC_EOCD_OFFSET) + 2), " -info", DAMAGED_BOX),
    Case("file truncated inside the HeaderBlock",      DEFAULT,    truncate_at(lambda f: f.field(h.REC_ARCHIVE_OFFSET) - 3), " -info", CORRUPT_BOX),
    Case("EntryPoint field wrong",                     DEFAULT,    record(h.REC_ENTRY_POINT, u32(lambda f: f.field(h.REC_ENTRY_POINT) + 1)), " -info", DAMAGED_BOX),
    Case("EntryPoint wrong, checked before CompleteMark", DEFAULT, lambda f: (record(h.REC_COMPLETE_MARK, b"\0\0")(f), record(h.REC_ENTRY_POINT, u32(lambda g: g.field(h.REC_ENTRY_POINT) ^ 0x10))(f)), "", DAMAGED_BOX),
]


def main():
    cfg = h.Config()
    cfg.require("stub", "driver", "mksfx")
    h.Display.ensure()
    archive = h.make_zip(cfg.path("files.zip"), {"readme.txt": "hello from the container table\n"})
    built = {}

    def base_exe(options):
        if options not in built:
            built[options] = h.build_sfx(cfg, archive, cfg.path("base%d.exe" % len(built)), "--info", INFO, *options)
        return built[options]

    prefix = h.Prefix(cfg)
    numbers = {}

    def run_case(case):
        numbers[case.name] = len(numbers) + 1
        name = "case%02d.exe" % numbers[case.name]
        exe = cfg.path(name)
        f = h.StubFile(base_exe(case.build))
        case.damage(f)
        f.save(exe)
        with prefix.driver() as d:
            d.step("start %s%s" % (h.q(h.windows_path(exe)), case.tail))
            if isinstance(case.expect, Box):
                box = d.step("wait-box")
                h.expect(box["text"], case.expect.text, "box text")
                h.expect(box["icon"], case.expect.icon, "box icon")
                h.expect(box["caption"], h.PRODUCT_CAPTION, "box caption")
                h.expect([b["id"] for b in box["buttons"]], [1], "box buttons")
                h.expect(box["owned"], False, "box owner")
                d.step("press 1")
            else:
                dialog = d.step("wait-dialog")
                h.expect(dialog["title"], "%s - %s" % (h.PRODUCT_CAPTION, name), "dialog title")
                d.step("command 2")
            h.expect(d.step("wait-exit")["exit"], case.expect.exit_code, "exit code")

    status = h.run_table("container: integrity rules and -info", CASES, run_case, cfg)
    prefix.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
