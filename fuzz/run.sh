#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a bounded time.
#   fuzz/run.sh [SECONDS per target, default 30] [target ...]
# Seeds come from fuzz/corpus/<target> (read only); new inputs go to build/fuzz/corpus/<target>,
# crashes to build/fuzz/artifacts/. FUZZ_PARALLEL targets run at once (default 2).
# Prints the executions of every target; exits non-zero if any target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_PER_TARGET=${1:-30}
shift || true
BUILD=$ROOT/build/fuzz
JOBS=${JOBS:-$(nproc)}
PARALLEL=${FUZZ_PARALLEL:-2}

cmake -S "$ROOT" -B "$BUILD" -DQUORLEX_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$JOBS" >/dev/null

TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
    for dir in "$ROOT"/fuzz/corpus/*/; do TARGETS+=("$(basename "$dir")"); done
fi
mkdir -p "$BUILD/artifacts" "$BUILD/logs"

run_target() {
    local name=$1 work=$BUILD/corpus/$1
    mkdir -p "$work"
    # -rss_limit_mb: construction of a 4 KB input never needs more; a leak or a huge
    # allocation for a tiny file shows up as a fault.
    "$BUILD/fuzz/fuzz_$name" -max_total_time="$SECONDS_PER_TARGET" -max_len=4096 \
        -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/${name}-" \
        "$work" "$ROOT/fuzz/corpus/$name" >"$BUILD/logs/$name.log" 2>&1
}

status=0
pids=()
names=()
for name in "${TARGETS[@]}"; do
    run_target "$name" &
    pids+=($!)
    names+=("$name")
    if [ ${#pids[@]} -ge "$PARALLEL" ]; then
        wait "${pids[0]}" || status=1
        pids=("${pids[@]:1}")
    fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

for name in "${names[@]}"; do
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$BUILD/logs/$name.log" | grep -o '[0-9]*$' || echo "?")
    if grep -q '^fuzz harness:' "$BUILD/logs/$name.log"; then
        echo "fuzz_$name: the harness stopped after ${runs} executions: $(grep -m1 '^fuzz harness:' "$BUILD/logs/$name.log")"
        status=1
    elif grep -q -E '^==[0-9]+==ERROR|runtime error|contract violated|deadly signal|out-of-memory|timeout' \
         "$BUILD/logs/$name.log"; then
        echo "fuzz_$name: FAULT after ${runs} executions (log: $BUILD/logs/$name.log)"
        status=1
    else
        echo "fuzz_$name: ${runs} executions, no fault"
    fi
done
exit $status
