#!/usr/bin/env python3
"""Archives written by real tools, made into self-extractors by mksfx and
unzipped by the real stub under Wine, unattended: the files, folders and
times must be those Info-ZIP unzip makes of the same archive. Writers that
stream (bit 3, zero sizes in the local header) need the builder's
normalisation; one row signs its self-extractor with osslsigncode first."""

import io
import os
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

PASSWORD = "s3cret pass"


def make_tree(root):
    """Text, binary, an empty file, nested folders, a name with blanks."""
    os.makedirs(os.path.join(root, "docs", "deep"), exist_ok=True)
    os.makedirs(os.path.join(root, "bin"), exist_ok=True)
    with open(os.path.join(root, "readme.txt"), "w") as f:
        f.write("".join("line %d of the readme\n" % i for i in range(4000)))
    with open(os.path.join(root, "docs", "deep", "notes and more.txt"), "w") as f:
        f.write("nested\n")
    with open(os.path.join(root, "bin", "table.bin"), "wb") as f:
        f.write(bytes((i * 7919) % 251 for i in range(150000)))
    open(os.path.join(root, "empty.txt"), "w").close()
    for path, _, names in os.walk(root):
        for n in names + [""]:
            os.utime(os.path.join(path, n), (1700000000, 1700000000))


def run(cmd, cwd, stdin=None, stdout=None):
    subprocess.run(cmd, cwd=cwd, check=True, timeout=120, stdin=stdin, stdout=stdout or subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def to_file(cmd_for):
    def make(tree, out):
        run(cmd_for(out), tree)
    return make


def to_pipe(cmd):
    def make(tree, out):
        with open(out, "wb") as f:
            run(cmd, tree, stdout=f)
    return make


def zip_to_pipe(extra):
    def make(tree, out):
        names = subprocess.run(["find", ".", "-mindepth", "1"], cwd=tree, check=True,
                               capture_output=True, text=True).stdout
        with open(out, "wb") as f:
            subprocess.run(["zip", "-q"] + extra + ["-", "-@"], cwd=tree, input=names.encode(),
                           stdout=f, check=True, timeout=120)
    return make


def seven_zip():
    return shutil.which("7zz") or shutil.which("7z")


def seven_zip_si(tree, out):
    with open(os.path.join(tree, "readme.txt"), "rb") as f:
        run([seven_zip(), "a", "-tzip", "-sireadme.txt", out], tree, stdin=f)


def python_stream(tree, out):
    """zipfile on a stream that cannot seek: bit 3 and descriptors."""
    class Unseekable(io.RawIOBase):
        def __init__(self, f):
            self.f = f

        def writable(self):
            return True

        def write(self, b):
            return self.f.write(b)

    with open(out, "wb") as raw, zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
        for path, _, names in sorted(os.walk(tree)):
            for n in sorted(names):
                full = os.path.join(path, n)
                z.write(full, os.path.relpath(full, tree))


def python_file(tree, out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for path, dirs, names in sorted(os.walk(tree)):
            rel = os.path.relpath(path, tree)
            if rel != ".":
                z.write(path, rel + "/")
            for n in sorted(names):
                full = os.path.join(path, n)
                z.write(full, os.path.relpath(full, tree),
                        zipfile.ZIP_STORED if n.endswith(".bin") else zipfile.ZIP_DEFLATED)


class Case:
    def __init__(self, name, make, password=None, sign=False):
        self.name, self.make, self.password, self.sign = name, make, password, sign


CASES = [
    Case("Info-ZIP zip -9, file", to_file(lambda out: ["zip", "-q", "-r", "-9", out, "."])),
    Case("Info-ZIP zip -0, file", to_file(lambda out: ["zip", "-q", "-r", "-0", out, "."])),
    Case("Info-ZIP zip, to a pipe", zip_to_pipe([])),
    Case("Info-ZIP zip -e, to a pipe", zip_to_pipe(["-P", PASSWORD]), password=PASSWORD),
    Case("Info-ZIP zip -e, file", to_file(lambda out: ["zip", "-q", "-r", "-P", PASSWORD, out, "."]),
         password=PASSWORD),
    Case("7-Zip -tzip, file", to_file(lambda out: [seven_zip(), "a", "-tzip", "-bd", out, "."])),
    Case("7-Zip -tzip -mem=ZipCrypto", to_file(lambda out: [seven_zip(), "a", "-tzip", "-bd",
                                                            "-mem=ZipCrypto", "-p" + PASSWORD, out, "."]),
         password=PASSWORD),
    Case("7-Zip -si", seven_zip_si),
    Case("bsdtar --format zip, stdout", to_pipe(["bsdtar", "--format", "zip", "-cf", "-", "."])),
    Case("Python zipfile, file", python_file),
    Case("Python zipfile, non-seekable stream", python_stream),
    Case("jar", to_file(lambda out: ["jar", "cfM", out, "."])),
    Case("bsdtar, signed with osslsigncode", to_pipe(["bsdtar", "--format", "zip", "-cf", "-", "."]),
         sign=True),
]


def sign(cfg, exe):
    """Authenticode with a throwaway certificate; verify, then use the signed file."""
    key, cert, signed = cfg.path("key.pem"), cfg.path("cert.pem"), exe + ".signed"
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "2", "-subj", "/CN=Vorlix test signer"],
                       check=True, capture_output=True, timeout=60)
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Vorlix test",
                    "-in", exe, "-out", signed], check=True, capture_output=True, timeout=60)
    verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed],
                            capture_output=True, text=True, timeout=60)
    h.expect("Signature verification: ok" in verify.stdout, True,
             "osslsigncode verify:\n" + verify.stdout[-600:])
    h.expect(os.path.getsize(signed) > os.path.getsize(exe), True, "signed file carries a certificate")
    os.replace(signed, exe)


