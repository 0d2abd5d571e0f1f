"""Every bad argument of vocode() raises ValueError or TypeError, never
worse; where the program has a message for the same fault, the text is
the program's (its "Error: " prefix left off, a long option's --NAME
written as the keyword NAME)."""
import numpy as np
import pytest

import vocoder
from conftest import run_program, saw_chord, speech_like, write_wave_file

RATE = 16000
CARRIER = saw_chord(RATE // 4, RATE)
MODULATOR = speech_like(RATE // 4, RATE, seed=1)


def program_message(tmp_path, words, carrier=CARRIER, modulator=MODULATOR, rate=RATE):
    """The program's message for `words` on files of these signals: its
    standard output without the "Error: " prefix and the last newline."""
    c = write_wave_file(tmp_path / "c.wav", carrier, rate)
    m = write_wave_file(tmp_path / "m.wav", modulator, rate)
    status, out = run_program("-c", c, "-m", m, "-o", tmp_path / "o.wav", *words, check=False)
    assert status == 1 and out.startswith("Error: ")
    return out[len("Error: "):].rstrip("\n")


def as_keyword(message, word, name, value):
    """A long option's message as vocode() words it."""
    return message.replace(f'Bad value "{word}" for --{name}.', f"Bad value {value} for {name}.")


# (keywords, the program's words for the same value, the keyword's
#  spelling of the value in the message: None for the seven short options,
#  whose messages name no value)
VALUES = [
    (dict(bands=3), ["-b", 3], None),
    (dict(bands=97), ["-b", 97], None),
    (dict(filters=0), ["-f", 0], None),
    (dict(filters=9), ["-f", 9], None),
    (dict(reaction=0.0019), ["-r", 0.0019], None),
    (dict(reaction=float("nan")), ["-r", "nan"], None),
    (dict(shift=4.5), ["-s", 4.5], None),
    (dict(shift=0.2), ["-s", 0.2], None),
    (dict(attack=2.5), ["--attack", 2.5], "2.5"),
    (dict(release=0.001), ["--release", 0.001], "0.001"),
    (dict(noise=1.5), ["--noise", 1.5], "1.5"),
    (dict(noise=-0.1), ["--noise", -0.1], "-0.1"),
    (dict(mix=2), ["--mix", 2], "2.0"),
    (dict(level=1), ["--level", 1], "1.0"),
    (dict(level=-61), ["--level", -61], "-61.0"),
    (dict(loudness=-4), ["--loudness", -4], "-4.0"),
    (dict(loudness=float("inf")), ["--loudness", "inf"], "inf"),
    (dict(threads=1025), ["--threads", 1025], "1025"),
    (dict(threads=-1), ["--threads", -1], "-1"),
]


@pytest.mark.parametrize("keywords, words, spelled", VALUES,
                         ids=[" ".join(map(str, v[1])) for v in VALUES])
def test_out_of_range_values(tmp_path, keywords, words, spelled):
    expected = program_message(tmp_path, words)
    if spelled is not None:
        expected = as_keyword(expected, str(words[1]), words[0][2:], spelled)
    with pytest.raises(ValueError) as caught:
        vocoder.vocode(CARRIER, MODULATOR, RATE, **keywords)
    assert str(caught.value) == expected


def test_level_with_loudness(tmp_path):
    expected = program_message(tmp_path, ["--level", -1, "--loudness", -20])
    with pytest.raises(ValueError) as caught:
        vocoder.vocode(CARRIER, MODULATOR, RATE, level=-1, loudness=-20)
    assert str(caught.value) == expected.replace("--level or --loudness", "level or loudness")


def test_channels_rate_and_samples(tmp_path):
    three = np.stack([CARRIER] * 3, axis=1)
    stereo_modulator = np.stack([MODULATOR] * 2, axis=1)
    nan_carrier = CARRIER.copy()
    nan_carrier[100] = np.nan
    inf_modulator = MODULATOR.copy()
    inf_modulator[5] = -np.inf
    # Only in the last frame, beside a two-channel carrier.
    stereo = np.stack([CARRIER, CARRIER * 0.5], axis=1)
    nan_last_carrier = stereo.copy()
    nan_last_carrier[-1, 1] = np.nan
    nan_last_modulator = MODULATOR.copy()
    nan_last_modulator[-1] = np.nan
    cases = [
        ((three, MODULATOR, RATE), program_message(tmp_path, [], carrier=three)),
        ((CARRIER, stereo_modulator, RATE),
         program_message(tmp_path, [], modulator=stereo_modulator)),
        ((CARRIER[:4000], MODULATOR[:4000], 7000),
         program_message(tmp_path, [], CARRIER[:4000], MODULATOR[:4000], rate=7000)),
        ((CARRIER, MODULATOR, 192001), None),
        ((nan_carrier, MODULATOR, RATE), program_message(tmp_path, [], carrier=nan_carrier)),
        ((CARRIER, inf_modulator, RATE), program_message(tmp_path, [], modulator=inf_modulator)),
        ((nan_last_carrier, MODULATOR, RATE),
         program_message(tmp_path, [], carrier=nan_last_carrier)),
        ((stereo, nan_last_modulator, RATE),
         program_message(tmp_path, [], carrier=stereo, modulator=nan_last_modulator)),
    ]
    for arguments, expected in cases:
        with pytest.raises(ValueError) as caught:
            vocoder.vocode(*arguments)
        if expected is None:
            expected = ("The sample rate of 192001 Hz is not supported.\n"
                        "The allowed range is between 8000 and 192000 Hz (inclusive).")
        # The program names the file; an array has no name.
        for role in ("carrier", "modulator"):
            expected = expected.replace(f'{role} file "{tmp_path}/{role[0]}.wav"', role)
        assert str(caught.value) == expected


def test_only_vocoded_frames_are_tested():
    # A NaN in the tail that the shorter input cuts off is never read, as in
    # the program.
    long_carrier = np.concatenate([CARRIER, [np.nan]]).astype(np.float32)
    assert np.array_equal(vocoder.vocode(long_carrier, MODULATOR, RATE),
                          vocoder.vocode(CARRIER, MODULATOR, RATE))


class Raising:
    """An array-like whose conversion raises `error`."""

    def __init__(self, error):
        self.error = error

    def __array__(self, dtype=None, copy=None):
        raise self.error


@pytest.mark.parametrize("carrier, modulator, error, message", [
    (CARRIER.astype(np.int16), MODULATOR, TypeError,
     "carrier must hold float32 or float64 samples, not int16"),
    (CARRIER, MODULATOR.astype(np.complex64), TypeError,
     "modulator must hold float32 or float64 samples, not complex64"),
    (CARRIER.astype(np.float16), MODULATOR, TypeError,
     "carrier must hold float32 or float64 samples, not float16"),
    (None, MODULATOR, TypeError, "carrier must hold float32 or float64 samples, not object"),
    (["a", "b"], MODULATOR, TypeError, "carrier must hold float32 or float64 samples, not <U1"),
    (np.float32(0.5), MODULATOR, ValueError,
     "carrier must be of shape (n,) or (n, channels), not 0-dimensional"),
    (CARRIER.reshape(1, -1, 1), MODULATOR, ValueError,
     "carrier must be of shape (n,) or (n, channels), not 3-dimensional"),
    (np.zeros((10, 0), np.float32), MODULATOR, ValueError, "carrier has no channel: shape (10, 0)"),
    # What the conversion raises is a wrong type, unless it says something
    # else: Ctrl-C, no memory.
    (Raising(ValueError("no array")), MODULATOR, TypeError,
     "carrier must be an array of float32 or float64, not Raising"),
    (Raising(KeyboardInterrupt("Ctrl-C")), MODULATOR, KeyboardInterrupt, "Ctrl-C"),
    (CARRIER, Raising(MemoryError("no room")), MemoryError, "no room"),
])
def test_bad_arrays(carrier, modulator, error, message):
    with pytest.raises(error) as caught:
        vocoder.vocode(carrier, modulator, RATE)
    assert str(caught.value) == message


@pytest.mark.parametrize("keywords, message", [
    (dict(bands=24.0), "bands must be an integer, not float"),
    (dict(bands="24"), "bands must be an integer, not str"),
    (dict(threads=True), "threads must be an integer, not bool"),
    (dict(reaction="0.03"), "reaction must be a number, not str"),
    (dict(mix=b"1"), "mix must be a number, not bytes"),
    (dict(level=[0]), "level must be a number, not list"),
    (dict(sample_rate=16000.5), "sample_rate must be an integer, not float"),
    (dict(colour=1), None),
])
def test_bad_types(keywords, message):
    arguments = dict(carrier=CARRIER, modulator=MODULATOR, sample_rate=RATE)
    arguments.update(keywords)
    with pytest.raises(TypeError) as caught:
        vocoder.vocode(**arguments)
    if message is not None:
        assert str(caught.value) == message


def test_numpy_scalars_and_large_integers():
    result = vocoder.vocode(CARRIER, MODULATOR, np.int64(RATE), bands=np.int32(24),
                            reaction=np.float32(0.03), threads=np.uint8(1))
    assert np.array_equal(result, vocoder.vocode(CARRIER, MODULATOR, RATE))
    with pytest.raises(ValueError) as caught:
        vocoder.vocode(CARRIER, MODULATOR, RATE, threads=10 ** 30)
    assert str(caught.value).startswith(f"Bad value {10 ** 30} for threads.")


def test_raw_refuses_the_whole_signal_options():
    for keywords in (dict(mix=0.5), dict(level=-1), dict(loudness=-20)):
        with pytest.raises(ValueError, match="raw=True"):
            vocoder.vocode(CARRIER, MODULATOR, RATE, raw=True, **keywords)
