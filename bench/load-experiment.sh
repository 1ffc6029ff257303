#!/usr/bin/env bash
# How much the voice benchmark's figure moves with a load on the shared caches and memory:
# the render of bench/voice-benchmark.sh (N voices, host blocks of B) and the scalar C++
# voice, each pinned to one core, with and without kx-cache-hog (bench/voice/cache_hog.cpp)
# pinned to other cores.
#
#   bash bench/load-experiment.sh [--build DIR] [--rounds R] [--seconds S] [--voices N]
#        [--block B] [--cpu C] [--hog-cpus LIST] [--hog-mib M] [--no-build]
#
# Every round runs ours and the reference once quiet and once beside the hog (orders swap
# from round to round), so the machine's own load changes fall on all four alike. Figures
# are the process's CPU time (user + system, every thread), as the voice benchmark counts
# it: for each, the median over R rounds (default 9), the range, and the median of the
# per-round ratio hogged / quiet. Defaults: N = 128, B = 64, S = 20, render on core 1, one
# hog thread of M = 64 MiB on each of cores 4 and 5. --hog-cpus C --hog-mib 2 (the render's
# own core, a buffer past its private caches) makes the hog take turns with the render, so
# every switch leaves the render cold caches. Load average is printed before and after. The
# build (Release) goes to build/bench unless --build says.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/bench"
rounds=9 seconds=20 voices=128 block=64 cpu=1 hogcpus=4,5 hogmib=64 rebuild=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --voices) voices=$2; shift 2 ;;
    --block) block=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --hog-cpus) hogcpus=$2; shift 2 ;;
    --hog-mib) hogmib=$2; shift 2 ;;
    --no-build) rebuild=0; shift ;;
    *) sed -n '7,8p' "$0" >&2; exit 2 ;;
  esac
done

if [ "$rebuild" = 1 ]; then
  export CCACHE_BASEDIR="$here" CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kestrix-ccache}"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_BENCH=ON -DKX_BUILD_TESTS=OFF > /dev/null
  cmake --build "$build" -j "${KX_JOBS:-2}" --target kestrix-host kx_bench_bundle kx-reference-voice kx-cache-hog > /dev/null
fi
host="$build/tools/kestrix-host/kestrix-host"
bundle="$build/KestrixBench.vst3"
reference="$build/bench/kx-reference-voice"
hog="$build/bench/kx-cache-hog"
scratch=$(mktemp -d)
hogpid=""
trap '[ -n "$hogpid" ] && kill "$hogpid" 2> /dev/null; rm -rf "$scratch"' EXIT
hogthreads=$(awk -F, '{ print NF }' <<< "$hogcpus")

# CPU seconds (user + system) of one pinned run of ours or the reference.
cpu_seconds() {
  local TIMEFORMAT='%3U %3S' cmd
  if [ "$1" = ours ]; then
    cmd=("$host" render "$bundle" --voices "$voices" --block "$block" --seconds "$seconds" --out "$scratch/o.wav")
  else
    cmd=("$reference" --voices "$voices" --block "$block" --seconds "$seconds" --out "$scratch/r.wav")
  fi
  { time taskset -c "$cpu" "${cmd[@]}" > /dev/null 2>&1; } 2>&1 | awk '{ printf "%.3f\n", $1 + $2 }'
}
hog_on() {
  taskset -c "$hogcpus" "$hog" --threads "$hogthreads" --mib "$hogmib" > /dev/null &
  hogpid=$!
  sleep 0.5  # the buffers are written once before the figure counts
}
hog_off() { kill "$hogpid"; wait "$hogpid" 2> /dev/null || true; hogpid=""; }
run_pair() {
  local order=(ours ref)
  ((($1 + $2) % 2)) && order=(ref ours)
  for who in "${order[@]}"; do cpu_seconds "$who" >> "$scratch/$who-$3"; done
}

echo "Load experiment: N = $voices, blocks of $block, $seconds s at 48 kHz, $rounds rounds; render on core $cpu," \
  "hog: $hogthreads thread(s) x $hogmib MiB on cores $hogcpus"
echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < rounds; r++)); do
  if ((r % 2)); then
    hog_on; run_pair "$r" 0 hog; hog_off; run_pair "$r" 1 quiet
  else
    run_pair "$r" 0 quiet; hog_on; run_pair "$r" 1 hog; hog_off
  fi
done

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
range() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo, hi }'; }
printf '%-10s  %8s  %13s  %8s  %13s  %s\n' "" "quiet" "range" "hogged" "range" "hogged/quiet (median of rounds, range)"
for who in ours ref; do
  ratios=$(paste "$scratch/$who-hog" "$scratch/$who-quiet" | awk '{ printf "%.4f\n", $1 / $2 }')
  printf '%-10s  %8s  %13s  %8s  %13s  %s (%s)\n' "$([ $who = ours ] && echo Kestrix || echo scalar C++)" \
    "$(median < "$scratch/$who-quiet")" "$(range < "$scratch/$who-quiet")" \
    "$(median < "$scratch/$who-hog")" "$(range < "$scratch/$who-hog")" \
    "$(median <<< "$ratios")" "$(range <<< "$ratios")"
done
echo "CPU s of the whole process (user + system); load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
