#!/usr/bin/env bash
# The self-extractor under Wine against Info-ZIP's own Win32 unzip.exe, and
# the native RunUnzip against bsdtar and unzip, on four 100 MB sets. Prints
# the times (medians) and ratios; asserts nothing about time.
#
#   bash bench/wine_vs_unzip.sh                     # everything, 3 runs each
#   RUNS=5 SETS=text,small bash bench/wine_vs_unzip.sh
#   NATIVE=0 bash bench/wine_vs_unzip.sh            # the Wine table only
#   STUB=path/to/sfxstub.exe bash bench/wine_vs_unzip.sh   # another stub
#
# Builds the stub (cross-i686), mksfx (host-dist), the native RunUnzip
# (host-release) and unzip.exe (bench/build_unzip_exe.sh); the sets, the
# self-extractors, the Wine prefix and unzip.exe are cached in build/bench and
# build/peers. Output goes to a tmpfs mounted for the run under /tmp (Wine
# cannot reach /dev/shm through Z:). Needs root (apt, mount). Long: run it
# under nice on a shared machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash bench/build_unzip_exe.sh build/peers/unzip.exe
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake --preset cross-i686 "${launcher[@]}" >/dev/null
cmake --build build/cross-i686 -j2 --target sfxstub >/dev/null
cmake --preset host-dist "${launcher[@]}" >/dev/null
cmake --build build/host-dist -j2 --target mksfx >/dev/null
if [ "${NATIVE:-1}" != 0 ]; then
  cmake --preset host-release "${launcher[@]}" >/dev/null
  cmake --build build/host-release -j2 --target unit_tests >/dev/null
fi

out=/tmp/vorlix-bench-out.$$
mkdir -p "$out"
mount -t tmpfs -o size=1200m tmpfs "$out"
cleanup() { umount "$out" 2>/dev/null || true; rmdir "$out" 2>/dev/null || true; }
trap cleanup EXIT

args=(--cache "$root/build/bench" --out "$out" --stub "${STUB:-$root/build/cross-i686/sfxstub.exe}"
      --mksfx "$root/build/host-dist/tools/mksfx/mksfx" --unzip-exe "$root/build/peers/unzip.exe"
      --unit-tests "$root/build/host-release/tests/unit_tests" --runs "${RUNS:-3}")
[ -n "${SETS:-}" ] && args+=(--sets "$SETS")
[ "${NATIVE:-1}" = 0 ] && args+=(--skip-native)
[ "${WINE:-1}" = 0 ] && args+=(--skip-wine)
# The stub is a GUI program: it needs a display, even in unattended mode.
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a python3 bench/wine_vs_unzip.py "${args[@]}"
else
  python3 bench/wine_vs_unzip.py "${args[@]}"
fi
