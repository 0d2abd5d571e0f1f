"""The carrier on the modulator's own pitch, measured on speech.

espeak-ng speaks two sentences (a low and a high voice, at its own 22050 Hz
and converted to 44100 Hz); the program vocodes each with --follow-pitch,
and aubio, an independent pitch tracker, measures the modulator's pitch and
the pitch of what the program made, frame by frame (a 2048-sample buffer at
44.1 kHz, scaled with the rate, and a hop of 256, as the program's own
detector uses).

The reference's voiced frames are those where aubio's YIN-FFT finds a pitch
from 60 to 1000 Hz that its YIN confirms within a semitone and that stays
within a semitone of the frames on either side, and that are voiced by the
detector's own rule as aubio's YIN sees it: its confidence (1 less the
depth of its dip) above 1 - THRESHOLD, the window above -50 dBFS.  YIN-FFT's
own confidence cannot serve for that: it is no such depth, and at or below
zero on nearly every voiced frame.  On those frames:
  - the carrier itself (--mix 0), delayed by the lead it takes over the
    voice (LEAD_SECONDS, for the band filters to delay it back), is within
    20 cents of the modulator's pitch on at least CARRIER_SHARE of them,
    and on a C major note (within 20 cents) with --scale C:major on at
    least CARRIER_SCALE_SHARE;
  - the vocoded output is within 20 cents on at least OUTPUT_SHARE of them,
    and on the scale with --scale on at least OUTPUT_SCALE_SHARE.  What the
    output misses lies mostly at the starts of voiced stretches, where the
    band filters still ring and the envelopes still follow the consonant
    before; a glide on a scale is off the scale while it moves.

Usage: follow_pitch_check.py VOCODER.  Exit status 77 (skipped) without
espeak-ng, aubio's Python module, NumPy, soundfile or SciPy.
"""

import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
# Each a little below the least share measured (espeak-ng 1.51, aubio 0.4.9):
# carrier 95.5 %, on the scale 92.8 %; output 91.5 %, on the scale 85.6 %.
CARRIER_SHARE = 0.94
CARRIER_SCALE_SHARE = 0.92
OUTPUT_SHARE = 0.90
OUTPUT_SCALE_SHARE = 0.85
CENTS = 20.0
THRESHOLD = 0.15
C_MAJOR = {0, 2, 4, 5, 7, 9, 11}
SENTENCES = [
    ("en", "The quick brown fox jumps over the lazy dog, and sings a little song about the weather."),
    ("en+f3", "A robot sings the words on the voice's own pitch, and the melody follows the speaker."),
]

try:
    import aubio
    import numpy as np
    import soundfile
    from scipy.signal import resample_poly
except ImportError as missing:
    print(f"skipped: {missing}")
    sys.exit(SKIP)


# The carrier runs this far ahead of the voice, for the band filters of
# the vocoder to delay it back into line.
LEAD_SECONDS = 0.009


def track(path, method, delayed=False, confidence=False):
    samples, rate = soundfile.read(path, dtype="float32", always_2d=True)
    x = np.ascontiguousarray(samples[:, 0])
    if delayed:
        x = np.concatenate([np.zeros(int(round(LEAD_SECONDS * rate)), np.float32), x])
    hop = 256
    pitch = aubio.pitch(method, int(round(2048 * rate / 44100)), hop, rate)
    pitch.set_unit("Hz")
    pitch.set_silence(-50)
    if method == "yin":
        pitch.set_tolerance(THRESHOLD)
    frequencies, confidences = [], []
    for i in range(0, len(x) - hop + 1, hop):
        frequencies.append(pitch(x[i:i + hop])[0])
        confidences.append(pitch.get_confidence())
    if confidence:
        return np.array(frequencies), np.array(confidences)
    return np.array(frequencies)


def semitones(f, reference):
    return 12.0 * np.log2(np.maximum(f, 1e-3) / np.maximum(reference, 1e-3))


