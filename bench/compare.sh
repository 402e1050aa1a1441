#!/usr/bin/env bash
# Side-by-side benchmarks: our construction against its floor, max_tree of scikit-image, our
# contours against VTK's flying edges, and the peak memory per sample. Everything runs on one
# core (taskset), except one construction with the two sweeps at once on two cores and the
# program's default threads on 4, 8 and all cores (the speed-up curve). Construction
# and floor run as pairs, each pair back to back, and the table gives the median over 5 pairs of
# their ratio; so do our contours and VTK's pass (5 rounds, ours then theirs); every other
# figure is the median of 3 runs. The tables show ratios (ours / theirs), each against its target.
#   bench/compare.sh [VOLUME ...]     default: smooth128 smooth256 noise128 density mri smooth384
# VOLUME is a name of bench/BenchVolumes.h: smoothN, smoothbyteN and noiseN are generated under
# the build tree, density is the shipped data/density_1jzv_u16.raw, and mri (the 181 x 217 x 181
# MRI template mri_ch2_u8.raw, not shipped) is read from the directory QUORLEX_BENCH_DATA names. A volume
# that cannot be found is skipped with a line that says why.
# QUORLEX_BENCH_PARTS names what to run: "construction", "contours", "paths" or several (the
# default: all three); a part left out keeps the figures of its last run in the output directory.
# "paths" times contours end to end through the window's geometry cache, quorlex-batch mesh to
# /dev/shm (ContourPaths_bench) and Python's contours() (contour_paths.py) against VTK's flying
# edges with normals, on one thread and on all cores, in rounds (each ours, then VTK's); its
# table is bench/paths_report.py's. "blocks" times construction on 1, 2, 4, 8 and all cores with
# the sweeps whole and in blocks (BlockSweeps_bench, QUORLEX_BLOCK_ROUNDS rounds of every
# configuration back to back, default 3), with each phase's time per block; its table is
# bench/blocks_report.py's. Not among the default parts: name it. "pass" (not in the default
# either) times the ways of making a whole level set on every core (ContourPass_bench: tracing
# from seeds against the pass over the grid, one thread and all cores, and the largest contour
# alone, its flood shared) against flying edges on one thread and all cores, in rounds; its table
# is bench/pass_report.py's. "mpi" (not in the default either) times quorlex-batch info on one
# core and on 8 cores (its own threads) against quorlex-mpi info under mpirun -np 2, 4 and 8 on as
# many cores, each process from its start to its end, in QUORLEX_MPI_ROUNDS rounds (default 3,
# every configuration once a round), and takes each rank's peak memory from info; its table is
# bench/mpi_report.py's. Needs Open MPI (mpirun, libopenmpi-dev).
# Needs python3-skimage and python3-vtk9 (./quorlex.sh bench installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build/release
OUT=$ROOT/build/compare
PY=/usr/bin/python3
CORE=${QUORLEX_BENCH_CORE:-$(( $(nproc) - 1 ))}
RUNS=3
PAIRS=5
PATH_ROUNDS=${QUORLEX_PATH_ROUNDS:-3}
BLOCK_ROUNDS=${QUORLEX_BLOCK_ROUNDS:-3}
MPI_ROUNDS=${QUORLEX_MPI_ROUNDS:-3}
CURVE_PAIRS=3
VOLUMES=("$@")
PARTS=" ${QUORLEX_BENCH_PARTS:-construction contours paths} "
part() { [[ $PARTS == *" $1 "* ]]; }
[ ${#VOLUMES[@]} -eq 0 ] && VOLUMES=(smooth128 smooth256 noise128 density mri smooth384)

cmake --preset release >/dev/null
cmake --build --preset release -j"${JOBS:-6}" --target Floor_bench quorlex-batch >/dev/null
have_contours=0
if cmake --build --preset release -j"${JOBS:-6}" --target ContourCompare_bench >/dev/null 2>&1; then have_contours=1; fi
have_paths=0
have_pass=0
if part pass && cmake --build --preset release -j"${JOBS:-6}" --target ContourPass_bench >/dev/null 2>&1; then
    have_pass=1
fi
if part paths && cmake --build --preset release -j"${JOBS:-6}" --target ContourPaths_bench quorlex_python >/dev/null 2>&1; then
    have_paths=1
fi
have_blocks=0
if part blocks && cmake --build --preset release -j"${JOBS:-6}" --target BlockSweeps_bench >/dev/null 2>&1; then
    have_blocks=1
fi
have_mpi=0
if part mpi && cmake --build --preset release -j"${JOBS:-6}" --target quorlex-mpi >/dev/null 2>&1 &&
    command -v mpirun >/dev/null; then
    have_mpi=1
fi
mkdir -p "$OUT"
# The commit measured, for the stamp on each part's table (report.py).
stamp="$(git -C "$ROOT" describe --always --dirty --abbrev=10 2>/dev/null || echo unknown) $(date -u +%Y-%m-%d)"
for p in construction contours paths blocks pass mpi; do if part $p; then echo "$stamp" >"$OUT/commit-$p.txt"; fi; done
for volume in "${VOLUMES[@]}"; do
    if part construction; then
        rm -f "$OUT"/{construction,construction2,maxtree}-"$volume".json "$OUT"/{info,log}-"$volume".txt \
            "$OUT"/constructioncores*-"$volume".json
    fi
    if part contours; then rm -f "$OUT"/{contours,flyingedges}-"$volume"{,.*}.json "$OUT"/isovalues-"$volume".txt; fi
    if part paths; then rm -f "$OUT"/paths-"$volume".*.json; fi
    if part blocks; then rm -f "$OUT"/blocks-"$volume".*.{json,txt}; fi
    if part pass; then rm -f "$OUT"/pass-"$volume".*.json; fi
    if part mpi; then rm -f "$OUT"/mpi-"$volume".*.txt; fi
done
one_core() { taskset -c "$CORE" "$@"; }
two_cores() { taskset -c "$(( CORE > 0 ? CORE - 1 : 1 )),$CORE" "$@"; }
# The list of N cores ending at CORE (wrapping below 0), for taskset.
cores_from() {
    local n=$1 list="" i
    for ((i = 0; i < n; i++)); do list+="${list:+,}$(( (CORE - i + $(nproc)) % $(nproc) ))"; done
    echo "$list"
}

for volume in "${VOLUMES[@]}"; do
    # Generates (or reuses) the volume file, then our construction and the floor.
    if ! described=$("$BUILD/bench/Floor_bench" --print-volume "$volume" 2>"$OUT/missing-$volume.txt"); then
        echo "== $volume: skipped, $(head -n 1 "$OUT/missing-$volume.txt")" >&2
        continue
    fi
    rm -f "$OUT/missing-$volume.txt"
    echo "== $volume" >&2
    export QUORLEX_BENCH_VOLUMES=$volume
    read -r path size x y z <<<"$described"
    # JSON goes to its own file: the core's diagnostics share standard output.
    if part construction; then
        one_core "$BUILD/bench/Floor_bench" --benchmark_filter='^Paired/' \
            --benchmark_repetitions=$PAIRS --benchmark_report_aggregates_only=true \
            --benchmark_out_format=json --benchmark_out="$OUT/construction-$volume.json" >"$OUT/log-$volume.txt"
        # The join and split sweeps at once, on this core and the one below it.
        two_cores "$BUILD/bench/Floor_bench" --benchmark_filter='^Paired2Threads/' \
            --benchmark_repetitions=$PAIRS --benchmark_report_aggregates_only=true \
            --benchmark_out_format=json --benchmark_out="$OUT/construction2-$volume.json" >>"$OUT/log-$volume.txt"
        # The speed-up curve: the program's default threads on 4, 8 and all cores (fewer pairs).
        for cores in 4 8 $(nproc); do
            [ "$cores" -le "$(nproc)" ] || continue
            taskset -c "$(cores_from "$cores")" "$BUILD/bench/Floor_bench" --benchmark_filter='^PairedCores/' \
                --benchmark_repetitions=$CURVE_PAIRS --benchmark_report_aggregates_only=true \
                --benchmark_out_format=json --benchmark_out="$OUT/constructioncores$cores-$volume.json" \
                >>"$OUT/log-$volume.txt"
        done
        # Peak memory of a fresh process.
        one_core "$BUILD/tools/quorlex-batch" info "$path" "$size" "$x" "$y" "$z" >"$OUT/info-$volume.txt"
        # scikit-image's max_tree is very slow in 3D: the 128^3 volumes only.
        case $volume in
            *128) one_core "$PY" bench/peers.py maxtree "$volume" "$path" "$size" "$x" "$y" "$z" $RUNS \
                      >"$OUT/maxtree-$volume.json" ;;
        esac
    fi
    if part contours && [ $have_contours -eq 1 ]; then
        # Our contours and VTK's pass at the same isovalues run as rounds, each ours then theirs
        # back to back, and the table gives the median over the rounds of their ratio: the load
        # of this machine moved the ratio of unpaired medians 2x between two runs of one commit.
        for ((round = 1; round <= PAIRS; round++)); do
            one_core "$BUILD/bench/ContourCompare_bench" --benchmark_out_format=json \
                --benchmark_out="$OUT/contours-$volume.$round.json" >>"$OUT/log-$volume.txt"
            # The same isovalues for VTK's full-volume pass, as the benchmark chose them.
            "$PY" - "$OUT/contours-$volume.$round.json" <<'PYEOF' >"$OUT/isovalues-$volume.txt"
import json, sys
seen = set()
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if "isovalue" in b and b["isovalue"] not in seen:
        seen.add(b["isovalue"])
        print(repr(b["isovalue"]))
PYEOF
            while read -r iso; do
                one_core "$PY" bench/peers.py flyingedges "$volume" "$path" "$size" "$x" "$y" "$z" "$iso" $RUNS
            done <"$OUT/isovalues-$volume.txt" >"$OUT/flyingedges-$volume.$round.json"
        done
    fi
    if part paths && [ $have_paths -eq 1 ]; then
        # Rounds, each ours then VTK's back to back: the cache and mesh paths (one thread and all
        # cores in one process), Python's contours() pinned to one core and on all, then flying
        # edges on one thread and on all cores at the same isovalues.
        for ((round = 1; round <= PATH_ROUNDS; round++)); do
            r="$OUT/paths-$volume.$round"
            "$BUILD/bench/ContourPaths_bench" --benchmark_out_format=json --benchmark_out="$r.bench.json" \
                >>"$OUT/log-$volume.txt"
            "$PY" - "$r.bench.json" <<'PYEOF' >"$r.isovalues.txt"
import json, sys
seen = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    kind = b["name"].split("/")[1]
    seen.setdefault(kind, b["isovalue"])
for kind, iso in seen.items():
    print(kind, repr(iso))
PYEOF
            whole=$(awk '$1 ~ /^p[0-9]+$/ {print $2}' "$r.isovalues.txt")
            # shellcheck disable=SC2086
            one_core "$PY" bench/contour_paths.py "$BUILD" "$volume" "$path" "$size" "$x" "$y" "$z" $RUNS $whole \
                >"$r.python1.json"
            # shellcheck disable=SC2086
            "$PY" bench/contour_paths.py "$BUILD" "$volume" "$path" "$size" "$x" "$y" "$z" $RUNS $whole \
                >"$r.pythonall.json"
            while read -r kind iso; do
                one_core "$PY" bench/peers.py flyingedges "$volume" "$path" "$size" "$x" "$y" "$z" "$iso" $RUNS 1
                "$PY" bench/peers.py flyingedges "$volume" "$path" "$size" "$x" "$y" "$z" "$iso" $RUNS "$(nproc)"
            done <"$r.isovalues.txt" >"$r.flyingedges.json"
        done
    fi
    if part blocks && [ $have_blocks -eq 1 ]; then
        # Every configuration once per round, the rounds back to back; the phase lines of the
        # block sweeps go to standard error.
        for ((round = 1; round <= BLOCK_ROUNDS; round++)); do
            "$BUILD/bench/BlockSweeps_bench" --benchmark_out_format=json \
                --benchmark_out="$OUT/blocks-$volume.$round.json" >>"$OUT/log-$volume.txt" \
                2>"$OUT/blocks-$volume.$round.txt"
        done
    fi
    if part pass && [ $have_pass -eq 1 ]; then
        # Rounds, each ours (every case, one thread and all cores) then flying edges at the same
        # isovalues on one thread (pinned) and on all cores.
        for ((round = 1; round <= PATH_ROUNDS; round++)); do
            r="$OUT/pass-$volume.$round"
            "$BUILD/bench/ContourPass_bench" --benchmark_out_format=json --benchmark_out="$r.bench.json" \
                >>"$OUT/log-$volume.txt"
            "$PY" - "$r.bench.json" <<'PYEOF' >"$r.isovalues.txt"
import json, sys
seen = set()
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["isovalue"] not in seen:
        seen.add(b["isovalue"])
        print(repr(b["isovalue"]))
PYEOF
            while read -r iso; do
                one_core "$PY" bench/peers.py flyingedges "$volume" "$path" "$size" "$x" "$y" "$z" "$iso" $RUNS 1
                "$PY" bench/peers.py flyingedges "$volume" "$path" "$size" "$x" "$y" "$z" "$iso" $RUNS "$(nproc)"
            done <"$r.isovalues.txt" >"$r.flyingedges.json"
        done
    fi
    if part mpi && [ $have_mpi -eq 1 ]; then
        # Seconds of one process from its start to its end, with its info into the file.
        timed() {
            local file=$1 started
            shift
            started=$(date +%s%N)
            "$@" >"$file" 2>/dev/null || echo "failed: $*" >>"$file"
            echo "wall_ns $(($(date +%s%N) - started))" >>"$file"
        }
        mpirun_on() {  # mpirun_on RANKS: the ranks on as many cores, ending at CORE
            taskset -c "$(cores_from "$1")" mpirun --allow-run-as-root --oversubscribe --bind-to none \
                --mca btl self,vader -np "$1" "$BUILD/tools/mpi/quorlex-mpi" info "$path" "$size" "$x" "$y" "$z"
        }
        for ((round = 1; round <= MPI_ROUNDS; round++)); do
            r="$OUT/mpi-$volume.$round"
            timed "$r.batch1.txt" one_core "$BUILD/tools/quorlex-batch" info "$path" "$size" "$x" "$y" "$z"
            timed "$r.batch8.txt" taskset -c "$(cores_from 8)" "$BUILD/tools/quorlex-batch" info "$path" "$size" \
                "$x" "$y" "$z"
            for ranks in 2 4 8; do timed "$r.mpi$ranks.txt" mpirun_on "$ranks"; done
        done
    fi
done
"$PY" bench/report.py "$OUT" "$(nproc)"
if part blocks; then "$PY" bench/blocks_report.py "$OUT" "$(nproc)"; fi
if part paths; then "$PY" bench/paths_report.py "$OUT" "$(nproc)"; fi
if part pass; then "$PY" bench/pass_report.py "$OUT" "$(nproc)"; fi
if part mpi; then "$PY" bench/mpi_report.py "$OUT"; fi
