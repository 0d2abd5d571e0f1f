#!/usr/bin/python3
"""vocoder-sim against scripts/sim_reference.py, the same processing in NumPy
and SciPy.

    scipy_comparison.py VOCODER_SIM SIM_REFERENCE

With sine carriers the outputs agree within float rounding: a relative RMS
difference below 1e-5 over the whole signal, ends included (both pad and
start the forward-backward filters as scipy.signal.sosfiltfilt does).  With
noise carriers, whose generators differ, the properties agree: each band's
level in the output (refiltered through the band) within 1 dB, the RMS
within 0.01 dB.  The report's band edges are the reference's within
0.01 Hz.  Exits 77 (skipped) when NumPy or SciPy is missing.
"""
import json
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from scipy.io import wavfile
    from scipy.signal import butter, sosfiltfilt
except ImportError:
    print('scipy_comparison: NumPy or SciPy is missing (Debian python3-scipy); skipped')
    sys.exit(77)

SIM, REFERENCE = sys.argv[1], sys.argv[2]
RATE = 22050


def speech_like(seconds, seed):
    """Vowels (a 130 Hz harmonic tone, harmonics at 1/h to 5 kHz) and
    fricatives (differenced noise) in turn, 0.2 s each."""
    rng = np.random.default_rng(seed)
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    vowel = sum(np.sin(2 * np.pi * 130 * h * t) / h for h in range(1, 38))
    noise = np.diff(rng.standard_normal(n + 1)) * 0.2
    segment = int(0.2 * RATE)
    window = np.sin(np.pi * (np.arange(n) % segment) / segment) ** 2
    voiced = (np.arange(n) // segment) % 2 == 0
    return (0.1 * np.where(voiced, vowel, noise) * window).astype(np.float32)


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        print('failed:', ' '.join(command), result.stdout, result.stderr)
        sys.exit(1)


def read(path):
    return wavfile.read(path)[1].astype(np.float64)


failures = []
with tempfile.TemporaryDirectory() as folder:
    source = os.path.join(folder, 'speech.wav')
    wavfile.write(source, RATE, speech_like(2.0, 3))
    ours, theirs = os.path.join(folder, 'ours.wav'), os.path.join(folder, 'theirs.wav')

    sine_cases = [[], ['--causal'], ['--bands', '4'], ['--bands', '16'],
                  ['--n-of-m', '4'], ['--n-of-m', '3:250', '--causal'], ['--shift', '2'],
                  ['--spacing', 'log', '--order', '6', '--envelope', '50:4'],
                  ['--greenwood-k', '1', '--rectify', 'full'], ['--no-refilter'],
                  ['--spacing', 'linear', '--range', '200:7000', '--order', '1']]
    for case in sine_cases:
        options = ['--carrier', 'sine'] + case
        run([SIM, '-i', source, '-o', ours, '--bits', '32'] + options)
        run(['/usr/bin/python3', REFERENCE, source, theirs] + options)
        a, b = read(ours), read(theirs)
        difference = np.sqrt(np.mean((a - b) ** 2) / np.mean(b ** 2))
        print('sine %-45s relative RMS difference %.2e' % (' '.join(case), difference))
        if not difference < 1e-5:
            failures.append('sine ' + ' '.join(case))

    for case in [[], ['--causal'], ['--bands', '4', '--n-of-m', '2']]:
        report = os.path.join(folder, 'report.json')
        run([SIM, '-i', source, '-o', ours, '--bits', '32', '--report', report] + case)
        run(['/usr/bin/python3', REFERENCE, source, theirs] + case)
        a, b = read(ours), read(theirs)
        with open(report) as f:
            bands = json.load(f)['analysis_bands']
        worst = 0.0
        for band in bands:
            sos = butter(3, [band['low_hz'], band['high_hz']], 'bandpass', fs=RATE, output='sos')
            worst = max(worst, abs(20 * np.log10(np.std(sosfiltfilt(sos, a)) / np.std(sosfiltfilt(sos, b)))))
        level = abs(20 * np.log10(np.std(a) / np.std(b)))
        print('noise %-44s band levels within %.2f dB, RMS within %.4f dB' % (' '.join(case), worst, level))
        if not (worst < 1.0 and level < 0.01):
            failures.append('noise ' + ' '.join(case))

    # The edges as the reference computes them (Greenwood, k = 0.88).
    with open(report) as f:
        edges = [band['low_hz'] for band in json.load(f)['analysis_bands']]
    k = 0.88
    place = lambda f: np.log10(f / 165.4 + k) / 2.1
    expected = 165.4 * (10 ** (2.1 * np.linspace(place(100), place(8000), 5)) - k)
    if not np.allclose(edges, expected[:-1], atol=0.01, rtol=0):
        failures.append('edges %s against %s' % (edges, expected))

if failures:
    print('scipy_comparison: failed:', '; '.join(failures))
    sys.exit(1)
print('scipy_comparison: all cases agree')
