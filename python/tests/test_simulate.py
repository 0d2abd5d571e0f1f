"""simulate() against vocoder-sim's --bits 32 output on the same input,
sample for sample, over every option; its warnings against the program's."""
import json
import warnings

import numpy as np
import pytest

import vocoder
from conftest import read_wave, run_sim_program, speech_like, write_wave_file

RATE = 22050
TABLE = [188, 563, 1063, 1813, 2938, 4813, 7938]
# The most edges a table may have: 65, for 64 bands.
LARGEST_TABLE = [round(100 * 1.07 ** i, 2) for i in range(65)]

# (name, input channels, frames, rate, simulate keywords, the same as
#  vocoder-sim words)
CASES = [
    ("defaults", 1, RATE // 2, RATE, {}, []),
    ("log spacing", 1, RATE // 2, RATE, dict(bands=4, spacing="log", range=(200, 6000)),
     ["--bands", 4, "--spacing", "log", "--range", "200:6000"]),
    ("linear spacing", 1, RATE // 2, RATE, dict(bands=16, spacing="linear"),
     ["--bands", 16, "--spacing", "linear"]),
    ("greenwood k 1", 1, RATE // 2, RATE, dict(bands=12, greenwood_k=1),
     ["--bands", 12, "--greenwood-k", 1]),
    ("table", 1, RATE // 2, RATE, dict(edges=TABLE, bands=6),
     ["--edges", ",".join(map(str, TABLE)), "--bands", 6]),
    ("order 8 causal", 1, RATE // 2, RATE, dict(order=8, causal=True),
     ["--order", 8, "--causal"]),
    ("full rectify, cutoff alone", 1, RATE // 2, RATE, dict(rectify="full", envelope=50),
     ["--rectify", "full", "--envelope", 50]),
    ("envelope order", 1, RATE // 2, RATE, dict(envelope=(400, 4)), ["--envelope", "400:4"]),
    ("n-of-m", 1, RATE // 2, RATE, dict(n_of_m=3), ["--n-of-m", 3]),
    ("n-of-m rate", 1, RATE // 2, RATE, dict(bands=12, n_of_m=(4, 250.5)),
     ["--bands", 12, "--n-of-m", "4:250.5"]),
    ("sine", 1, RATE // 2, RATE, dict(carrier="sine"), ["--carrier", "sine"]),
    ("low-noise", 1, RATE // 2, RATE, dict(carrier="low-noise"), ["--carrier", "low-noise"]),
    ("pulses", 1, RATE // 2, RATE, dict(carrier="pulse:250"), ["--carrier", "pulse:250"]),
    ("GETs", 1, RATE // 2, RATE, dict(carrier="get:300:0.004"), ["--carrier", "get:300:0.004"]),
    ("Hilbert envelope", 1, RATE // 2, RATE, dict(envelope="hilbert"), ["--envelope", "hilbert"]),
    ("Hilbert envelope, low-pass", 1, RATE // 2, RATE, dict(envelope=("hilbert", 50)),
     ["--envelope", "hilbert:50"]),
    ("Hilbert envelope, low-pass order", 1, RATE // 2, RATE, dict(envelope=("hilbert", 300, 4)),
     ["--envelope", "hilbert:300:4"]),
    ("Hilbert envelope as a word", 1, RATE // 2, RATE, dict(envelope="hilbert:120.5:1"),
     ["--envelope", "hilbert:120.5:1"]),
    ("envelope as a word", 1, RATE // 2, RATE, dict(envelope="90:3"), ["--envelope", "90:3"]),
    ("staggered pulses", 1, RATE // 2, RATE, dict(carrier="pulse:180", stagger=True),
     ["--carrier", "pulse:180", "--stagger"]),
    ("staggered GETs", 1, RATE // 2, RATE, dict(carrier="get:250:0.002", stagger=True, bands=12),
     ["--carrier", "get:250:0.002", "--stagger", "--bands", 12]),
    ("random sine phase", 1, RATE // 2, RATE, dict(carrier="sine", phase="random", seed=9),
     ["--carrier", "sine", "--phase", "random", "--seed", 9]),
    ("shared noise", 1, RATE // 2, RATE, dict(noise_bands="shared"), ["--noise-bands", "shared"]),
    ("midpoint centres", 1, RATE // 2, RATE, dict(carrier="sine", centre="midpoint"),
     ["--carrier", "sine", "--centre", "midpoint"]),
    ("current spread", 1, RATE // 2, RATE, dict(spread=4.5), ["--spread", 4.5]),
    ("synthesis order", 1, RATE // 2, RATE, dict(synth_order=6), ["--synth-order", 6]),
    ("pre-emphasis", 1, RATE // 2, RATE, dict(pre_emphasis=1200), ["--pre-emphasis", 1200]),
    ("pre-emphasis at a quarter of the rate", 1, RATE // 2, RATE, dict(pre_emphasis=RATE / 4),
     ["--pre-emphasis", RATE / 4]),
    ("ramps", 1, RATE // 2, RATE, dict(ramp=25), ["--ramp", 25]),
    ("ramps that meet, at a peak level", 1, RATE // 2, RATE, dict(ramp=1000, level=-3),
     ["--ramp", 1000, "--level", -3]),
    ("ramps at a loudness", 1, RATE // 2, RATE, dict(ramp=12.3, loudness=-30),
     ["--ramp", 12.3, "--loudness", -30]),
    ("seed 0", 1, RATE // 2, RATE, dict(seed=0), ["--seed", 0]),
    ("largest seed", 1, RATE // 2, RATE, dict(seed=4294967295), ["--seed", 4294967295]),
    ("shift up", 1, RATE // 2, RATE, dict(range=(100, 5000), shift=2.5),
     ["--range", "100:5000", "--shift", 2.5]),
    ("shift down", 1, RATE // 2, RATE, dict(range=(300, 8000), shift=-3),
     ["--range", "300:8000", "--shift", -3]),
    ("synthesis range", 1, RATE // 2, RATE, dict(synth_range=(150, 6000)),
     ["--synth-range", "150:6000"]),
    ("largest table", 1, RATE // 2, RATE, dict(edges=LARGEST_TABLE),
     ["--edges", ",".join(map(repr, LARGEST_TABLE))]),
    ("synthesis table", 1, RATE // 2, RATE, dict(edges=TABLE, synth_edges=[x * 0.9 for x in TABLE]),
     ["--edges", ",".join(map(str, TABLE)),
      "--synth-edges", ",".join(repr(x * 0.9) for x in TABLE)]),
    ("no refilter", 1, RATE // 2, RATE, dict(refilter=False), ["--no-refilter"]),
    ("level", 1, RATE // 2, RATE, dict(level=-6), ["--level", -6]),
    ("loudness", 1, RATE // 2, RATE, dict(loudness=-23.5), ["--loudness", -23.5]),
    ("second channel", 2, RATE // 2, RATE, dict(channel=2), ["--channel", 2]),
    ("mean of three", 3, RATE // 2, RATE, dict(channel="mix"), ["--channel", "mix"]),
    ("one thread", 1, RATE // 2, RATE, dict(threads=1, bands=24), ["--threads", 1, "--bands", 24]),
    ("44.1 kHz", 1, 44100 // 2, 44100, dict(bands=22, range=(188, 7938)),
     ["--bands", 22, "--range", "188:7938"]),
    ("22 samples, zero phase", 1, 22, RATE, {}, []),
    ("1 sample, causal", 1, 1, RATE, dict(causal=True), ["--causal"]),
]


def signal(frames, rate, channels=1):
    columns = [speech_like(frames, rate, seed=11 + c) * (0.5 + 0.2 * c) for c in range(channels)]
    return columns[0] if channels == 1 else np.stack(columns, axis=1)


def program_output(tmp_path, samples, rate, words):
    """vocoder-sim's --bits 32 samples for `samples` and its warnings."""
    path = write_wave_file(tmp_path / "in.wav", samples, rate)
    status, err = run_sim_program("-i", path, "-o", tmp_path / "out.wav", "--bits", 32, *words)
    assert status == 0, err
    expected, expected_rate = read_wave(tmp_path / "out.wav")
    assert expected_rate == rate
    return expected, [line[len("warning: "):] for line in err.splitlines()]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_equals_the_programs_float_output(tmp_path, case):
    _, channels, frames, rate, keywords, words = case
    samples = signal(frames, rate, channels)
    expected, program_warnings = program_output(tmp_path, samples, rate, words)
    assert program_warnings == []
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = vocoder.simulate(samples, rate, **keywords)
    assert result.dtype == np.float32
    assert result.shape == (frames,)
    assert result.tobytes() == expected.tobytes()


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_the_report_is_the_programs(tmp_path, case):
    _, channels, frames, rate, keywords, words = case
    samples = signal(frames, rate, channels)
    path = write_wave_file(tmp_path / "in.wav", samples, rate)
    status, err = run_sim_program("-i", path, "-o", tmp_path / "out.wav", "--bits", 32,
                                  "--report", tmp_path / "out.json", *words)
    assert status == 0, err
    expected = json.loads((tmp_path / "out.json").read_text())
    result, report = vocoder.simulate(samples, rate, report=True, **keywords)
    assert result.tobytes() == vocoder.simulate(samples, rate, **keywords).tobytes()
    # The files and the words are the program's own.
    for name in ("input", "input_sha256", "output", "command"):
        assert report.pop(name) is None
        expected.pop(name)
    assert report == expected


def test_report_takes_a_flag():
    with pytest.raises(TypeError) as caught:
        vocoder.simulate(signal(RATE // 2, RATE), RATE, report="yes")
    assert str(caught.value) == "report must be True or False, not str"


@pytest.mark.parametrize("frames, loudness", [
    # Speech at about -20 dBFS RMS cannot reach -5 LUFS below a 0 dBFS peak.
    (RATE // 2, -5),
    # 0.25 s: no 400 ms gating block.
    (RATE // 4, -20),
])
def test_warnings_are_the_programs(tmp_path, frames, loudness):
    samples = signal(frames, RATE)
    expected, program_warnings = program_output(tmp_path, samples, RATE, ["--loudness", loudness])
    assert len(program_warnings) == 1
    with pytest.warns(UserWarning) as caught:
        result = vocoder.simulate(samples, RATE, loudness=loudness)
    assert [str(w.message) for w in caught] == program_warnings
    assert result.tobytes() == expected.tobytes()


def test_sixteen_bit_values_and_float64(tmp_path):
    # A 16-bit file reads as x / 32768; the same values as float64 are
    # rounded to float32 (exactly), as the reader rounds them.
    codes = np.round(signal(RATE // 2, RATE) * 32767).astype(np.int16)
    path = write_wave_file(tmp_path / "in.wav", codes, RATE)
    status, err = run_sim_program("-i", path, "-o", tmp_path / "out.wav", "--bits", 32)
    assert status == 0, err
    expected, _ = read_wave(tmp_path / "out.wav")
    assert vocoder.simulate(codes / 32768.0, RATE).tobytes() == expected.tobytes()


def test_float64_is_rounded_to_float32():
    # 2^-30 added to samples near 0.5 is below half a float32 step there:
    # both calls see the same samples.
    samples = signal(RATE // 2, RATE).astype(np.float64)
    samples[::5] += 2.0 ** -30
    assert np.array_equal(vocoder.simulate(samples, RATE),
                          vocoder.simulate(samples.astype(np.float32), RATE))


def test_layouts_of_one_channel():
    samples = signal(RATE // 2, RATE)
    one = vocoder.simulate(samples, RATE)
    assert np.array_equal(vocoder.simulate(samples[:, None], RATE), one)
    assert np.array_equal(vocoder.simulate(samples[:, None], RATE, channel="mix"), one)
    # A strided view gives the same as its copy.
    wide = signal(RATE, RATE)
    assert np.array_equal(vocoder.simulate(wide[::2], RATE), vocoder.simulate(wide[::2].copy(), RATE))
    # The input is left as it was.
    stereo = signal(RATE // 2, RATE, 2)
    before = stereo.copy()
    vocoder.simulate(stereo, RATE, channel="mix")
    assert np.array_equal(stereo, before)


def test_every_thread_count_gives_the_same_result():
    samples = signal(RATE // 2, RATE)
    one = vocoder.simulate(samples, RATE, bands=32, threads=1)
    for threads in (0, 3, 40):
        assert np.array_equal(vocoder.simulate(samples, RATE, bands=32, threads=threads), one)


def test_the_docstring_tells_the_options():
    text = vocoder.simulate.__doc__
    for words in ("1 to 64", "0 < LOW < HIGH <=", "greenwood", "0.88", "1 to 8", "--bits 32",
                  "(160, 2)", "900", "0 to 4294967295", "-35", "-60 to 0", "-70", "'mix'",
                  "0 to 1024", "UserWarning", "GIL", "'hilbert'", "('hilbert', FC, ORDER)",
                  "pulse:RATE", "'random'", "'shared'", "'midpoint'", "a quarter of the sample rate",
                  "0 to 1000 ms", "0 to 40 dB per mm"):
        assert words in text, words
