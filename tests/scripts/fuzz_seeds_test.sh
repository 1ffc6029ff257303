#!/usr/bin/env bash
# scripts/fuzz.sh against a small tree whose one target is a stand-in program: a seed longer
# than the target's -max_len must fail the run (libFuzzer would cut it) before the target
# runs; seeds within it, or no -max_len, let the target run.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name | exit status wanted | options file ("" for none) | seed size in bytes
cases=(
    "seed within the limit|0|-max_len=64|64"
    "seed above the limit|1|-max_len=64|65"
    "no limit given|0||5000"
)

failures=0
n=0
for row in "${cases[@]}"; do
    IFS='|' read -r name want options size <<< "$row"
    tree="$work/tree$((++n))"
    mkdir -p "$tree/scripts" "$tree/tests/fuzz/corpus/t" "$tree/build/tests/fuzz"
    cp "$here/scripts/fuzz.sh" "$tree/scripts/"
    : > "$tree/tests/fuzz/t_fuzz.cpp"
    [ -z "$options" ] || printf '# a comment\n%s\n' "$options" > "$tree/tests/fuzz/t.options"
    head -c "$size" /dev/zero > "$tree/tests/fuzz/corpus/t/seed"
    # The stand-in notes that it ran and prints the statistics lines the summary reads.
    printf '#!/bin/sh\ntouch "%s/ran"\necho "#1 DONE cov: 1 ft: 1 corp: 1/1b"\necho "stat::number_of_executed_units: 1"\n' \
        "$tree" > "$tree/build/tests/fuzz/fuzz_t"
    chmod +x "$tree/build/tests/fuzz/fuzz_t"
    set +e
    out=$(bash "$tree/scripts/fuzz.sh" --build "$tree/build" --jobs 1 t 2>&1)
    got=$?
    set -e
    ran=no
    [ -e "$tree/ran" ] && ran=yes
    if [ "$got" -ne "$want" ]; then
        echo "FAIL $name: exit $got, wanted $want"
        echo "$out" | sed 's/^/    /'
        failures=$((failures + 1))
    elif [ "$want" -ne 0 ] && { [ "$ran" = yes ] || [[ $out != *"65 bytes"* ]]; }; then
        echo "FAIL $name: the target ran ($ran) or the report does not name the seed"
        echo "$out" | sed 's/^/    /'
        failures=$((failures + 1))
    elif [ "$want" -eq 0 ] && [ "$ran" = no ]; then
        echo "FAIL $name: the target did not run"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
done
exit $((failures > 0))
