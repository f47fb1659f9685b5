#!/bin/sh
# Builds the decoder benchmark for the host (64-bit) and for i686 (-m32), runs
# both and prints their tables. Extra arguments go to both runs, for example
#   bench/run.sh --benchmark_filter='text|small'
# The i686 build needs the i386 zlib, libdeflate and Google Benchmark
# (zlib1g-dev:i386 libdeflate-dev:i386 libbenchmark-dev:i386).
set -e
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for p in libbenchmark-dev:i386; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    apt-get install -y -qq --no-install-recommends "$p" >/dev/null
done
for preset in host-release host-release-i686; do
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j2 --target inflate_bench >/dev/null
done
for preset in host-release host-release-i686; do
  echo "== $preset"
  "build/$preset/bench/inflate_bench" --benchmark_color=false "$@" 2>&1 |
    sed -n '/^Output MB\/s/,$p'
done
