#!/usr/bin/env bash
# Two measurements of the builder, printed as tables:
#
# 1. Archive size from a folder: mksfx (libdeflate level 12, stored when
#    that is not smaller) against `zip -9`, `7z a -tzip -mx=9` and, when
#    OLD_MKSFX names an earlier build, that build's output (zlib level 9).
#    Two sets, chosen deterministically: text (the first files of
#    /usr/include in name order) and binaries (the first shared libraries of
#    /usr/lib/x86_64-linux-gnu in name order, symbolic links left out).
#    Sizes are of the archive alone (mksfx --dry-run reports it), so the
#    stub's size does not count.
# 2. Verification speed: mksfx on the zip -9 archive of each set (which
#    decompresses every entry and compares its CRC-32), with and without
#    --no-verify, beside `zip -T` (which runs `unzip -tqq`) on the same
#    archive. The median of three runs each; times are printed with their
#    ratio, nothing is asserted.
#
#   bench/builder_sizes.sh                       # 20 MB per set
#   SIZE_MB=50 OLD_MKSFX=/path/to/old/mksfx bench/builder_sizes.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mksfx=${MKSFX:-$root/build/host-dist/tools/mksfx/mksfx}
stub=${STUB:-$root/build/cross-i686/sfxstub.exe}
size_mb=${SIZE_MB:-20}
work=${BENCH_DIR:-/tmp/vorlix-builder-bench}
export TZ=UTC

if [ ! -x "$mksfx" ]; then
  (cd "$root" && cmake --preset host-dist >/dev/null && cmake --build build/host-dist -j2 --target mksfx)
fi
[ -f "$stub" ] || { echo "no stub at $stub (cmake --preset cross-i686 && cmake --build build/cross-i686)"; exit 1; }
sevenzip=$(command -v 7zz || command -v 7z)

rm -rf "$work"
mkdir -p "$work"

# copy_first DIR FIND-ARGS...: the first files under DIR, in name order, up
# to size_mb megabytes, copied with their relative paths into $work/set.
copy_set() {
  local name=$1 from=$2
  shift 2
  find "$from" "$@" -print0 | sort -z | python3 -c '
import os, shutil, sys
limit, source, target = int(sys.argv[1]) << 20, sys.argv[2], sys.argv[3]
total = 0
for name in sys.stdin.buffer.read().split(b"\0"):
    if not name:
        continue
    name = name.decode()
    size = os.path.getsize(name)
    if total + size > limit:
        continue
    total += size
    dest = os.path.join(target, os.path.relpath(name, source))
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    shutil.copyfile(name, dest)
    os.utime(dest, (1700000000, 1700000000))
' "$size_mb" "$from" "$work/$name"
}
copy_set text /usr/include -type f
copy_set binary /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*'

archive_size() {  # mksfx --dry-run's "archive at N (M bytes)"
  "$1" "$2" --dry-run --stub "$stub" | sed -n 's/.*archive at [0-9]* (\([0-9]*\) bytes).*/\1/p'
}

median() { sort -n | sed -n 2p; }
seconds() {  # the wall time of one run of the command, in seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$t0" "$t1"
}

printf '\nArchive size from a folder (bytes; ratio to zip -9)\n'
printf '%-8s %10s %12s %12s %12s %12s\n' set input "zip -9" "7z -mx=9" "old mksfx" "mksfx"
for set in text binary; do
  src=$work/$set
  input=$(du -sb --apparent-size "$src" | cut -f1)
  (cd "$src" && zip -q -r -X -9 "$work/$set-zip9.zip" .)
  (cd "$src" && "$sevenzip" a -tzip -mx=9 -bd "$work/$set-7z.zip" . >/dev/null)
  zip9=$(stat -c %s "$work/$set-zip9.zip")
  sz=$(stat -c %s "$work/$set-7z.zip")
  new=$(archive_size "$mksfx" "$src")
  old=-
  [ -n "${OLD_MKSFX:-}" ] && old=$(archive_size "$OLD_MKSFX" "$src")
  ratio() { [ "$1" = - ] && echo - || printf '%d (%.3f)' "$1" "$(python3 -c "import sys; print(int(sys.argv[1]) / int(sys.argv[2]))" "$1" "$zip9")"; }
  printf '%-8s %10d %12d %12s %12s %12s\n' "$set" "$input" "$zip9" "$(ratio "$sz")" "$(ratio "$old")" "$(ratio "$new")"
done

printf '\nVerification speed on the zip -9 archive (seconds, median of 3)\n'
printf '%-8s %10s %14s %14s %10s\n' set "zip -T" "mksfx" "--no-verify" "ratio"
for set in text binary; do
  a=$work/$set-zip9.zip
  cat "$a" >/dev/null
  zt=$(for i in 1 2 3; do seconds zip -T "$a"; done | median)
  mv=$(for i in 1 2 3; do seconds "$mksfx" "$a" -o "$work/v.exe" --stub "$stub"; done | median)
  nv=$(for i in 1 2 3; do seconds "$mksfx" "$a" -o "$work/v.exe" --stub "$stub" --no-verify; done | median)
  printf '%-8s %10.3f %14.3f %14.3f %10.2f\n' "$set" "$zt" "$mv" "$nv" "$(python3 -c "import sys; print(float(sys.argv[1]) / float(sys.argv[2]))" "$mv" "$zt")"
done
rm -rf "$work"
