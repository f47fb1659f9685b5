#!/usr/bin/env bash
# The main job: builds everything, makes a self-extractor from sample/ and
# runs it under Wine, unattended, into a temporary folder; then lists what it
# unzipped beside the sample it came from.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
work=$(mktemp -d /tmp/vorlix-demo.XXXXXX)
dist/mksfx sample -o "$work/sample.exe" --caption "Vorlix sample" --info "A sample self-extractor made by mksfx."
echo "made $work/sample.exe ($(stat -c %s "$work/sample.exe") bytes); unzip -t says:"
unzip -t "$work/sample.exe" | tail -1

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=UTC
echo "preparing a Wine prefix (about 15 s)..."
timeout 120 xvfb-run -a wineboot -i >/dev/null 2>&1 || true
out="$work/out"
mkdir -p "$out"
winout=$(timeout 30 winepath -w "$out" 2>/dev/null)
echo "running: wine sample.exe -auto $winout"
status=0
timeout 120 xvfb-run -a wine "$work/sample.exe" -auto "$winout" >/dev/null 2>&1 || status=$?
timeout 30 wineserver -k >/dev/null 2>&1 || true
echo "exit code: $status"
echo "unzipped into $out:"
(cd "$out" && find . -type f -printf '%P  %s bytes\n' | sort)
if diff -r sample "$out" >/dev/null; then echo "identical to sample/"; else echo "differs from sample/"; exit 1; fi
