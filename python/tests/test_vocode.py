"""vocode() against the program's --bits 32 output on the same inputs,
sample for sample, over every control; raw=True against the peak match
it precedes."""
import numpy as np
import pytest

import vocoder
from conftest import read_wave, run_program, saw_chord, speech_like, write_wave_file

RATE = 16000

# (name, carrier channels, carrier frames, modulator frames, rate,
#  vocode keywords, the same as program words)
CASES = [
    ("defaults", 1, RATE, RATE, RATE, {}, []),
    ("stereo layout", 2, RATE, RATE, RATE,
     dict(bands=32, filters=2, reaction=0.01, shift=2.0), ["-b", 32, "-f", 2, "-r", 0.01, "-s", 2]),
    ("largest layout", 2, RATE // 2, RATE // 2, RATE,
     dict(bands=96, filters=8, shift=0.25, reaction=0.002),
     ["-b", 96, "-f", 8, "-s", 0.25, "-r", 0.002]),
    ("attack release noise", 1, RATE, RATE, RATE,
     dict(attack=0.005, release=0.2, noise=0.5),
     ["--attack", 0.005, "--release", 0.2, "--noise", 0.5]),
    ("mix", 2, RATE, RATE, RATE, dict(mix=0.8), ["--mix", 0.8]),
    ("mix 0: the carrier", 1, RATE, RATE, RATE, dict(mix=0.0), ["--mix", 0]),
    ("level", 1, RATE, RATE, RATE, dict(level=-6.0), ["--level", -6]),
    ("mix and level", 2, RATE, RATE, RATE, dict(mix=0.5, level=-3.0), ["--mix", 0.5, "--level", -3]),
    ("loudness", 2, RATE, RATE, RATE, dict(loudness=-16.0), ["--loudness", -16]),
    ("loudness stops at the peak", 1, RATE, RATE, RATE, dict(loudness=-5.0), ["--loudness", -5]),
    ("mix and loudness", 1, RATE, RATE, RATE, dict(mix=0.3, loudness=-20.0),
     ["--mix", 0.3, "--loudness", -20]),
    ("shorter than a gating block", 1, 4000, 4000, RATE, dict(loudness=-23.0),
     ["--loudness", -23]),
    ("carrier longer", 1, RATE, RATE // 2, RATE, {}, []),
    ("modulator longer", 2, RATE // 3, RATE, RATE, dict(threads=1), ["--threads", 1]),
    ("8 kHz", 1, 8000, 8000, 8000, {}, []),
    ("96 kHz", 2, 48000, 48000, 96000, dict(bands=48), ["-b", 48]),
    ("empty", 1, 0, 0, RATE, {}, []),
    # vocode() works in steps of 2^28 / (bands x filters x (channels + 1))
    # frames (here 116508), and the passes after it in blocks of 262144
    # frames: three steps and two blocks, each the last one short.
    ("several steps", 2, RATE * 17, RATE * 17, RATE,
     dict(bands=96, filters=8, mix=0.5, loudness=-20.0),
     ["-b", 96, "-f", 8, "--mix", 0.5, "--loudness", -20]),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_equals_the_programs_float_output(program, tmp_path, case):
    _, channels, carrier_frames, modulator_frames, rate, keywords, words = case
    carrier = saw_chord(carrier_frames, rate, channels)
    modulator = speech_like(modulator_frames, rate, seed=7)
    c = write_wave_file(tmp_path / "c.wav", carrier, rate)
    m = write_wave_file(tmp_path / "m.wav", modulator, rate)
    run_program("-c", c, "-m", m, "-o", tmp_path / "out.wav", "--bits", 32, *words)
    expected, expected_rate = read_wave(tmp_path / "out.wav")

    result = vocoder.vocode(carrier, modulator, rate, **keywords)
    assert expected_rate == rate
    assert result.dtype == np.float32
    assert result.shape == expected.shape
    assert result.tobytes() == expected.tobytes()


def test_sixteen_bit_inputs_and_float64(program, tmp_path):
    # A 16-bit file reads as x / 32768; the same values as float64 arrays
    # are rounded to float32 (exact here), as the reader rounds them.
    carrier16 = np.round(saw_chord(RATE, RATE, 2) * 32767).astype(np.int16)
    modulator16 = np.round(speech_like(RATE, RATE, seed=3) * 32767).astype(np.int16)
    for name, samples in (("c.wav", carrier16), ("m.wav", modulator16)):
        write_wave_file(tmp_path / name, samples, RATE)
    run_program("-c", tmp_path / "c.wav", "-m", tmp_path / "m.wav", "-o", tmp_path / "out.wav",
                "--bits", 32)
    expected, _ = read_wave(tmp_path / "out.wav")
    result = vocoder.vocode(carrier16 / 32768.0, modulator16 / 32768.0, RATE)
    assert result.tobytes() == expected.tobytes()


def test_float64_is_rounded_to_float32():
    # 1 + 2^-30 is no float32: it rounds to 1.0f, so both calls see the
    # same samples.
    carrier = saw_chord(RATE, RATE).astype(np.float64)
    carrier[::7] += 2.0 ** -30
    modulator = speech_like(RATE, RATE, seed=5)
    assert np.array_equal(vocoder.vocode(carrier, modulator, RATE),
                          vocoder.vocode(carrier.astype(np.float32), modulator, RATE))


def test_shapes_follow_the_carrier():
    carrier = saw_chord(1000, RATE)
    modulator = speech_like(1000, RATE, seed=1)
    assert vocoder.vocode(carrier, modulator, RATE).shape == (1000,)
    assert vocoder.vocode(carrier[:, None], modulator[:, None], RATE).shape == (1000, 1)
    assert np.array_equal(vocoder.vocode(carrier[:, None], modulator, RATE)[:, 0],
                          vocoder.vocode(carrier, modulator, RATE))
    # A strided (non-contiguous) view gives the same as its copy.
    wide = saw_chord(2000, RATE)
    assert np.array_equal(vocoder.vocode(wide[::2], modulator, RATE),
                          vocoder.vocode(wide[::2].copy(), modulator, RATE))


def test_raw_is_before_the_peak_match():
    # The plain run's gain is float32(carrier peak / raw peak), applied in
    # double and limited to -1 .. 1, then rounded to float.
    carrier = saw_chord(RATE, RATE, 2, peak=0.9)
    modulator = speech_like(RATE, RATE, seed=2)
    raw = vocoder.vocode(carrier, modulator, RATE, raw=True)
    gain = np.float32(np.abs(carrier).max()) / np.float32(np.abs(raw).max())
    expected = np.clip(raw.astype(np.float64) * np.float64(gain), -1.0, 1.0).astype(np.float32)
    assert raw.dtype == np.float32 and raw.shape == carrier.shape
    assert np.abs(raw).max() != np.abs(carrier).max()
    assert np.array_equal(vocoder.vocode(carrier, modulator, RATE), expected)


def test_silent_modulator_gives_silence():
    carrier = saw_chord(RATE, RATE)
    silence = np.zeros(RATE, dtype=np.float32)
    for keywords in ({}, dict(level=-1.0), dict(loudness=-20.0)):
        assert not vocoder.vocode(carrier, silence, RATE, **keywords).any()


def test_every_thread_count_gives_the_same_result():
    carrier = saw_chord(RATE, RATE, 2)
    modulator = speech_like(RATE, RATE, seed=4)
    one = vocoder.vocode(carrier, modulator, RATE, bands=96, filters=8, threads=1)
    for threads in (0, 2, 7):
        assert np.array_equal(
            vocoder.vocode(carrier, modulator, RATE, bands=96, filters=8, threads=threads), one)


def test_the_package_documents_itself():
    assert vocoder.__version__.count(".") == 2
    text = vocoder.vocode.__doc__
    for words in ("4 to 96", "1 to 8", "0.002 to", "0.25 to 4.0", "-60 to 0", "-70 to -5",
                  "--bits 32", "raw"):
        assert words in text
    assert "process(carrier_block, modulator_block)" in vocoder.Vocoder.process.__doc__
    assert "32767" in vocoder.write_wave.__doc__
