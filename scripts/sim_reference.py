#!/usr/bin/python3
"""The research vocoder written as a researcher would, with NumPy and SciPy.

    sim_reference.py INPUT.wav OUTPUT.wav [--bands N] [--range LOW:HIGH]
        [--spacing greenwood|log|linear] [--greenwood-k K] [--order N]
        [--causal] [--rectify half|full]
        [--envelope FC[:ORDER] | hilbert[:FC[:ORDER]]]
        [--n-of-m N[:RATE]] [--spread DB_PER_MM] [--carrier sine|noise]
        [--seed S] [--shift MM] [--no-refilter]

The same processing as vocoder-sim, step by step over whole arrays:
butter(..., output='sos') per band, sosfiltfilt (or sosfilt with --causal),
rectification, the envelope low-pass (or the magnitude of
scipy.signal.hilbert's analytic signal, low-passed only with FC), the
current spread (each channel the weighted sum of the envelopes, its RMS
the spread envelope's times one factor for all bands), the carrier, the
synthesis band-pass, each band's RMS matched to its analysis band's, and
the sum brought to the
RMS of the input within the analysis range (through one band-pass from the
lowest edge to the highest).  The sine carrier is
sin(2 pi fc n / fs) at the band-pass's peak frequency; the noise carrier
comes from NumPy's default generator, so it agrees with vocoder-sim's only
in its properties.  Writes 32-bit float WAVE.
"""
import argparse
import sys

import numpy as np
from scipy.io import wavfile
from scipy.signal import butter, hilbert, sosfilt, sosfiltfilt

A, ALPHA, LENGTH_MM = 165.4, 2.1, 35.0


def place(f, k):
    return np.log10(f / A + k) / ALPHA


def frequency(x, k):
    return A * (10.0 ** (ALPHA * x) - k)


def edges_for(args):
    low, high = (float(v) for v in args.range.split(':'))
    n = args.bands
    if args.spacing == 'greenwood':
        e = frequency(np.linspace(place(low, args.greenwood_k), place(high, args.greenwood_k), n + 1),
                      args.greenwood_k)
    elif args.spacing == 'log':
        e = np.geomspace(low, high, n + 1)
    else:
        e = np.linspace(low, high, n + 1)
    e[0], e[-1] = low, high
    return e


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument('input')
    p.add_argument('output')
    p.add_argument('--bands', type=int, default=8)
    p.add_argument('--range', default='100:8000')
    p.add_argument('--spacing', default='greenwood')
    p.add_argument('--greenwood-k', type=float, default=0.88)
    p.add_argument('--order', type=int, default=3)
    p.add_argument('--causal', action='store_true')
    p.add_argument('--rectify', default='half')
    p.add_argument('--envelope', default='160:2')
    p.add_argument('--n-of-m', default=None)
    p.add_argument('--spread', type=float, default=0.0)
    p.add_argument('--carrier', default='noise')
    p.add_argument('--seed', type=int, default=1)
    p.add_argument('--shift', type=float, default=0.0)
    p.add_argument('--no-refilter', action='store_true')
    args = p.parse_args(argv)

    fs, x = wavfile.read(args.input)
    if x.dtype == np.int16:
        x = x / 32768.0
    x = np.asarray(x, dtype=np.float64)
    if x.ndim > 1:
        x = x[:, 0]
    n = len(x)
    filt = sosfilt if args.causal else sosfiltfilt

    edges = edges_for(args)
    synth = edges if args.shift == 0 else frequency(place(edges, args.greenwood_k) + args.shift / LENGTH_MM,
                                                    args.greenwood_k)
    use_hilbert = args.envelope.split(':')[0] == 'hilbert'
    low_pass = args.envelope.partition(':')[2] if use_hilbert else args.envelope
    lp = None
    if low_pass:
        fc, _, lp_order = low_pass.partition(':')
        lp = butter(int(lp_order or 2), float(fc), 'low', fs=fs, output='sos')
    t = np.arange(n)
    rng = np.random.default_rng(args.seed)

    analysis = []
    envelopes = []
    for b in range(len(edges) - 1):
        sos = butter(args.order, [edges[b], edges[b + 1]], 'bandpass', fs=fs, output='sos')
        a = filt(sos, x)
        if use_hilbert:
            r = np.abs(hilbert(a))
        else:
            r = np.abs(a) if args.rectify == 'full' else np.maximum(a, 0.0)
        analysis.append(a)
        envelopes.append(filt(lp, r) if lp is not None else r)
    envelopes = np.array(envelopes)

    if args.n_of_m:
        keep, _, rate = args.n_of_m.partition(':')
        keep = int(keep)
        frame = int(round(fs / float(rate or 900)))
        for start in range(0, n, frame):
            block = envelopes[:, start:start + frame]
            means = np.where(np.any(block != 0, axis=1), block.mean(axis=1), -np.inf)
            order = sorted(range(len(means)), key=lambda i: (-means[i], i))
            for i in order[keep:]:
                envelopes[i, start:start + frame] = 0.0

    def centre_of(lo, hi):
        return fs / np.pi * np.arctan(np.sqrt(np.tan(np.pi * lo / fs) * np.tan(np.pi * hi / fs)))

    targets = [np.mean(a ** 2) for a in analysis]
    if args.spread > 0:
        mm = LENGTH_MM * place(np.array([centre_of(synth[b], synth[b + 1])
                                         for b in range(len(edges) - 1)]), args.greenwood_k)
        weights = 10.0 ** (-args.spread * np.abs(mm[:, None] - mm[None, :]) / 20.0)
        factor = np.sum(targets) / np.mean(envelopes ** 2, axis=1).sum()
        envelopes = weights @ envelopes
        targets = list(factor * np.mean(envelopes ** 2, axis=1))

    total = np.zeros(n)
    for b in range(len(edges) - 1):
        lo, hi = synth[b], synth[b + 1]
        if args.carrier == 'sine':
            carrier = np.sin(2 * np.pi * centre_of(lo, hi) * t / fs)
        else:
            carrier = rng.standard_normal(n)
        y = envelopes[b] * carrier
        if not args.no_refilter:
            y = filt(butter(args.order, [lo, hi], 'bandpass', fs=fs, output='sos'), y)
        power = np.mean(y ** 2)
        if power > 0:
            total += y * np.sqrt(targets[b] / power)
    whole = butter(args.order, [edges[0], edges[-1]], 'bandpass', fs=fs, output='sos')
    in_range = np.sqrt(np.mean(filt(whole, x) ** 2))
    out_rms = np.sqrt(np.mean(total ** 2))
    if out_rms > 0:
        total *= in_range / out_rms
    wavfile.write(args.output, fs, total.astype(np.float32))


if __name__ == '__main__':
    main(sys.argv[1:])
