#!/usr/bin/python3
"""The cutoff tile's curve of the MIDI-out instrument: a resonant low-pass's response in dB over
20 Hz .. 20 kHz on a log axis, drawn from +18 dB at the tile's top to -30 dB at its bottom.

Reads "cutoff reso top bottom width" and prints, for the centre of every pixel column of the
tile's area, the curve's height there and its slope in px per px."""
import sys

import numpy as np


def gain(cutoff, reso, x):
    fc = 30 * 500.0**cutoff
    q = 0.5 + 8 * reso
    a = 20 * 1000.0**x / fc
    with np.errstate(divide="ignore", invalid="ignore"):
        g = -10 * np.log10((1 - a * a) ** 2 + (a / q) ** 2)
    g = np.where(np.isnan(g), 18, g)
    return np.clip(g, -30, 18)


def main():
    cutoff, reso, top, bottom, width = map(float, sys.stdin.read().split())
    xs = np.arange(int(width)) + 0.5
    y = lambda x: np.minimum(bottom, top + (bottom - top) * (18 - gain(cutoff, reso, x / width)) / 48)
    h = 1e-3
    slope = (y(xs + h) - y(xs - h)) / (2 * h)
    for x, v, s in zip(xs, y(xs), slope):
        print(f"{x:.1f} {v:.6f} {s:.6f}")


if __name__ == "__main__":
    main()