def voiced_frames(modulator):
    fft = track(modulator, "yinfft")
    yin, confidence = track(modulator, "yin", confidence=True)
    usable = (fft >= 60) & (fft <= 1000) & (np.abs(semitones(yin, fft)) < 1)
    voiced = usable.copy()
    voiced[0] = voiced[-1] = False
    voiced[1:-1] &= usable[:-2] & usable[2:]
    voiced[1:-1] &= np.abs(semitones(fft[1:-1], fft[:-2])) < 1
    voiced[1:-1] &= np.abs(semitones(fft[1:-1], fft[2:])) < 1
    voiced &= confidence > 1.0 - THRESHOLD
    return fft, voiced


def share_following(fm, voiced, made, delayed):
    fo = track(made, "yinfft", delayed)[:len(fm)]
    cents = 100.0 * semitones(fo[voiced], fm[voiced])
    return float(np.mean(np.abs(cents) <= CENTS))


def share_on_scale(fm, voiced, made, delayed):
    fo = track(made, "yinfft", delayed)[:len(fm)][voiced]
    notes = 69 + semitones(fo, 440.0)
    nearest = np.round(notes)
    on = np.isin(nearest.astype(int) % 12, list(C_MAJOR)) & (np.abs(notes - nearest) * 100 <= CENTS)
    return float(np.mean(on))


def main():
    vocoder = sys.argv[1]
    espeak = shutil.which("espeak-ng")
    if espeak is None:
        print("skipped: no espeak-ng")
        return SKIP
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        def path(name):
            return os.path.join(folder, name)

        def run(modulator, output, *words):
            result = subprocess.run([vocoder, "-m", modulator, "-o", output, "--follow-pitch",
                                     *words], capture_output=True, text=True, timeout=120)
            if result.returncode != 0:
                raise SystemExit(f"{' '.join(words)}: status {result.returncode}\n"
                                 f"{result.stdout}{result.stderr}")

        for number, (voice, text) in enumerate(SENTENCES):
            native = path(f"speech{number}.wav")
            subprocess.run([espeak, "-v", voice, "-w", native, text], check=True, timeout=60)
            samples, rate = soundfile.read(native, dtype="float64")
            doubled = path(f"speech{number}-44100.wav")
            soundfile.write(doubled, resample_poly(samples, 2, 1), 2 * rate, subtype="FLOAT")
            for modulator in (native, doubled):
                fm, voiced = voiced_frames(modulator)
                name = f"{voice} at {soundfile.info(modulator).samplerate} Hz"
                if voiced.sum() < 100:
                    failures.append(f"{name}: only {voiced.sum()} voiced frames")
                    continue
                run(modulator, path("carrier.wav"), "--mix", "0", "--bits", "32")
                run(modulator, path("out.wav"))
                run(modulator, path("carrier-scale.wav"), "--scale", "C:major", "--mix", "0",
                    "--bits", "32")
                run(modulator, path("out-scale.wav"), "--scale", "C:major")
                checks = [
                    ("carrier follows", share_following(fm, voiced, path("carrier.wav"), True),
                     CARRIER_SHARE),
                    ("output follows", share_following(fm, voiced, path("out.wav"), False),
                     OUTPUT_SHARE),
                    ("carrier on the scale", share_on_scale(fm, voiced, path("carrier-scale.wav"), True),
                     CARRIER_SCALE_SHARE),
                    ("output on the scale", share_on_scale(fm, voiced, path("out-scale.wav"), False),
                     OUTPUT_SCALE_SHARE),
                ]
                for what, share, least in checks:
                    verdict = "ok" if share >= least else "FAILED"
                    print(f"{name}, {voiced.sum()} voiced frames: {what} on {share:.1%} "
                          f"(at least {least:.0%}) {verdict}")
                    if share < least:
                        failures.append(f"{name}: {what} on {share:.1%}")
    for failure in failures:
        print("failure:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