def snapshot(root):
    """Every file and folder below root: bytes for files, and modification times."""
    seen = {}
    for path, dirs, names in os.walk(root):
        for n in dirs:
            full = os.path.join(path, n)
            seen[os.path.relpath(full, root) + "/"] = None
        for n in names:
            full = os.path.join(path, n)
            with open(full, "rb") as f:
                seen[os.path.relpath(full, root)] = (f.read(), int(os.stat(full).st_mtime))
    return seen


def main():
    cfg = h.Config()
    cfg.require("stub", "driver", "mksfx")
    if not seven_zip():
        sys.exit("7-Zip is missing")
    h.Display.ensure()
    tree = cfg.path("tree")
    make_tree(tree)
    prefix = h.Prefix(cfg)
    numbers = {}

    def run_case(case):
        numbers[case.name] = n = len(numbers) + 1
        archive, exe = cfg.path("w%02d.zip" % n), cfg.path("w%02d.exe" % n)
        expected, out = cfg.path("w%02d.unzip" % n), cfg.path("w%02d.out" % n)
        case.make(tree, archive)
        unzip = ["unzip", "-q", "-o"] + (["-P", case.password] if case.password else []) + [archive, "-d", expected]
        subprocess.run(unzip, check=True, timeout=120, capture_output=True)
        h.build_sfx(cfg, archive, exe)
        if case.sign:
            sign(cfg, exe)
        os.makedirs(out)
        with prefix.driver() as d:
            d.step("start %s -auto %s" % (h.q(h.windows_path(exe)), h.q(h.windows_path(out))))
            if case.password:
                d.step("wait-dialog Password")
                d.step("set-text 402 %s" % h.q(case.password))
                d.step("command 1")
            h.expect(d.step("wait-exit 60000")["exit"], 0, "exit code")
        got, want = snapshot(out), snapshot(expected)
        h.expect(sorted(got), sorted(want), "names unzipped")
        for name in want:
            h.expect(got[name], want[name], "bytes and time of " + name)

    sys.exit(h.run_table("Real writers' archives through mksfx and the stub", CASES, run_case, cfg))


if __name__ == "__main__":
    main()
