#!/usr/bin/env bash
# Checks the layering (scripts/layers.txt), then builds and runs every test: all tests under
# AddressSanitizer + UndefinedBehaviorSanitizer (and the window and plug-in binaries once more
# as one process each, and a one-minute soak), the fuzz targets for a few thousand runs each,
# then the tests labelled "threads" again under ThreadSanitizer (none found is a failure) and
# half a minute of soak there, and last every target built by g++ with the optimiser (the
# benchmarks too), running the unit tests there. Warnings in our code are errors here.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/check-layers.sh" "$here"
jobs=${KX_JOBS:-$(nproc)}
export CCACHE_BASEDIR="$here"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kestrix-ccache}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# clang, so the same build also makes the fuzz targets (its libraries carry libFuzzer's
# coverage instrumentation). A tree configured earlier with another compiler starts afresh.
asan="$here/build/asan"
if [ -f "$asan/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$asan/CMakeCache.txt"; then
  rm -rf "$asan"
fi
cmake -S "$here" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=address -DKX_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$asan" -j "$jobs"
(cd "$asan" && ctest --output-on-failure -j "$jobs" -L unit)
# The window and plug-in tests again, each binary as one process, as a host lives (faults of a
# second editor or instance hide when every test has a process of its own); then a minute of a
# host's session with four instances and X11 editors on a private X server.
(cd "$asan/tests" && ./test_platform && ./test_plugin)
bash "$here/scripts/with-xvfb.sh" "$asan/tools/kestrix-host/kestrix-host" soak "$asan/Kestrix.vst3" \
  --seconds 60 --instances 4 --x11
# Every fuzz target over its seeds, then a fixed number of runs.
bash "$here/scripts/fuzz.sh" --build "$asan" --jobs "$jobs"

cmake -S "$here" -B "$here/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_SANITIZE=thread
cmake --build "$here/build/tsan" -j "$jobs" --target kx_threads_tests kestrix-host kestrix_bundle
(cd "$here/build/tsan" && ctest --output-on-failure -j "$jobs" -L threads --no-tests=error)
# Half a minute of the host's session under ThreadSanitizer too: instances on the host's run
# loop and on their own timer threads, X11 editors with their own event threads, all beside
# the host's UI thread (the system libraries' own locking is left out in kestrix-host).
bash "$here/scripts/with-xvfb.sh" "$here/build/tsan/tools/kestrix-host/kestrix-host" soak "$here/build/tsan/Kestrix.vst3" \
  --seconds 30 --instances 4 --x11

# Debian's default compiler with the optimiser, as scripts/build.sh makes the plug-in: every
# target builds, the tests included, and the unit tests pass here too (some faults show only in
# optimised code).
release="$here/build/gcc-release"
# Precompiled headers for the tests keep this build's time down; ccache caches their users when
# told that their macros and time stamps may be ignored.
cmake -S "$here" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_WERROR=ON -DKX_TEST_PCH=ON -DKX_BUILD_BENCH=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
CCACHE_SLOPPINESS=pch_defines,time_macros cmake --build "$release" -j "$jobs"
(cd "$release" && ctest --output-on-failure -j "$jobs" -L unit)
