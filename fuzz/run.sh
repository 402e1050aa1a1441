#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, ASan + UBSan) and runs each for a bounded
# time as the ctest tests of label fuzz (fuzz/run_target.sh runs one).
#   fuzz/run.sh [SECONDS per target, default 30] [target ...]
# Seeds come from fuzz/corpus/<target> (read only); new inputs go to build/fuzz/corpus/<target>,
# crashes to build/fuzz/artifacts/. FUZZ_PARALLEL targets run at once (default 2).
# Prints the executions of every target; exits non-zero if any target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export QUORLEX_FUZZ_SECONDS=${1:-30}
shift || true
JOBS=${JOBS:-$(nproc)}
PARALLEL=${FUZZ_PARALLEL:-2}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$JOBS" >/dev/null

filter=()
if [ $# -gt 0 ]; then
    names=$(IFS='|'; echo "$*")
    filter=(-R "^fuzz_(${names})\$")
fi
rm -f "$ROOT"/build/fuzz/logs/*.summary
status=0
ctest --preset fuzz -j"$PARALLEL" "${filter[@]}" >"$ROOT/build/fuzz/ctest.log" || status=1
cat "$ROOT"/build/fuzz/logs/*.summary 2>/dev/null || true
[ $status -eq 0 ] || echo "fuzz: a target failed (build/fuzz/ctest.log)"
exit $status
