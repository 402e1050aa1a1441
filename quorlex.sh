#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine.
#   ./quorlex.sh demo   install what is missing, build Release, run quorlex on the shipped scan
#   ./quorlex.sh test   install what is missing, build, and run every test (fails on any failure)
#   ./quorlex.sh bench  also install the peer tools, then run bench/compare.sh (table of ratios)
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}

PACKAGES=(cmake g++ make freeglut3-dev libglu1-mesa-dev libgtest-dev libgmock-dev libbenchmark-dev
          graphviz xvfb xdotool x11-utils x11-apps imagemagick clang libclang-rt-14-dev
          libnifti2-dev zlib1g-dev libgdcm-dev libosmesa6-dev libpng-dev
          pybind11-dev python3-dev python3-pytest python3-numpy python3-scipy python3-skimage)
# pip install of the module into a virtual environment (the Python suite tries it offline).
PACKAGES+=(python3-venv python3-setuptools python3-pip)
# The formatting test (clang-format) and the tidy preset (clang-tidy).
PACKAGES+=(clang-format clang-tidy)
# quorlex-mpi and its tests (mpirun).
PACKAGES+=(libopenmpi-dev openmpi-bin)
# A real NIfTI file for a loader test.
PACKAGES+=(mricron-data)
# The side-by-side benchmarks only: kept out of `test` so that CI stays fast.
BENCH_PACKAGES=(python3-numpy python3-skimage python3-vtk9)

install_missing() {  # install_missing [PACKAGE ...], default: PACKAGES
    local missing=() wanted=("$@")
    [ ${#wanted[@]} -eq 0 ] && wanted=("${PACKAGES[@]}")
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
}

build() {  # build PRESET: CMakePresets.json says how each build is made
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j"$JOBS"
}

XVFB_PID=""
# Large enough for the whole 1840 x 989 main window.
XVFB_SCREEN=1920x1200x24
ensure_display() {
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
    local n
    for n in $(seq 91 140); do
        [ -e "/tmp/.X$n-lock" ] && continue
        # -noreset: a server that resets when its last client leaves refuses connections for a
        # moment, and the next test to open a window would fail to find its display.
        Xvfb ":$n" -screen 0 "$XVFB_SCREEN" -nolisten tcp -noreset >/dev/null 2>&1 &
        XVFB_PID=$!
        export DISPLAY=":$n"
        # Ours only while our server runs: one that lost the race for the display has exited.
        for _ in $(seq 1 50); do
            kill -0 "$XVFB_PID" 2>/dev/null && xdpyinfo >/dev/null 2>&1 && return 0
            sleep 0.1
        done
        kill "$XVFB_PID" 2>/dev/null || true
    done
    echo "Could not start Xvfb" >&2
    exit 1
}
cleanup() { [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true; }
trap cleanup EXIT

case "${1:-}" in
demo)
    install_missing
    build release
    headless=0
    if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then headless=1; fi
    ensure_display
    cd "$ROOT/build"
    # The shipped density map; at the start isovalue (0.9 of the range) only a few tiny peaks
    # show, so once the window is up the demo clicks the isovalue slider at 0.19, where the
    # molecule's side chains appear as lit coloured tubes, and ticks "Show Tree".
    "$ROOT/build/release/app/quorlex" -geometry +0+0 "$ROOT/data/density_1jzv_u16.raw" 2 70 76 96 &
    pid=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quorlex Demo$' | head -n 1 || true)
    if [ -n "$window" ]; then
        # The isovalue slider is 25 x 720 pixels at (757, 245) from the window's bottom left.
        xdotool mousemove --window "$window" 769 $((989 - 1 - 245 - 137)) click 1 || true
        # The square of "Show Tree", 40 x 40 at (820, 205).
        xdotool mousemove --window "$window" 840 $((989 - 1 - 225)) click 1 || true
    fi
    if [ $headless -eq 1 ]; then
        # No screen: the window came up under Xvfb; save a screenshot, then close it.
        sleep "${QUORLEX_DEMO_SECONDS:-4}"
        if kill -0 "$pid" 2>/dev/null && [ -n "$window" ]; then
            import -window "$window" "$ROOT/build/quorlex-demo.png" && echo "Screenshot: $ROOT/build/quorlex-demo.png"
        fi
        kill "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
    ;;
test)
    install_missing
    build release
    ensure_display
    # The window tests skip where no display can be opened; here the display was just started,
    # so one that cannot be opened is a failure.
    export QUORLEX_REQUIRE_DISPLAY=1
    # Every test carries one of the labels that the passes below select by.
    unlabelled=$(ctest --preset release -N -LE . | grep -E '^ *Test +#' || true)
    if [ -n "$unlabelled" ]; then
        echo "Tests without a label (core, batch, toolkit, display, python, fuzz, format):" >&2
        echo "$unlabelled" >&2
        exit 1
    fi
    # Every suite once in Release.
    ctest --preset release -j"$JOBS"
    # Every suite once more under AddressSanitizer and UndefinedBehaviorSanitizer: the suites of
    # labels core, batch and toolkit with the leak checker; the display suites without it (the
    # GL driver keeps allocations of its own to the end of the process). Formatting is not
    # checked twice.
    build asan
    ctest --preset asan -j"$JOBS"
    ctest --preset asan-display -j"$JOBS"
    # The suites that run threads (construction on several threads and in blocks, contours
    # traced together, the Python module called from two threads) under ThreadSanitizer: its
    # build holds only the core suite and the module.
    build tsan
    ctest --preset tsan -j"$JOBS"
    # Every fuzz target for a bounded time (QUORLEX_FUZZ_SECONDS each, default 20: CI has two cores).
    FUZZ_PARALLEL=$JOBS "$ROOT/fuzz/run.sh" "${QUORLEX_FUZZ_SECONDS:-20}"
    ;;
bench)
    install_missing
    install_missing "${BENCH_PACKAGES[@]}"
    shift
    "$ROOT/bench/compare.sh" "$@"
    ;;
*)
    echo "usage: $0 demo|test|bench" >&2
    exit 2
    ;;
esac
