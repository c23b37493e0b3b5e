"""Shared helpers of the reference models: run the offline renderer, report failures."""
import json
import subprocess
import sys

try:
    import numpy as np
    import scipy.signal  # noqa: F401  (the equaliser's model needs it)
except ImportError as e:
    # ctest shows exit code 77 as skipped: the models cannot run without python3-numpy/scipy
    print("[  SKIPPED ] reference models need numpy and scipy:", e)
    sys.exit(77)

DUMP = sys.argv[1] if len(sys.argv) > 1 else None
failures = []


def _frames(main, key):
    """The processor's input: main and key (frames x 2 each) as four float32 channels."""
    main = np.asarray(main, dtype=np.float64)
    if main.ndim == 1:
        main = np.stack([main, main], axis=1)
    n = main.shape[0]
    buf = np.zeros((n, 4), np.float32)
    buf[:, 0:2] = main
    if key is not None:
        key = np.asarray(key, dtype=np.float64)
        if key.ndim == 1:
            key = np.stack([key, key], axis=1)
        buf[:, 2:4] = key
    return buf


def _settings(settings, mainCh, keyCh):
    s = dict(settings)
    s.setdefault("mainCh", mainCh)
    s.setdefault("keyCh", keyCh)
    return s


def render(kind, settings, main, key=None, mainCh=2, keyCh=0):
    """Renders main (frames x 2) and key (frames x 2) through the processor; returns frames x 2."""
    buf = _frames(main, key)
    s = _settings(settings, mainCh, keyCh)
    r = subprocess.run([DUMP, kind, json.dumps(s)], input=buf.tobytes(), capture_output=True)
    if r.returncode != 0:
        raise RuntimeError("renderer failed: " + r.stderr.decode()[:500])
    return np.frombuffer(r.stdout, np.float32).reshape(-1, 2).astype(np.float64)


def render_all(kind, jobs, mainCh=2, keyCh=0):
    """Renders each (settings, main) of jobs as render does, each on a processor of its own, in one
    run of the renderer; returns the outputs (frames x 2) in the jobs' order."""
    bufs = [_frames(main, None) for _, main in jobs]
    ss = []
    for (settings, _), buf in zip(jobs, bufs):
        s = _settings(settings, mainCh, keyCh)
        s["frames"] = buf.shape[0]
        ss.append(s)
    r = subprocess.run([DUMP, kind, json.dumps(ss)], input=b"".join(b.tobytes() for b in bufs), capture_output=True)
    if r.returncode != 0:
        raise RuntimeError("renderer failed: " + r.stderr.decode()[:500])
    out = np.frombuffer(r.stdout, np.float32).astype(np.float64)
    if out.size != 2 * sum(b.shape[0] for b in bufs):
        raise RuntimeError("renderer wrote %d samples for %d frames" % (out.size, sum(b.shape[0] for b in bufs)))
    res, at = [], 0
    for b in bufs:
        res.append(out[at:at + 2 * b.shape[0]].reshape(-1, 2))
        at += 2 * b.shape[0]
    return res


def f32(x):
    """Rounds like a float32 store."""
    return float(np.float32(x))


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def done():
    if failures:
        print(len(failures), "failures")
        sys.exit(1)
    print("ok")
    sys.exit(0)


class F:
    """One state-variable filter step (trapezoidal); low, band and high outputs."""
    def __init__(self):
        self.s1 = self.s2 = 0.0

    def tick(self, x, g, k):
        a1 = 1 / (1 + g * (g + k))
        a2 = g * a1
        a3 = g * a2
        v3 = x - self.s2
        v1 = a1 * self.s1 + a2 * v3
        v2 = self.s2 + a2 * self.s1 + a3 * v3
        self.s1 = 2 * v1 - self.s1
        self.s2 = 2 * v2 - self.s2
        return v2, v1, x - k * v1 - v2


def noise(n, seed, amp=0.5):
    return np.random.default_rng(seed).uniform(-amp, amp, size=(n, 2))
