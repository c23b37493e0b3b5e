"""Reference of the four-stem separator with model (a) of models.py, written from the
separator's description with numpy and scipy, apart from the C++.

usage:
  ref.py mag IN OUT           IN: two channels of 343980 float32 frames; OUT: "mag" by scipy's STFT
  ref.py split IN CH N OUT    IN: CH channels of N float32 frames at 44100 Hz; OUT: the four stems
                              (drums, bass, other, vocals), each CH channels of N frames
"""
import sys

import numpy as np
import scipy.signal

import models

S, STRIDE, NFFT, HOP, BINS, FRAMES = 343980, 257985, 4096, 1024, 2048, 336


def mag_scipy(left, right):
    """The model's "mag" input: scipy's STFT of the segment extended by reflection (1536, 1620),
    periodic Hann, centred frames 2..337, bins 0..2047, scaled from 1/sum(w) to 1/64."""
    out = np.zeros((4, BINS, FRAMES))
    for c, x in enumerate((left, right)):
        xp = np.pad(x.astype(np.float64), (1536, 1620), mode="reflect")
        _, _, z = scipy.signal.stft(xp, window="hann", nperseg=NFFT, noverlap=NFFT - HOP, boundary="even",
                                    padded=False, return_onesided=True)
        z = z[:BINS, 2:2 + FRAMES] * 32
        out[2 * c] = z.real
        out[2 * c + 1] = z.imag
    return out


def window():
    return 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(NFFT) / NFFT)


def spec(x):
    """Forward spectrogram of one channel of a segment: one real FFT a frame."""
    w = window()
    xp = np.pad(np.pad(x, (1536, 1620), mode="reflect"), (2048, 2048), mode="reflect")
    fr = np.stack([xp[2048 + HOP * f: 2048 + HOP * f + NFFT] * w for f in range(FRAMES)])
    z = np.fft.rfft(fr, axis=1)[:, :BINS] / 64
    return z.T  # bins × frames


def ispec(z):
    """Inverse of one channel's spectrogram (bins × frames, complex), normalised by the window
    square's sum over 340 frames."""
    w = window()
    full = np.zeros((FRAMES, NFFT // 2 + 1), dtype=complex)
    full[:, :BINS] = z.T
    full[:, 0] = full[:, 0].real
    fr = np.fft.irfft(full, n=NFFT, axis=1) * 64 * w
    ola = np.zeros(351232)
    for f in range(FRAMES):
        ola[2048 + HOP * f: 2048 + HOP * f + NFFT] += fr[f]
    env = np.zeros(351232)
    for f in range(340):
        env[HOP * f: HOP * f + NFFT] += w * w
    return ola[3584:3584 + S] / env[3584:3584 + S]


def model_a(mix, mag):
    """Model (a): "wav" = gains × mix; "spec" = the swapped channels × per-bin × per-frame masks."""
    g, b, f = models.GAIN.astype(np.float64), models.bin_mask().astype(np.float64), models.frame_mask().astype(np.float64)
    wav = np.stack([mix * g[s][:, None] for s in range(4)])
    sw = mag[[2, 3, 0, 1]]
    sp = np.stack([sw * b[s][None, :, None] * f[s][None, None, :] for s in range(4)])
    return sp, wav


def split(left, right):
    L = len(left)
    m = (left + right) / 2
    mu = m.mean()
    sigma = 1e-8 + np.sqrt(((m - mu) ** 2).sum() / max(L - 1, 1))
    out = np.zeros((4, 2, L))
    if sigma < 1e-6:
        return out
    wt = np.where(np.arange(S) < S // 2, (np.arange(S) + 1) / (S // 2), (S - np.arange(S)) / (S // 2))
    wsum = np.zeros(L)
    x = np.stack([left, right])
    for o in range(0, L, STRIDE):
        n = min(L - o, S)
        d = (S - n) // 2
        t = o - d
        mix = np.zeros((2, S))
        l0, l1 = max(0, t), min(t + S, L)
        mix[:, l0 - t:l1 - t] = (x[:, l0:l1] - mu) / sigma
        # the model's input goes through float32
        mix = mix.astype(np.float32).astype(np.float64)
        zl, zr = spec(mix[0]), spec(mix[1])
        mag = np.stack([zl.real, zl.imag, zr.real, zr.imag]).astype(np.float32).astype(np.float64)
        sp, wav = model_a(mix, mag)
        for s in range(4):
            zl = sp[s, 0] + 1j * sp[s, 1]
            zr = sp[s, 2] + 1j * sp[s, 3]
            y = wav[s] + np.stack([ispec(zl), ispec(zr)])
            out[s, :, o:o + n] += wt[:n] * y[:, d:d + n]
        wsum[o:o + n] += wt[:n]
    return out / wsum * sigma + mu


def main():
    if sys.argv[1] == "mag":
        x = np.fromfile(sys.argv[2], dtype=np.float32).reshape(2, S).astype(np.float64)
        mag_scipy(x[0], x[1]).astype(np.float64).tofile(sys.argv[3])
        return
    ch, n = int(sys.argv[3]), int(sys.argv[4])
    x = np.fromfile(sys.argv[2], dtype=np.float32).reshape(ch, n).astype(np.float64)
    st = split(x[0], x[1] if ch > 1 else x[0])
    out = np.zeros((4, ch, n))
    for s in range(4):
        mid = (st[s, 0] + st[s, 1]) / 2
        if ch == 1:
            out[s, 0] = mid
        else:
            out[s, 0], out[s, 1] = st[s, 0], st[s, 1]
            out[s, 2:] = mid
    out.astype(np.float64).tofile(sys.argv[5])


if __name__ == "__main__":
    main()
