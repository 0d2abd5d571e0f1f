"""Every bad argument of simulate() raises ValueError or TypeError, never
worse.  Where vocoder-sim has a message for the same fault, the text is
the program's: its "Error: " left off, the input's file name left off, a
long option --NAME-WORD written as the keyword NAME_WORD, and a value
given as Python gives it ((LOW, HIGH) for LOW:HIGH, a list for F0,...,FN)."""
import re

import numpy as np
import pytest

import vocoder
from conftest import run_sim_program, speech_like, write_wave_file

RATE = 22050
INPUT = speech_like(RATE // 4, RATE, seed=1)

# The program's lines naming an accepted form, and simulate()'s for the
# same form written the Python way.
FORMS = {
    "The accepted form is LOW:HIGH in Hz, with 0 < LOW < HIGH <= 100000.":
        "The accepted form is (LOW, HIGH) in Hz, with 0 < LOW < HIGH <= 100000.",
    "The accepted form is F0,F1,...,FN: 2 to 65 increasing frequencies in Hz, each above 0 and "
    "at most 100000.":
        "The accepted form is [F0, F1, ..., FN]: 2 to 65 increasing frequencies in Hz, each above "
        "0 and at most 100000.",
    "The accepted form is FC, FC:ORDER, hilbert, hilbert:FC or hilbert:FC:ORDER, FC in Hz "
    "between 1 and 20000, ORDER between 1 and 8.":
        "The accepted form is FC, (FC, ORDER), 'hilbert', ('hilbert', FC) or ('hilbert', FC, "
        "ORDER), FC in Hz between 1 and 20000, ORDER between 1 and 8.",
    "The accepted form is N or N:RATE, N between 1 and 64, RATE in Hz between 1 and 100000.":
        "The accepted form is N or (N, RATE), N between 1 and 64, RATE in Hz between 1 and "
        "100000.",
}

# The program's options with a value in its messages, and the keyword
# with its value.
PHRASES = {
    "--envelope hilbert": "envelope='hilbert'",
    "--carrier pulse:RATE or get:RATE:ERD": "carrier='pulse:RATE' or 'get:RATE:ERD'",
    "--carrier sine": "carrier='sine'",
    "--phase random": "phase='random'",
}


def program_message(tmp_path, words, samples=INPUT, rate=RATE):
    """vocoder-sim's message for `words` on a file of these samples, in
    simulate()'s words (but for a bad value, whose value is spelled by the
    caller)."""
    path = write_wave_file(tmp_path / "in.wav", samples, rate)
    status, err = run_sim_program("-i", path, "-o", tmp_path / "out.wav", *words)
    assert status == 1 and err.startswith("Error: "), err
    message = err[len("Error: "):].rstrip("\n").replace(f'The input "{path}"', "The input")
    message = message.replace("--channel N, or --channel mix", "channel=N, or channel='mix'")
    message = message.replace("(or use --causal)", "(or use causal=True)")
    lines = message.split("\n")
    lines = [FORMS.get(line, line) for line in lines]
    message = "\n".join(lines)
    for phrase, keyword in PHRASES.items():
        message = message.replace(phrase, keyword)
    return re.sub(r"--([a-z-]+)", lambda m: m.group(1).replace("-", "_"), message)


# (keywords, the program's words for the same value, the value as the
#  message spells it)
VALUES = [
    (dict(bands=0), ["--bands", 0], "0"),
    (dict(bands=65), ["--bands", 65], "65"),
    (dict(range=(0, 100)), ["--range", "0:100"], "(0, 100)"),
    (dict(range=(200, 100)), ["--range", "200:100"], "(200, 100)"),
    (dict(range=[1, 100001]), ["--range", "1:100001"], "[1, 100001]"),
    (dict(range=(1, 2, 3)), ["--range", "1:2:3"], "(1, 2, 3)"),
    (dict(spacing="mel"), ["--spacing", "mel"], '"mel"'),
    (dict(greenwood_k=1.5), ["--greenwood-k", 1.5], "1.5"),
    (dict(greenwood_k=float("nan")), ["--greenwood-k", "nan"], "nan"),
    (dict(edges=[100]), ["--edges", 100], "[100]"),
    (dict(edges=[200, 100]), ["--edges", "200,100"], "[200, 100]"),
    (dict(edges=[100, 100]), ["--edges", "100,100"], "[100, 100]"),
    (dict(edges=list(range(100, 166))), ["--edges", ",".join(map(str, range(100, 166)))],
     str(list(range(100, 166)))),
    (dict(order=0), ["--order", 0], "0"),
    (dict(order=9), ["--order", 9], "9"),
    (dict(rectify="none"), ["--rectify", "none"], '"none"'),
    (dict(envelope=0.5), ["--envelope", 0.5], "0.5"),
    (dict(envelope=20001), ["--envelope", 20001], "20001"),
    (dict(envelope=(160, 9)), ["--envelope", "160:9"], "(160, 9)"),
    (dict(envelope=(160, 2, 1)), ["--envelope", "160:2:1"], "(160, 2, 1)"),
    (dict(envelope=(160,)), ["--envelope", "160:"], "(160,)"),
    (dict(envelope=("hilbert", 0)), ["--envelope", "hilbert:0"], "('hilbert', 0)"),
    (dict(envelope=("hilbert", 160, 9)), ["--envelope", "hilbert:160:9"], "('hilbert', 160, 9)"),
    (dict(envelope=("hilbert", 160, 2, 1)), ["--envelope", "hilbert:160:2:1"],
     "('hilbert', 160, 2, 1)"),
    (dict(envelope=("Hilbert", 160)), ["--envelope", "Hilbert:160"], "('Hilbert', 160)"),
    (dict(envelope="hilbert:"), ["--envelope", "hilbert:"], '"hilbert:"'),
    (dict(envelope="hilbert:50:9"), ["--envelope", "hilbert:50:9"], '"hilbert:50:9"'),
    (dict(envelope=""), ["--envelope", ""], '""'),
    (dict(n_of_m=0), ["--n-of-m", 0], "0"),
    (dict(n_of_m=65), ["--n-of-m", 65], "65"),
    (dict(n_of_m=(2, 0.5)), ["--n-of-m", "2:0.5"], "(2, 0.5)"),
    (dict(carrier="pink"), ["--carrier", "pink"], '"pink"'),
    (dict(carrier="pulse:9"), ["--carrier", "pulse:9"], '"pulse:9"'),
    (dict(carrier="get:100:0.1"), ["--carrier", "get:100:0.1"], '"get:100:0.1"'),
    (dict(phase="pink"), ["--phase", "pink"], '"pink"'),
    (dict(phase="zero "), ["--phase", "zero "], '"zero "'),
    (dict(noise_bands="both"), ["--noise-bands", "both"], '"both"'),
    (dict(centre="middle"), ["--centre", "middle"], '"middle"'),
    (dict(seed=-1), ["--seed", -1], "-1"),
    (dict(seed=2 ** 32), ["--seed", 2 ** 32], str(2 ** 32)),
    (dict(shift=36), ["--shift", 36], "36.0"),
    (dict(synth_range=(0, 1)), ["--synth-range", "0:1"], "(0, 1)"),
    (dict(synth_edges=[1, 0.5]), ["--synth-edges", "1,0.5"], "[1, 0.5]"),
    (dict(pre_emphasis=-1), ["--pre-emphasis", -1], "-1.0"),
    (dict(pre_emphasis=100001), ["--pre-emphasis", 100001], "100001.0"),
    (dict(ramp=-0.5), ["--ramp", -0.5], "-0.5"),
    (dict(ramp=1000.5), ["--ramp", 1000.5], "1000.5"),
    (dict(synth_order=0), ["--synth-order", 0], "0"),
    (dict(synth_order=9), ["--synth-order", 9], "9"),
    (dict(spread=40.5), ["--spread", 40.5], "40.5"),
    (dict(spread=float("inf")), ["--spread", "inf"], "inf"),
    (dict(level=1), ["--level", 1], "1.0"),
    (dict(loudness=-4), ["--loudness", -4], "-4.0"),
    (dict(channel=0), ["--channel", 0], "0"),
    (dict(channel="left"), ["--channel", "left"], '"left"'),
    (dict(channel="0"), ["--channel", "0"], '"0"'),
    (dict(threads=1025), ["--threads", 1025], "1025"),
]


@pytest.mark.parametrize("keywords, words, spelled", VALUES,
                         ids=[" ".join(map(str, v[1]))[:40] for v in VALUES])
def test_out_of_range_values(tmp_path, keywords, words, spelled):
    expected = program_message(tmp_path, words)
    name = words[0][2:]
    expected = expected.replace(f'Bad value "{words[1]}" for {name.replace("-", "_")}.',
                                f"Bad value {spelled} for {name.replace('-', '_')}.")
    with pytest.raises(ValueError) as caught:
        vocoder.simulate(INPUT, RATE, **keywords)
    assert str(caught.value) == expected


TABLE = [188, 563, 1063, 1813, 2938, 4813, 7938]
TABLE_WORD = ",".join(map(str, TABLE))

# Values that are each in range but cannot be used together, or not at
# this rate or length: (keywords, words, input length, rate).
REFUSALS = [
    (dict(edges=TABLE, range=(100, 8000)), ["--edges", TABLE_WORD, "--range", "100:8000"]),
    (dict(edges=TABLE, spacing="log"), ["--edges", TABLE_WORD, "--spacing", "log"]),
    (dict(edges=TABLE, bands=8), ["--edges", TABLE_WORD, "--bands", 8]),
    (dict(shift=1, synth_range=(200, 5000)), ["--shift", 1, "--synth-range", "200:5000"]),
    (dict(synth_edges=TABLE, synth_range=(200, 5000)),
     ["--synth-edges", TABLE_WORD, "--synth-range", "200:5000"]),
    (dict(level=-1, loudness=-20), ["--level", -1, "--loudness", -20]),
    (dict(range=(10, 8000)), ["--range", "10:8000"]),
    (dict(shift=30), ["--shift", 30]),
    (dict(synth_edges=[100, 200]), ["--synth-edges", "100,200"]),
    (dict(synth_range=(10, 100)), ["--synth-range", "10:100"]),
    (dict(n_of_m=9), ["--n-of-m", 9]),
    (dict(n_of_m=(2, 100000)), ["--n-of-m", "2:100000"]),
    (dict(envelope=12000), ["--envelope", 12000]),
    (dict(range=(100, 12000)), ["--range", "100:12000"]),
    (dict(edges=[100, 200], shift=35), ["--edges", "100,200", "--shift", 35]),
    (dict(envelope="hilbert", rectify="half"), ["--envelope", "hilbert", "--rectify", "half"]),
    (dict(envelope=("hilbert", 50), rectify="full"),
     ["--envelope", "hilbert:50", "--rectify", "full"]),
    (dict(stagger=True), ["--stagger"]),
    (dict(stagger=True, carrier="sine"), ["--stagger", "--carrier", "sine"]),
    (dict(phase="random"), ["--phase", "random"]),
    (dict(phase="random", carrier="pulse:100"), ["--phase", "random", "--carrier", "pulse:100"]),
    # A quarter of 22050 Hz is 5512.5 Hz.
    (dict(pre_emphasis=5513), ["--pre-emphasis", 5513]),
]


@pytest.mark.parametrize("keywords, words", REFUSALS,
                         ids=[" ".join(map(str, r[1]))[:40] for r in REFUSALS])
def test_settings_that_do_not_go_together(tmp_path, keywords, words):
    expected = program_message(tmp_path, words)
    with pytest.raises(ValueError) as caught:
        vocoder.simulate(INPUT, RATE, **keywords)
    assert str(caught.value) == expected


def test_bands_the_rate_cannot_carry(tmp_path):
    # 16 kHz: the default top edge, 8000 Hz, is half the rate.
    expected = program_message(tmp_path, [], rate=16000)
    with pytest.raises(ValueError) as caught:
        vocoder.simulate(INPUT, 16000)
    assert str(caught.value) == expected


def test_inputs_the_program_refuses(tmp_path):
    stereo = np.stack([INPUT, INPUT], axis=1)
    nan_input = INPUT.copy()
    nan_input[100] = np.nan
    inf_second = stereo.copy()
    inf_second[7, 1] = np.inf
    nan_last = stereo.copy()
    nan_last[-1, 1] = np.nan
    empty = np.zeros(0, np.float32)
    silent = np.zeros(RATE // 4, np.float32)
    subnormal = (INPUT.astype(np.float64) * 1e-42).astype(np.float32)
    huge = (INPUT.astype(np.float64) / np.abs(INPUT).max() * 3.4e38).astype(np.float32)
    cases = [
        # A level no finite gain reaches, as the value was given; filtering
        # that overflows a float.
        ((silent, RATE), dict(level=-1), ["--level", "-1"]),
        ((subnormal, RATE), dict(loudness=-23.5), ["--loudness", "-23.5"]),
        ((huge, RATE), {}, []),
        ((huge, RATE), dict(causal=True, loudness=-23), ["--causal", "--loudness", "-23"]),
        ((stereo, RATE), {}, []),
        ((stereo, RATE), dict(channel=3), ["--channel", 3]),
        ((INPUT, RATE), dict(channel=2), ["--channel", 2]),
        ((nan_input, RATE), {}, []),
        ((inf_second, RATE), dict(channel=1), ["--channel", 1]),
        ((nan_last, RATE), dict(channel="mix"), ["--channel", "mix"]),
        ((empty, RATE), {}, []),
        ((INPUT[:10], RATE), {}, []),
        ((INPUT[:51], RATE), dict(order=8), ["--order", 8]),
    ]
    for (samples, rate), keywords, words in cases:
        expected = program_message(tmp_path, words, samples=samples, rate=rate)
        with pytest.raises(ValueError) as caught:
            vocoder.simulate(samples, rate, **keywords)
        assert str(caught.value) == expected


@pytest.mark.parametrize("rate", [0, -1, 2 ** 32])
def test_sample_rates_out_of_range(rate):
    with pytest.raises(ValueError) as caught:
        vocoder.simulate(INPUT, rate)
    assert str(caught.value) == (f"The sample rate of {rate} Hz is not supported.\n"
                                 "The allowed range is between 1 and 4294967295 Hz (inclusive).")


@pytest.mark.parametrize("arguments, message", [
    (dict(input=INPUT.astype(np.int16)), "input must hold float32 or float64 samples, not int16"),
    (dict(input=None), "input must hold float32 or float64 samples, not object"),
    (dict(sample_rate=22050.5), "sample_rate must be an integer, not float"),
    (dict(bands=8.0), "bands must be an integer, not float"),
    (dict(bands=True), "bands must be an integer, not bool"),
    (dict(range=100), "range must be a pair (LOW, HIGH) of numbers, not int"),
    (dict(range="100:8000"), "range must be a pair (LOW, HIGH) of numbers, not str"),
    (dict(range=("100", 8000)),
     "range must be a pair (LOW, HIGH) of numbers, not one holding str"),
    (dict(spacing=1), "spacing must be a str, not int"),
    (dict(greenwood_k="1"), "greenwood_k must be a number, not str"),
    (dict(edges="100,200"), "edges must be a sequence of numbers, not str"),
    (dict(edges=[100, None]), "edges must be a sequence of numbers, not one holding NoneType"),
    (dict(causal=1), "causal must be True or False, not int"),
    (dict(refilter="no"), "refilter must be True or False, not str"),
    (dict(envelope=None),
     "envelope must be a number FC, a pair (FC, ORDER) of a number and an integer, 'hilbert' or "
     "a tuple ('hilbert', FC[, ORDER]), not NoneType"),
    (dict(envelope=(160, 2.0)),
     "envelope must be a number FC, a pair (FC, ORDER) of a number and an integer, 'hilbert' or "
     "a tuple ('hilbert', FC[, ORDER]), not one holding float"),
    (dict(envelope=("hilbert", "50")),
     "envelope must be a number FC, a pair (FC, ORDER) of a number and an integer, 'hilbert' or "
     "a tuple ('hilbert', FC[, ORDER]), not one holding str"),
    (dict(stagger=1), "stagger must be True or False, not int"),
    (dict(phase=0), "phase must be a str, not int"),
    (dict(noise_bands=None), "noise_bands must be a str, not NoneType"),
    (dict(centre=b"peak"), "centre must be a str, not bytes"),
    (dict(pre_emphasis="100"), "pre_emphasis must be a number, not str"),
    (dict(ramp=None), "ramp must be a number, not NoneType"),
    (dict(synth_order=2.0), "synth_order must be an integer, not float"),
    (dict(spread=True), "spread must be a number, not bool"),
    (dict(n_of_m=2.5),
     "n_of_m must be an integer N or a pair (N, RATE) of an integer and a number, not float"),
    (dict(n_of_m=(2.0, 900)),
     "n_of_m must be an integer N or a pair (N, RATE) of an integer and a number, "
     "not one holding float"),
    (dict(carrier=None), "carrier must be a str, not NoneType"),
    (dict(seed=1.0), "seed must be an integer, not float"),
    (dict(shift="4"), "shift must be a number, not str"),
    (dict(channel=1.0), "channel must be an integer or 'mix', not float"),
    (dict(threads=None), "threads must be an integer, not NoneType"),
    (dict(modulator=INPUT), None),
])
def test_bad_types(arguments, message):
    call = dict(input=INPUT, sample_rate=RATE)
    call.update(arguments)
    with pytest.raises(TypeError) as caught:
        vocoder.simulate(**call)
    if message is not None:
        assert str(caught.value) == message


def test_bad_shapes():
    for samples, message in [
        (np.float32(0.5), "input must be of shape (n,) or (n, channels), not 0-dimensional"),
        (INPUT.reshape(1, -1, 1), "input must be of shape (n,) or (n, channels), not 3-dimensional"),
        (np.zeros((10, 0), np.float32), "input has no channel: shape (10, 0)"),
    ]:
        with pytest.raises(ValueError) as caught:
            vocoder.simulate(samples, RATE)
        assert str(caught.value) == message


def test_numpy_scalars_are_numbers():
    plain = vocoder.simulate(INPUT, RATE, bands=6, envelope=(100, 3), n_of_m=(2, 500.0), seed=5)
    scalars = vocoder.simulate(INPUT, np.int64(RATE), bands=np.int32(6),
                               envelope=np.array([100, 3]), n_of_m=(np.uint8(2), np.float32(500)),
                               seed=np.int64(5), causal=np.bool_(False))
    assert np.array_equal(plain, scalars)
    # Arrays of edges and ranges (each item a new NumPy scalar).
    assert np.array_equal(
        vocoder.simulate(INPUT, RATE, edges=np.array(TABLE, float), synth_range=np.array([150, 7000])),
        vocoder.simulate(INPUT, RATE, edges=TABLE, synth_range=(150, 7000)))


# Run in a child interpreter under address-space limits from what it
# already uses up: each call returns its array or raises MemoryError, and
# the interpreter lives on.  The threads cannot have stacks (none were
# started before) and the 200 s output array cannot have its 17 MB where
# there is no room.  Prints the outcomes.
UNDER_LIMITS = r"""
import resource, sys
import numpy as np
import vocoder
speech = (0.3 * np.sin(0.05 * np.arange(60 * 22050))).astype(np.float32)
long_silence = np.zeros(200 * 22050, np.float32)
vocoder.simulate(speech[:2000], 22050, threads=1)
with open("/proc/self/maps") as maps:
    if "asan" in maps.read():
        print("skip")
        sys.exit(0)
with open("/proc/self/status") as status:
    used = next(int(l.split()[1]) for l in status if l.startswith("VmSize:")) * 1024
hard = resource.getrlimit(resource.RLIMIT_AS)[1]
outcomes = []
for extra in (0, 8, 256):
    for signal in (speech, long_silence):
        try:
            resource.setrlimit(resource.RLIMIT_AS, (used + (extra << 20), hard))
            vocoder.simulate(signal, 22050, threads=8, loudness=-23 if signal is speech else None)
            outcome = "ok"
        except MemoryError:
            outcome = "memory"
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        outcomes.append(outcome)
print(" ".join(outcomes))
"""


def test_memory_that_runs_out_raises_memory_error():
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", UNDER_LIMITS], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    outcomes = done.stdout.split()
    if outcomes == ["skip"]:
        pytest.skip("a sanitizer build cannot run under an address-space limit")
    assert "memory" in outcomes and "ok" in outcomes, outcomes
