#!/usr/bin/env bash
# Times one native extraction run (the host-release build of the record
# walker, decoder and output sink) over a 100 MB archive of /usr/include text
# made with zip -6, beside Info-ZIP's `unzip -o -q` on the same file, and
# prints both times and their ratio. One run each, after one read of the
# archive to bring it into the page cache. The two output trees are compared.
#
#   bench/extract_vs_unzip.sh            # 100 MB of text, work folder in /dev/shm
#   SIZE_MB=20 BENCH_DIR=/tmp/b bench/extract_vs_unzip.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/host-release}
size_mb=${SIZE_MB:-100}
if [ -z "${BENCH_DIR:-}" ]; then
  if [ -d /dev/shm ]; then BENCH_DIR=/dev/shm/vorlix-bench; else BENCH_DIR=/tmp/vorlix-bench; fi
fi
work=$BENCH_DIR
export TZ=UTC

if [ ! -x "$build/tests/unit_tests" ]; then
  (cd "$root" && cmake --preset host-release >/dev/null && cmake --build "$build" -j2 --target unit_tests)
fi

rm -rf "$work"
mkdir -p "$work"
archive=$work/include.zip

# The first files of /usr/include, in name order, up to size_mb megabytes.
find /usr/include -type f -print0 | sort -z | python3 -c '
import os, sys
limit = int(sys.argv[1]) << 20
total = 0
for name in sys.stdin.buffer.read().split(b"\0"):
    if not name:
        continue
    size = os.path.getsize(name)
    if total + size > limit:
        break
    total += size
    sys.stdout.buffer.write(name[1:] + b"\n")
' "$size_mb" >"$work/names.txt"
(cd / && zip -6 -q "$archive" -@ <"$work/names.txt")
files=$(wc -l <"$work/names.txt")
bytes=$(cd / && xargs -d '\n' stat -c %s <"$work/names.txt" | awk '{s += $1} END {print s}')
cat "$archive" >/dev/null

now() { date +%s.%N; }

start=$(now)
unzip -o -q "$archive" -d "$work/unzip"
unzip_seconds=$(echo "$(now) - $start" | bc)

start=$(now)
VORLIX_BENCH_ARCHIVE=$archive VORLIX_BENCH_OUT=$work/vorlix \
  "$build/tests/unit_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='ExtractBench.DISABLED_RunOverTheArchiveNamedByTheEnvironment' >"$work/run.log"
process_seconds=$(echo "$(now) - $start" | bc)
run_seconds=$(sed -n 's/^vorlix_seconds=\([0-9.]*\).*/\1/p' "$work/run.log")
if ! grep -q '^\[  PASSED  \] 1 test' "$work/run.log"; then
  cat "$work/run.log"
  exit 1
fi

if ! diff -r -q "$work/unzip" "$work/vorlix" >/dev/null; then
  echo "the two extractions differ" >&2
  exit 1
fi

printf 'archive: %s files, %s bytes of text, %s bytes zipped (zip -6)\n' "$files" "$bytes" "$(stat -c %s "$archive")"
printf 'unzip -o -q:  %6.3f s\n' "$unzip_seconds"
printf 'RunUnzip:     %6.3f s  (whole test process %.3f s)\n' "$run_seconds" "$process_seconds"
printf 'ratio RunUnzip / unzip: %.2f\n' "$(echo "$run_seconds / $unzip_seconds" | bc -l)"
rm -rf "$work"
