#!/usr/bin/env bash
# clang-tidy with the committed .clang-tidy over every C++ source outside the tests that the
# build in BUILD_DIR compiles (its compile_commands.json); fails on any warning.
#   cmake/check_tidy.sh BUILD_DIR [JOBS]
# A source found clean is remembered in BUILD_DIR/tidy-clean, keyed by its own text, the text of
# every header of the project and the .clang-tidy files, so that a rerun checks only what changed.
# The release build's commands are used as they are: its link-time optimisation flag means
# nothing to clang and is not reported.
set -euo pipefail
build=$(cd "${1:?usage: check_tidy.sh BUILD_DIR [JOBS]}" && pwd)
jobs=${2:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
commands="$build/compile_commands.json"
[ -f "$commands" ] || { echo "check_tidy: no $commands (configure the build first)" >&2; exit 2; }
clean="$build/tidy-clean"
mkdir -p "$clean"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# One key for everything a source includes from the project, and the checks themselves.
shared=$(cd "$root" && git ls-files -z -- '*.h' '.clang-tidy' '*/.clang-tidy' 2>/dev/null | xargs -0 cat |
         sha1sum | cut -c1-40)
export build clean out shared
python3 - "$commands" "$root" <<'PY' | xargs -0 -r -P "$jobs" -n 1 bash -c '
    key=$( (echo "$shared"; cat "$0") | sha1sum | cut -c1-40)
    [ -e "$clean/$key" ] && exit 0
    log="$out/$(echo "$0" | sha1sum | cut -c1-40)"
    clang-tidy -p "$build" --quiet --extra-arg=-Wno-ignored-optimization-argument "$0" >"$log" 2>/dev/null || true
    grep -q -E ": (warning|error): " "$log" || { touch "$clean/$key"; rm -f "$log"; }'
import json, os, sys
commands, root = sys.argv[1], sys.argv[2] + "/"
seen = set()
for entry in json.load(open(commands)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    inside = path[len(root):] if path.startswith(root) else None
    if inside is None or inside.startswith("build/") or "/tests/" in "/" + inside or path in seen:
        continue
    seen.add(path)
    sys.stdout.write(path + "\0")
PY
warnings=$(cat "$out"/* 2>/dev/null | grep -c -E ': (warning|error): ' || true)
if [ "$warnings" -ne 0 ]; then
    cat "$out"/* | grep -A3 -E ': (warning|error): ' >&2
    echo "clang-tidy: $warnings warnings outside the tests" >&2
    exit 1
fi
echo "clang-tidy: no warnings outside the tests"
