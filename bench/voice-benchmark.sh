#!/usr/bin/env bash
# The voice benchmark: the instrument of bench/instrument (saw -> 2-pole low pass -> VCA on
# an ADSR) rendered through its own bundle by kestrix-host, offline at 48 kHz in blocks of 64,
# N voices on the fixed schedule of `kestrix-host render --voices N`.
#
#   bash bench/voice-benchmark.sh [--build DIR] [--runs R] [--seconds S] [--no-build]
#
# Prints, for N = 16, 64 and 128, the CPU time of the whole process (user + system, every
# thread; the median of R runs, default 5) and the net cost per voice:
# (cpu(N) - cpu(0)) / S / N, in ms of CPU per second of audio per voice; then the
# aliasing figure of one voice held on key 96 for 4 s (bench/voice/aliasing.cpp).
# The build (Release, benchmarks on, tests off) goes to build/bench unless --build says.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/bench"
runs=5
seconds=60
rebuild=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --no-build) rebuild=0; shift ;;
    *) echo "usage: $0 [--build DIR] [--runs R] [--seconds S] [--no-build]" >&2; exit 2 ;;
  esac
done

if [ "$rebuild" = 1 ]; then
  export CCACHE_BASEDIR="$here"
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kestrix-ccache}"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_BENCH=ON -DKX_BUILD_TESTS=OFF > /dev/null
  cmake --build "$build" -j "${KX_JOBS:-$(nproc)}" --target kestrix-host kx_bench_bundle kx-aliasing > /dev/null
fi
host="$build/tools/kestrix-host/kestrix-host"
bundle="$build/KestrixBench.vst3"
aliasing="$build/bench/kx-aliasing"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# CPU seconds (user + system) of one render of N voices.
cpu() {
  local TIMEFORMAT='%3U %3S'
  { time "$host" render "$bundle" --voices "$1" --seconds "$seconds" --out "$scratch/voices.wav" > /dev/null 2>&1; } 2>&1 |
    awk '{ printf "%.3f\n", $1 + $2 }'
}

# Median CPU seconds of $runs renders of N voices.
median() {
  local n=$1 i
  for ((i = 0; i < runs; i++)); do cpu "$n"; done | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

cores=$(nproc)
model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "Voice benchmark: ${seconds} s at 48 kHz, blocks of 64, median of $runs runs"
echo "Machine: $cores cores ($model), load average $(cut -d' ' -f1-3 /proc/loadavg)"
base=$(median 0)
printf '%6s  %12s  %18s\n' "N" "CPU s" "ms/s per voice"
printf '%6s  %12s  %18s\n' 0 "$base" "-"
for n in 16 64 128; do
  t=$(median "$n")
  printf '%6s  %12s  %18s\n' "$n" "$t" "$(awk -v t="$t" -v b="$base" -v s="$seconds" -v n="$n" 'BEGIN { printf "%.3f", (t - b) / s / n * 1000 }')"
done

"$host" render "$bundle" --voices 1 --seconds 4 --note 96 --out "$scratch/aliasing.wav" > /dev/null 2>&1
"$aliasing" "$scratch/aliasing.wav" --note 96
