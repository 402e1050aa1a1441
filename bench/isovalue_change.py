#!/usr/bin/env python3
"""Times an isovalue change in the real window: the program runs under $DISPLAY with its test
hooks on, the isovalue slider is clicked (xdotool: a press and a release) at each fraction given,
and the time from the click to the window's "frame shown" after the view's line for the new
isovalue (the new picture finished and swapped) is reported, in seconds. Fractions alternate so that each click moves the isovalue.

    DISPLAY=:N bench/isovalue_change.py BUILD/app/quorlex VOLUME SAMPLE_BYTES X Y Z \
        [--fractions 0.2,0.35,0.2,...] [--env NAME=VALUE ...]
"""
import argparse
import os
import queue
import re
import subprocess
import sys
import threading
import time


SHOW = None  # lines starting with this are echoed (--show)


def reader(stream, lines):
    for raw in iter(stream.readline, b""):
        lines.put((time.monotonic(), raw.decode(errors="replace").rstrip("\n")))
    lines.put((time.monotonic(), None))


def wait_for(lines, pattern, seconds, seen=None):
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None, None
        try:
            stamp, line = lines.get(timeout=left)
        except queue.Empty:
            return None, None
        if line is None:
            return None, None
        if seen is not None:
            seen.append(line)
        if SHOW and line.startswith(SHOW):
            print(line, flush=True)
        match = re.match(pattern, line)
        if match:
            return stamp, match


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("volume")
    parser.add_argument("sample_bytes")
    parser.add_argument("dims", nargs=3)
    parser.add_argument("--fractions", default="0.2,0.35,0.2,0.35,0.2,0.35")
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--show", help="echo the program's lines that start with this")
    args = parser.parse_args()
    global SHOW
    SHOW = args.show
    env = dict(os.environ, QUORLEX_TEST_HOOKS="1")
    for item in args.env:
        name, _, value = item.partition("=")
        env[name] = value
    child = subprocess.Popen([args.program, args.volume, args.sample_bytes] + args.dims, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    lines = queue.Queue()
    threading.Thread(target=reader, args=(child.stdout, lines), daemon=True).start()
    try:
        panes = []
        stamp, _ = wait_for(lines, r"panes done", args.timeout, panes)
        if stamp is None:
            sys.exit("the window did not come up")
        slider = None
        column = None
        for line in panes:
            m = re.match(r"pane \d+ (-?\d+) (-?\d+) (\d+) (\d+) (.*)$", line)
            if m and m.group(5) == "Isovalue Slider":
                slider = tuple(int(m.group(i)) for i in range(1, 5))
            if m and m.group(5) == "Isosurface Column":
                column = tuple(int(m.group(i)) for i in range(1, 5))
        if slider is None or column is None:
            sys.exit("no isovalue slider among the panes")
        if wait_for(lines, r"view ", args.timeout)[0] is None:
            sys.exit("no first picture")
        window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "Quorlex Demo"],
                                capture_output=True, text=True, timeout=60).stdout.split()[0]
        height = column[1] + column[3]  # the window's height: the tallest column starts at 0
        left, bottom, width, track = slider
        results = []
        for fraction in [float(f) for f in args.fractions.split(",")]:
            time.sleep(1.0)
            while not lines.empty():
                lines.get_nowait()
            # The track is inset by a few pixels at both ends; a fraction of its length.
            y = bottom + 7 + int(round(fraction * (track - 14)))
            x = left + width // 2
            start = time.monotonic()
            subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(height - y),
                            "mousedown", "1", "mouseup", "1"], check=True, timeout=60)
            released = time.monotonic()
            stamp, match = wait_for(lines, r"view selection=\S+ isovalue=(\S+) .* drawn=(\d+)", args.timeout)
            if stamp is None:
                sys.exit("no picture after the click at %.3f" % fraction)
            drawn = stamp
            stamp, _ = wait_for(lines, r"frame shown", args.timeout)
            if stamp is None:
                sys.exit("no frame shown after the click at %.3f" % fraction)
            results.append((fraction, float(match.group(1)), int(match.group(2)), stamp - start,
                            stamp - released))
            print("fraction %.3f isovalue %s contours %s: click to picture %.3f s (release to picture %.3f s,"
                  " of which the frame after the view's draw calls %.3f s)"
                  % (fraction, match.group(1), match.group(2), stamp - start, stamp - released, stamp - drawn),
                  flush=True)
        times = sorted(r[3] for r in results)
        print("median click to picture %.3f s over %d clicks" % (times[len(times) // 2], len(times)))
    finally:
        child.terminate()
        try:
            child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()


if __name__ == "__main__":
    main()
