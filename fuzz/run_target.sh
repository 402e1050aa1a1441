#!/usr/bin/env bash
# Fuzzes one target for QUORLEX_FUZZ_SECONDS (default 30) and prints one line with its
# executions; exits non-zero when the target found a fault.
#   fuzz/run_target.sh BINARY NAME SEED_DIR BUILD_DIR
# Seeds are read only; new inputs go to BUILD_DIR/corpus/NAME, crashes to BUILD_DIR/artifacts/,
# the fuzzer's log to BUILD_DIR/logs/NAME.log and the line printed to BUILD_DIR/logs/NAME.summary.
set -uo pipefail
binary=$1 name=$2 seeds=$3 build=$4
seconds=${QUORLEX_FUZZ_SECONDS:-30}
work=$build/corpus/$name log=$build/logs/$name.log
mkdir -p "$work" "$build/artifacts" "$build/logs"
# -rss_limit_mb: construction of a 4 KB input never needs more; a leak or a huge allocation for
# a tiny file shows up as a fault.
"$binary" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=1024 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/${name}-" "$work" "$seeds" >"$log" 2>&1
status=$?
runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
# The harness's own failure (it could not write its capture file, say) is not the program's.
if grep -q '^fuzz harness:' "$log"; then
    echo "fuzz_$name: the harness stopped after ${runs} executions: $(grep -m1 '^fuzz harness:' "$log")" |
        tee "$build/logs/$name.summary"
    exit 1
fi
if [ $status -ne 0 ] || grep -q -E '^==[0-9]+==ERROR|runtime error|contract violated|deadly signal|out-of-memory|timeout' "$log"; then
    echo "fuzz_$name: FAULT after ${runs} executions (log: $log)" | tee "$build/logs/$name.summary"
    tail -n 40 "$log"
    exit 1
fi
echo "fuzz_$name: ${runs} executions, no fault" | tee "$build/logs/$name.summary"
