#!/usr/bin/env python3
"""Times our self-extractor under Wine against Info-ZIP UnZip 6.0 built for
Win32 (unzip.exe), on the same four ZIP files, and the native host build of
RunUnzip against bsdtar and Info-ZIP unzip. Run through bench/wine_vs_unzip.sh,
which builds what this needs.

Under Wine both tools run under one running wineserver, process start
included, as `wine setup.exe -auto OUT` and `wine unzip.exe -o -qq set.zip -d
OUT`, alternated run by run; each figure is the median of the runs. Output
goes to a tmpfs. The two output trees of each set are compared once.

The sets are made deterministically (fixed contents, names, order and times)
and kept in the cache folder, so that a rerun only times:
  random    100 MB of random bytes in 4 files, stored
  binaries  100 MB of executables and libraries from /usr (zip -6)
  text      100 MB of C headers from /usr/include (zip -6)
  small     20,000 files of 1 to 8 KB of text in 100 folders (zip -6)
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

MB = 1 << 20
FIXED_TIME = "2020-01-02 03:04:06"
SETS = ["random", "binaries", "text", "small"]
WINE_TIMEOUT = 900


def run(args, **kw):
    return subprocess.run(args, check=True, **kw)


# ---------------------------------------------------------------- the sets

def pick_files(roots, limit, accept):
    """Regular files under roots, in name order, until limit bytes. Names
    that differ only in case (xt_MARK.h, xt_mark.h) are one file on Windows:
    only the first is taken, so that both tools write the same tree."""
    names = []
    for root in roots:
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for f in sorted(files):
                names.append(os.path.join(folder, f))
    picked, total, seen = [], 0, set()
    for name in sorted(names):
        if os.path.islink(name) or not os.path.isfile(name) or not accept(name):
            continue
        if name.lower() in seen:
            continue
        seen.add(name.lower())
        size = os.path.getsize(name)
        if size == 0 or total + size > limit:
            continue
        picked.append(name)
        total += size
        if total >= limit - 64 * 1024:
            break
    return picked


def is_elf(name):
    try:
        with open(name, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def write_random(stage):
    rng = random.Random(11)
    for i in range(4):
        with open(os.path.join(stage, "random%d.bin" % i), "wb") as f:
            f.write(rng.randbytes(25 * MB))


def copy_picked(stage, picked, strip):
    for name in picked:
        rel = os.path.relpath(name, strip)
        target = os.path.join(stage, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(name, target)


WORDS = ("the of and to in is that for it as was with be by on not he this are or his from at which but have an "
         "they you were her she there one all we their been has when who will more no if out so said what up its "
         "about into than them can only other new some could time these two may then do first any my now such like "
         "our over man me even most made after also did many before must through back years where much your way "
         "well down should because each just those people how too little state good very make world still own see "
         "men work long get here between both life being under never day same another know while last might us "
         "great old year off come since against go came right used take three").split()


def write_small(stage):
    rng = random.Random(22)
    for i in range(20000):
        folder = os.path.join(stage, "dir%03d" % (i // 200))
        if i % 200 == 0:
            os.makedirs(folder)
        size = rng.randint(1024, 8192)
        words = []
        n = 0
        while n < size:
            w = rng.choice(WORDS)
            words.append(w)
            n += len(w) + 1
        text = (" ".join(words))[:size - 1] + "\n"
        with open(os.path.join(folder, "file%05d.txt" % i), "w") as f:
            f.write(text)


def make_set(name, cache):
    zip_path = os.path.join(cache, name + ".zip")
    if os.path.exists(zip_path):
        return zip_path
    stage = os.path.join(cache, name + ".stage")
    shutil.rmtree(stage, True)
    os.makedirs(stage)
    level = "-6"
    if name == "random":
        write_random(stage)
        level = "-0"
    elif name == "binaries":
        roots = ["/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/lib"]
        picked = pick_files(roots, 100 * MB, lambda n: is_elf(n) and os.path.getsize(n) <= 8 * MB)
        copy_picked(stage, picked, "/usr")
    elif name == "text":
        picked = pick_files(["/usr/include"], 100 * MB, lambda n: True)
        copy_picked(stage, picked, "/usr")
    elif name == "small":
        write_small(stage)
    # Fixed times for files and folders, then one zip in name order.
    run(["find", stage, "-exec", "touch", "-h", "-d", FIXED_TIME, "{}", "+"])
    listing = subprocess.run(["bash", "-c", "cd %s && find . -type f | sed 's|^\\./||' | LC_ALL=C sort" % stage],
                             check=True, capture_output=True).stdout
    partial = zip_path + ".part"
    if os.path.exists(partial):
        os.remove(partial)
    run(["zip", level, "-X", "-q", partial, "-@"], cwd=stage, input=listing, env=dict(os.environ, TZ="UTC"))
    os.rename(partial, zip_path)
    shutil.rmtree(stage, True)
    return zip_path


def describe(zip_path):
    out = subprocess.run(["unzip", "-Z", "-t", zip_path], capture_output=True, text=True).stdout.strip()
    return out


# ---------------------------------------------------------------- Wine

def wine_env(prefix):
    env = dict(os.environ)
    env.update({"WINEPREFIX": prefix, "WINEARCH": "win32", "WINEDEBUG": "-all",
                "WINEDLLOVERRIDES": "mscoree,mshtml=", "TZ": "UTC", "LANG": "C.UTF-8"})
    return env


def make_prefix(prefix):
    stamp = os.path.join(prefix, ".vorlix-bench-ready")
    if os.path.exists(stamp):
        return
    shutil.rmtree(prefix, True)
    env = wine_env(prefix)
    run(["timeout", "300", "wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    fonts = os.path.join(prefix, "drive_c/windows/Fonts")
    os.makedirs(fonts, exist_ok=True)
    for name in os.listdir("/usr/share/wine/fonts"):
        shutil.copy2(os.path.join("/usr/share/wine/fonts", name), fonts)
    # Hidden windows cost 2 s each without this (Wine's window manager handshake).
    run(["timeout", "120", "wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N",
         "/f"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run(["timeout", "120", "wineserver", "-w"], env=env)
    open(stamp, "w").close()


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def clear(folder):
    shutil.rmtree(folder, True)
    os.makedirs(folder)


def timed(args, env):
    start = time.monotonic()
    done = subprocess.run(["timeout", str(WINE_TIMEOUT)] + args, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        sys.exit("%s failed with %d: %s" % (" ".join(args), done.returncode, done.stderr.decode()[-500:]))
    return seconds


def same_trees(a, b):
    return subprocess.run(["diff", "-r", "-q", a, b], stdout=subprocess.DEVNULL).returncode == 0


def wine_table(args, sets, exes):
    env = wine_env(args.prefix)
    make_prefix(args.prefix)
    out = args.out
    rows = []
    server = subprocess.Popen(["timeout", "3600", "wineserver", "-p", "-f"], env=env)
    try:
        time.sleep(0.5)
        run(["timeout", "120", "wine", "cmd", "/c", "exit"], env=env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        for name in sets:
            zip_path, exe = sets[name], exes[name]
            ours_out, peer_out = os.path.join(out, "ours"), os.path.join(out, "unzip")
            tools = {
                "ours": (["wine", exe, "-auto", windows_path(ours_out)], ours_out),
                "unzip.exe": (["wine", args.unzip_exe, "-o", "-qq", windows_path(zip_path), "-d",
                               windows_path(peer_out)], peer_out),
            }
            times = {"ours": [], "unzip.exe": []}
            for i in range(args.runs):
                order = ["ours", "unzip.exe"] if i % 2 == 0 else ["unzip.exe", "ours"]
                for tool in order:
                    command, folder = tools[tool]
                    clear(folder)
                    times[tool].append(timed(command, env))
            if not same_trees(ours_out, peer_out):
                sys.exit("%s: the two extractions differ" % name)
            shutil.rmtree(ours_out, True)
            shutil.rmtree(peer_out, True)
            ours, peer = statistics.median(times["ours"]), statistics.median(times["unzip.exe"])
            rows.append((name, ours, peer, times))
            print("  %-9s ours %s  unzip.exe %s" % (name, " ".join("%.2f" % t for t in times["ours"]),
                                                    " ".join("%.2f" % t for t in times["unzip.exe"])),
                  flush=True)
    finally:
        subprocess.run(["timeout", "60", "wineserver", "-k"], env=env)
        server.wait()
    print()
    print("Under Wine (median of %d, process start included, output on tmpfs):" % args.runs)
    print("| set | ours (s) | unzip.exe (s) | ours / unzip.exe |")
    print("|---|---|---|---|")
    for name, ours, peer, _ in rows:
        print("| %s | %.2f | %.2f | %.2f |" % (name, ours, peer, ours / peer))
    print(flush=True)


# ---------------------------------------------------------------- native

def native_table(args, sets):
    out = args.out
    rows = []
    for name in sets:
        zip_path = sets[name]
        folders = {"RunUnzip": os.path.join(out, "rununzip"), "bsdtar": os.path.join(out, "bsdtar"),
                   "unzip": os.path.join(out, "unzip")}
        commands = {
            "RunUnzip": lambda: run([args.unit_tests, "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=ExtractBench.DISABLED_RunOverTheArchiveNamedByTheEnvironment"],
                                    env=dict(os.environ, TZ="UTC", VORLIX_BENCH_ARCHIVE=zip_path,
                                             VORLIX_BENCH_OUT=folders["RunUnzip"]), stdout=subprocess.DEVNULL),
            "bsdtar": lambda: run(["bsdtar", "-xf", zip_path, "-C", folders["bsdtar"]]),
            "unzip": lambda: run(["unzip", "-o", "-qq", zip_path, "-d", folders["unzip"]]),
        }
        order = ["RunUnzip", "bsdtar", "unzip"]
        times = {k: [] for k in order}
        for i in range(args.runs):
            for tool in order[i % 3:] + order[:i % 3]:
                clear(folders[tool])
                start = time.monotonic()
                commands[tool]()
                times[tool].append(time.monotonic() - start)
        if not same_trees(folders["RunUnzip"], folders["unzip"]):
            sys.exit("%s: RunUnzip and unzip differ" % name)
        for f in folders.values():
            shutil.rmtree(f, True)
        rows.append((name, {k: statistics.median(v) for k, v in times.items()}))
    print("Native, host build (median of %d, whole process, output on tmpfs):" % args.runs)
    print("| set | RunUnzip (s) | bsdtar -xf (s) | unzip (s) | RunUnzip / bsdtar | RunUnzip / unzip |")
    print("|---|---|---|---|---|---|")
    for name, m in rows:
        print("| %s | %.2f | %.2f | %.2f | %.2f | %.2f |" % (name, m["RunUnzip"], m["bsdtar"], m["unzip"],
                                                         m["RunUnzip"] / m["bsdtar"], m["RunUnzip"] / m["unzip"]))
    print(flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--cache", required=True, help="folder for the sets, the self-extractors and the prefix")
    p.add_argument("--out", required=True, help="output folder, on a tmpfs")
    p.add_argument("--stub", required=True)
    p.add_argument("--mksfx", required=True)
    p.add_argument("--unzip-exe", required=True)
    p.add_argument("--unit-tests", required=True, help="host-release unit_tests (native RunUnzip)")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--sets", default=",".join(SETS))
    p.add_argument("--skip-native", action="store_true")
    p.add_argument("--skip-wine", action="store_true")
    args = p.parse_args()
    args.prefix = os.path.join(args.cache, "prefix")
    os.makedirs(args.cache, exist_ok=True)

    sets, exes = {}, {}
    for name in args.sets.split(","):
        sets[name] = make_set(name, args.cache)
        exes[name] = os.path.join(args.cache, name + ".exe")
        # The self-extractor is remade from the current stub each time.
        run([args.mksfx, sets[name], "-o", exes[name], "--stub", args.stub, "--overwrite"], stdout=subprocess.DEVNULL)
        print("%-9s %s" % (name, describe(sets[name])), flush=True)
    print("stub: %d bytes" % os.path.getsize(args.stub), flush=True)
    if not args.skip_wine:
        wine_table(args, sets, exes)
    if not args.skip_native:
        native_table(args, sets)


if __name__ == "__main__":
    main()
