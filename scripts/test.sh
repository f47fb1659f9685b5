#!/usr/bin/env bash
# Runs every test: native unit tests (ASan and UBSan), fuzz-corpus replay,
# builder tests, and the end-to-end tests of the real stub under Wine; then
# the unit tests and the replay again in a 32-bit build, the stub's word size
# (labels unit-i686 and fuzz-replay-i686). Extra arguments go to both ctest
# runs. The exit status is 0 only when both passed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
stub="$PWD/build/cross-i686/sfxstub.exe"
cmake --preset host-debug -DVORLIX_STUB="$stub" \
  -DVORLIX_DRIVER="$PWD/build/cross-i686/e2edriver.exe" >/dev/null
cmake --build build/host-debug -j2
cmake --preset host-debug-i686 -DVORLIX_STUB="$stub" \
  -DVORLIX_MKSFX="$PWD/build/host-debug/tools/mksfx/mksfx" >/dev/null
cmake --build build/host-debug-i686 -j2
export TZ=UTC
status=0
# Left out, each run only when asked for with ctest -L <label>:
#   large  the 3.5 GB self-extractor (minutes, 15 GB of disk)
#   sweep  the whole damage sweep (about 12 minutes; a sample runs here)
ctest --test-dir build/host-debug --output-on-failure -j2 -LE '^(large|sweep)$' "$@" || status=$?
echo "== the same core in 32-bit (host-debug-i686)"
ctest --test-dir build/host-debug-i686 --output-on-failure -j2 "$@" || status=$?
exit $status
