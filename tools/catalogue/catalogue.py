"""The message catalogue and the two dialog templates, in readable form.

gen_catalogue.py turns this into the stub's stored tables. Texts are written
here as Python strings of code-page-437 (OEM) characters; the stub converts
them to the ANSI code page when it expands the table. Entry 52 is the main
dialog template.
"""

# Entries 0..51. Numbers missing from USED are not shown by the program; the
# positions still exist because lookup is by number.
TEXTS = {
    0: "This is an incomplete self-extractor;\nplease re-create the file and try again.",
    1: "Please insert disk %d in drive %s.",
    # Shown when an entry's name could put a file outside the unzip folder or
    # on a device ("..", a drive, a stream, a second leading separator, CON...).
    2: "Zip contains an unsafe file name: \"%s\"\nVorlix Self-Extractor writes only inside the unzip folder; unzip operation cancelled.",
    # Shown when the folder and an entry's name together exceed the path limit.
    3: "The unzip folder and the file name %s together are too long for Windows.\nUnzip operation cancelled.",
    4: "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d.",
    5: "No password specified",
    6: "Incorrect password specified",
    7: "NOAUTO",
    8: "Setup",
    9: "AUTO",
    10: "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT",
    11: "Abort unzip operation?",
    # Shown when an encrypted entry is shorter than its 12-byte encryption header.
    12: "ZIP damaged: file %s: encrypted data is too short.  Possible cause: file transfer error.",
    13: "Unzip Aborted",
    16: "File %s already exists.  Overwrite file?",
    17: "No folder specified.",
    21: "%d file(s) unzipped successfully",
    22: "To unzip all files in %s to the specified folder press the Unzip button.",
    27: "Vorlix not found on your system.\n\n"
        "Vorlix is the full archiver for files like this one: it opens, tests, creates and "
        "updates Zip files of every kind. Evaluation copies are available from your software "
        "vendor and from the Vorlix web site.",
    28: "Can't create output file: %s",
    29: "Unsupported compression method",
    30: "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file transfer error.",
    31: "Invalid ZIP header.  Possible cause: file transfer error.",
    32: "Could not create \"%s\" - unzip operation cancelled.",
    34: "Unzipping %s",
    35: "Error writing to %s.  Possible cause: disk full.",
    36: "Error reading %s.  Possible cause: bad disk or file transfer error.",
    37: "I/O error on file.  Possible cause: file transfer error.",
    38: "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the folder "
        "specified in the \"Unzip To Folder\" field. This folder will be created if it does not "
        "exist.\n\nYou can also unzip this file with a standard zip utility like Vorlix or PKUNZIP.",
    39: "Zip file is damaged, truncated, or has been changed since it was created.   "
        "If you downloaded this file, try downloading again.",
    43: "Vorlix Self-Extractor\n"
        "Version 1.0, build 2026.12\n"
        "Copyright (c) 2026 the Vorlix developers. All rights reserved.",
    45: "Drive %s is not a valid drive, unzip operation cancelled.",
    # Not shown: a text outside ASCII, so that the code-page conversion at
    # expansion can be observed ("Gr\u00fc\u00dfe" in code page 437).
    47: "Gr\u00fc\u00dfe",
    48: "Unzip to Folder:",
    49: "TEMP",
    50: "Zip contains filenames longer than are allowed by\nWindows. Vorlix Self-Extractor cannot process this\nZip file.",
    51: "this self-extractor file",
}

# Classic dialog templates. Classes given as names use the predefined atoms
# (BUTTON 0x80, EDIT 0x81, STATIC 0x82); any other class is stored by name.
MAIN_DIALOG = {
    "style": 0x90C800C4, "x": 94, "y": 23, "cx": 230, "cy": 114,
    "title": "", "font": (8, "MS Sans Serif"),
    "items": [
        (101, "STATIC", "", 0x50020080, 6, 6, 162, 24),
        (105, "STATIC", "Unzip to &folder: ", 0x50020000, 6, 32, 74, 8),
        (106, "EDIT", "", 0x50810080, 6, 40, 108, 12),
        (115, "BUTTON", "&Browse...", 0x50010000, 118, 39, 50, 14),
        (102, "BUTTON", "&Overwrite files without prompting", 0x50010003, 6, 56, 161, 10),
        (1, "BUTTON", "&Unzip", 0x50010001, 174, 6, 50, 14),
        (113, "BUTTON", "Run &Vorlix", 0x50010000, 174, 24, 50, 14),
        (2, "BUTTON", "&Close", 0x50010000, 174, 42, 50, 14),
        (112, "BUTTON", "&About", 0x50010000, 174, 60, 50, 14),
        (104, "BUTTON", "&Help", 0x50010000, 174, 78, 50, 14),
        (109, "STATIC", "", 0x50020081, 0, 101, 230, 8),
        (201, "meter", "", 0x50800000, 6, 98, 218, 12),
    ],
}

PASSWORD_DIALOG = {
    "style": 0x90C800C4, "x": 71, "y": 71, "cx": 186, "cy": 76,
    "title": "Vorlix Self-Extractor - Password", "font": (8, "MS Sans Serif"),
    "items": [
        (401, "STATIC", "This self-extracting Zip file is password protected.\n\nPlease type the &password:",
         0x50020000, 6, 6, 174, 24),
        (402, "EDIT", "", 0x508100A0, 6, 38, 174, 12),
        (1, "BUTTON", "OK", 0x50010001, 35, 56, 50, 14),
        (2, "BUTTON", "Cancel", 0x50010000, 101, 56, 50, 14),
    ],
}
