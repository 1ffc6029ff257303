#!/usr/bin/env bash
# The voice benchmark: the instrument of bench/instrument (saw -> 2-pole low pass -> VCA on
# an ADSR) rendered through its own bundle by kestrix-host, offline at 48 kHz, N voices on
# the fixed schedule of `kestrix-host render --voices N`, in host blocks of 32, 64 and 1024.
#
#   bash bench/voice-benchmark.sh [--build DIR] [--runs R] [--seconds S] [--cpu C] [--no-build]
#
# Prints, for each block size and N = 16, 64 and 128, the CPU time of the whole process
# (user + system, every thread; the median of R runs, default 5) and the net cost per voice:
# (cpu(N) - cpu(0)) / S / N, in ms of CPU per second of audio per voice; then how much more a
# voice costs in blocks of 32 than of 1024, the empty render (N = 0: load, S seconds of
# silence, the WAV file), the share of a sleeping voice (bench_modules BM_SleepingVoices:
# the render loop alone, in thread CPU) and the aliasing figure of one voice held on key 96
# for 4 s (bench/voice/aliasing.cpp). Runs of all configurations take turns, so a change in
# the machine's load during the benchmark falls on every figure alike. --cpu pins every run
# to that core (taskset). The machine's core count and load average are printed before and
# after. The build (Release, benchmarks on, tests off) goes to build/bench unless --build
# says.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/bench"
runs=5
seconds=60
rebuild=1
cpu=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --no-build) rebuild=0; shift ;;
    *) echo "usage: $0 [--build DIR] [--runs R] [--seconds S] [--cpu C] [--no-build]" >&2; exit 2 ;;
  esac
done

if [ "$rebuild" = 1 ]; then
  export CCACHE_BASEDIR="$here"
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kestrix-ccache}"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_BENCH=ON -DKX_BUILD_TESTS=OFF > /dev/null
  cmake --build "$build" -j "${KX_JOBS:-$(nproc)}" --target kestrix-host kx_bench_bundle kx-aliasing bench_modules > /dev/null
fi
host="$build/tools/kestrix-host/kestrix-host"
bundle="$build/KestrixBench.vst3"
aliasing="$build/bench/kx-aliasing"
modules="$build/bench/bench_modules"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
pin=()
[ -n "$cpu" ] && pin=(taskset -c "$cpu")

blocks=(32 64 1024)
voices=(0 16 64 128)

# CPU seconds (user + system) of one render of N voices in blocks of B.
cpu_seconds() {
  local TIMEFORMAT='%3U %3S'
  { time "${pin[@]}" "$host" render "$bundle" --voices "$1" --block "$2" --seconds "$seconds" --out "$scratch/voices.wav" > /dev/null 2>&1; } 2>&1 |
    awk '{ printf "%.3f %.3f\n", $1 + $2, $2 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
per_voice() { awk -v t="$1" -v b="$2" -v s="$seconds" -v n="$3" 'BEGIN { printf "%.3f", (t - b) / s / n * 1000 }'; }

cores=$(nproc)
model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "Voice benchmark: ${seconds} s at 48 kHz, median of $runs runs${cpu:+, pinned to core $cpu}"
echo "Machine: $cores cores ($model), load average $(cut -d' ' -f1-3 /proc/loadavg)"

# Every configuration once per round.
for ((r = 0; r < runs; r++)); do
  for b in "${blocks[@]}"; do
    for n in "${voices[@]}"; do
      cpu_seconds "$n" "$b" >> "$scratch/b$b-n$n"
    done
  done
done

echo "CPU s: the whole process; ms/s/v: net ms of CPU per second of audio per voice"
printf '%6s' ""
for b in "${blocks[@]}"; do printf '  %18s' "block $b"; done
printf '\n%6s' "N"
for b in "${blocks[@]}"; do printf '  %8s  %8s' "CPU s" "ms/s/v"; done
echo
declare -A total
for n in "${voices[@]}"; do
  printf '%6s' "$n"
  for b in "${blocks[@]}"; do
    total[$b,$n]=$(awk '{ print $1 }' "$scratch/b$b-n$n" | median)
    if [ "$n" = 0 ]; then
      printf '  %8s  %8s' "${total[$b,$n]}" "-"
    else
      printf '  %8s  %8s' "${total[$b,$n]}" "$(per_voice "${total[$b,$n]}" "${total[$b,0]}" "$n")"
    fi
  done
  echo
done
for n in 16 64 128; do
  small=$(per_voice "${total[32,$n]}" "${total[32,0]}" "$n")
  large=$(per_voice "${total[1024,$n]}" "${total[1024,0]}" "$n")
  printf 'Block 32 against block 1024, N = %3s: %s\n' "$n" \
    "$(awk -v a="$small" -v b="$large" 'BEGIN { if (b > 0) printf "%+.1f%% per voice", (a / b - 1) * 100; else print "-" }')"
done

system=$(awk '{ print $2 }' "$scratch/b64-n0" | median)
echo "Empty render (N = 0, blocks of 64): ${total[64,0]} s of CPU (system $system s), ${seconds} s of silence and its WAV file"

"${pin[@]}" "$modules" --benchmark_filter='^BM_SleepingVoices' --benchmark_format=json > "$scratch/sleeping.json" 2> /dev/null
awk -F': ' '
  /"sleeping_ms_per_s_per_voice"/ { sleeping = $2 + 0 }
  /"sounding_ms_per_s_per_voice"/ { sounding = $2 + 0 }
  /"share_of_sounding"/ { share = $2 + 0 }
  END { printf "Sleeping voice: %.2f%% of a sounding one (%.4f against %.4f ms/s per voice, render loop in thread CPU)\n", share * 100, sleeping, sounding }
' "$scratch/sleeping.json"

"$host" render "$bundle" --voices 1 --seconds 4 --note 96 --out "$scratch/aliasing.wav" > /dev/null 2>&1
"$aliasing" "$scratch/aliasing.wav" --note 96
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
