#!/usr/bin/env bash
# Runs the libFuzzer targets (tests/fuzz/<name>_fuzz.cpp -> fuzz_<name>). Each target first
# replays its seed corpus (tests/fuzz/corpus/<name>/, crash regressions included), then mutates.
#
#   scripts/fuzz.sh [--runs N] [name ...]        smoke: N runs per target (default 3000) in the
#                                                already built build/asan; what CI does
#   scripts/fuzz.sh --long [--time S] [name ...] on demand: builds build/fuzz (optimised,
#                                                same sanitizers) and runs each target S seconds
#                                                (default 600), keeping what it finds in
#                                                build/fuzz/fuzz-work/<name>/corpus
#   --build DIR   use DIR instead (must be a clang build with -DKX_SANITIZE=address); a long run
#                 builds the targets there as the tree is configured, e.g. in build/asan
#   --jobs J      targets run side by side (default KX_JOBS, else the core count)
#
# Smoke runs use a fixed seed (KX_FUZZ_SEED, default 1) so CI is repeatable; long runs a random
# one. A crash, leak, timeout or sanitizer report fails the run; the input is kept as
# <work>/<name>/crash-* and the log as <work>/<name>/log. Ends with one line per target:
# executions, coverage (edges) and features, corpus size. A seed longer than its target's
# -max_len (tests/fuzz/<name>.options) fails the run: libFuzzer would cut it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

mode=smoke
runs=${KX_FUZZ_RUNS:-3000}
seconds=600
build=""
parallel=${KX_JOBS:-$(nproc)}
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --long) mode=long; shift ;;
    --time) seconds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --jobs) parallel=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
    *) names+=("$1"); shift ;;
  esac
done

export CCACHE_BASEDIR="$here"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kestrix-ccache}"
# Leaks count as findings; UBSan reports stop the run like crashes.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# GLib's slice allocator keeps per-thread caches (Pango's font thread has one) that the leak
# checker cannot see and reports as leaks now and then; plain malloc keeps its view exact.
export G_SLICE=always-malloc G_DEBUG=gc-friendly

if [ "$mode" = long ]; then
  # Configured here only when it is the script's own tree: another one keeps its flags.
  if [ -z "$build" ]; then
    build=$here/build/fuzz
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" \
      "-DCMAKE_C_FLAGS_DEBUG=-g -O1" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DKX_SANITIZE=address >/dev/null
  fi
  cmake --build "$build" -j "$parallel" --target kx_fuzz_targets
else
  build=${build:-$here/build/asan}
fi
bin="$build/tests/fuzz"
work="$build/fuzz-work"
if [ ! -d "$bin" ]; then
  echo "fuzz: no fuzz targets in $build (configure it with clang and -DKX_SANITIZE=address)" >&2
  exit 1
fi

if [ ${#names[@]} -eq 0 ]; then
  for f in "$here"/tests/fuzz/*_fuzz.cpp; do
    [ -e "$f" ] || continue
    n=$(basename "$f" _fuzz.cpp)
    names+=("$n")
  done
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi

# One target: its options file (libFuzzer flags, one per line), dictionary, seeds.
run_one() {
  local name=$1 exe="$bin/fuzz_$1" dir="$work/$1"
  local src="$here/tests/fuzz"
  rm -rf "$dir/crash-"* "$dir/leak-"* "$dir/timeout-"* "$dir/oom-"* 2>/dev/null || true
  mkdir -p "$dir/corpus"
  if [ ! -x "$exe" ]; then
    echo "missing $exe" >"$dir/log"
    return 1
  fi
  local args=(-artifact_prefix="$dir/" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048)
  if [ "$mode" = long ]; then
    args+=(-max_total_time="$seconds")
  else
    rm -rf "$dir/corpus"
    mkdir -p "$dir/corpus"
    args+=(-runs="$runs" -seed="${KX_FUZZ_SEED:-1}")
  fi
  [ -f "$src/$name.dict" ] && args+=(-dict="$src/$name.dict")
  if [ -f "$src/$name.options" ]; then
    while IFS= read -r line; do
      case "$line" in ''|'#'*) ;; *) args+=("$line") ;; esac
    done <"$src/$name.options"
  fi
  local seeds=()
  [ -d "$src/corpus/$name" ] && seeds+=("$src/corpus/$name")
  # libFuzzer cuts a seed longer than -max_len without a word: such a seed would test only
  # its beginning. Without -max_len it takes the longest seed as its limit.
  local max_len="" arg
  for arg in "${args[@]}"; do
    case "$arg" in -max_len=*) max_len=${arg#-max_len=} ;; esac
  done
  if [ -n "$max_len" ] && [ ${#seeds[@]} -gt 0 ]; then
    local long
    long=$(find "${seeds[@]}" -type f -size +"$max_len"c -printf '%s bytes: %p\n')
    if [ -n "$long" ]; then
      printf 'seeds longer than -max_len=%s (raise it in %s.options):\n%s\n' "$max_len" "$name" "$long" >"$dir/log"
      return 1
    fi
  fi
  "$exe" "${args[@]}" "$dir/corpus" "${seeds[@]}" >"$dir/log" 2>&1
}

summary() {
  local name=$1 log="$work/$1/log"
  local execs cov ft corp
  # A target that never ran (missing, or refused before it started) has no statistics.
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}' || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | awk '{print $2}' || true)
  corp=$(grep -o 'corp: [0-9]*/[0-9a-zA-Z]*' "$log" | tail -1 | awk '{print $2}' || true)
  printf '%-24s %s runs=%-9s cov=%-6s ft=%-7s corpus=%s\n' "$name" "$2" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}"
}

echo "fuzz: ${#names[@]} targets, $mode mode, $parallel at a time"
start=$(date +%s)
failed=()
status_dir=$(mktemp -d)
trap 'rm -rf "$status_dir"' EXIT
for n in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  ( if run_one "$n"; then echo ok >"$status_dir/$n"; else echo FAIL >"$status_dir/$n"; fi ) &
done
wait

for n in "${names[@]}"; do
  s=$(cat "$status_dir/$n" 2>/dev/null || echo FAIL)
  summary "$n" "$s"
  [ "$s" = ok ] || failed+=("$n")
done
echo "fuzz: done in $(( $(date +%s) - start )) s"
if [ ${#failed[@]} -gt 0 ]; then
  for n in "${failed[@]}"; do
    echo "---- fuzz_$n failed; log $work/$n/log; inputs:"
    ls "$work/$n"/crash-* "$work/$n"/leak-* "$work/$n"/timeout-* "$work/$n"/oom-* 2>/dev/null || true
    sed -n '/ERROR\|runtime error\|deadly signal\|Leak\|timeout/,+30p' "$work/$n/log" | head -45
    grep -E '^SUMMARY|Test unit written' "$work/$n/log" || tail -20 "$work/$n/log"
  done
  exit 1
fi
