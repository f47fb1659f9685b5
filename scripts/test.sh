#!/usr/bin/env bash
# Runs every test: native unit tests (ASan and UBSan), fuzz-corpus replay,
# builder tests, and the end-to-end tests of the real stub under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cmake --preset host-debug -DVORLIX_STUB="$PWD/build/cross-i686/sfxstub.exe" \
  -DVORLIX_DRIVER="$PWD/build/cross-i686/e2edriver.exe" >/dev/null
cmake --build build/host-debug -j2
export TZ=UTC
# Left out, each run only when asked for with ctest -L <label>:
#   large  the 3.5 GB self-extractor (minutes, 15 GB of disk)
#   sweep  the whole damage sweep (about 12 minutes; a sample runs here)
ctest --test-dir build/host-debug --output-on-failure -j2 -LE '^(large|sweep)$' "$@"
