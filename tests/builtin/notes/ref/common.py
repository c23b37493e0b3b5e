"""Shared helpers of the note device models: run the driver, compare, report failures."""
import json
import math
import subprocess
import sys

DUMP = sys.argv[1] if len(sys.argv) > 1 else None
failures = []


def drive(script):
    """Runs one script through the driver; returns its record (out, rand, params, ...)."""
    r = subprocess.run([DUMP], input=json.dumps(script).encode(), capture_output=True)
    if r.returncode != 0:
        raise RuntimeError("driver failed: " + r.stderr.decode()[:500])
    return json.loads(r.stdout)


def check(ok, what):
    if not ok:
        failures.append(what)
        if len(failures) <= 30:
            print("FAIL:", what)


def same(got, want, what, tol=0.0):
    """Compares two lists of note events field by field (exact unless a tolerance is given)."""
    if len(got) != len(want):
        check(False, "%s: %d events, want %d\n  got  %s\n  want %s" % (what, len(got), len(want), got[:8], want[:8]))
        return
    for i, (g, w) in enumerate(zip(got, want)):
        ok = g[0] == w[0] and all(abs(a - b) <= tol if tol else a == b for a, b in zip(g[1:], w[1:]))
        if not ok:
            check(False, "%s: event %d is %s, want %s" % (what, i, g, w))
            return


def half(x):
    return math.floor(x + 0.5)


def done():
    if failures:
        print(len(failures), "failures")
        sys.exit(1)
    print("ok")
    sys.exit(0)
