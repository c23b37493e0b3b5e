"""Shared helpers of the reference models: raw little-endian float64 files and the verdict."""
import sys

import numpy as np


def load(path):
    return np.fromfile(path, dtype="<f8")


def verdict(name, err, tol):
    print(f"{name}: max error {err:.3g} (tolerance {tol:g})")
    return err <= tol


def finish(ok):
    sys.exit(0 if ok else 1)
