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
# -LE large: the 3.5 GB self-extractor (minutes, 15 GB of disk) runs only
# when asked for, with ctest -L large.
ctest --test-dir build/host-debug --output-on-failure -j2 -LE large "$@"
