"""Vocoder's output gain and make-up, and its controls changed between
blocks: the plugin's gain ramp and crossfade, sample for sample, against
objects that never change."""
import numpy as np
import pytest

import vocoder
from conftest import saw_chord, speech_like

RATE = 16000
FADE = round(0.005 * RATE)  # the crossfade and the gain ramp, in frames
CARRIER = saw_chord(RATE // 2, RATE, 2)
MODULATOR = speech_like(RATE // 2, RATE, seed=5)
CUT = 3000  # where the controls change


def raw(**keywords):
    return vocoder.Vocoder(RATE, 2, **keywords).process(CARRIER, MODULATOR)


def factor(db):
    """The plugin's factor for a gain in dB without make-up, as float32."""
    return np.float32(10.0 ** (db / 20.0))


def scaled(signal, gain):
    return (signal.astype(np.float64) * np.float64(gain)).astype(np.float32)


@pytest.mark.parametrize("db", [-24, -3.5, 6, 48])
def test_the_gain_scales_the_raw_output(db):
    got = raw(gain=db)
    assert got.tobytes() == scaled(raw(), factor(db)).tobytes()


def test_the_defaults_are_the_raw_output():
    whole = vocoder.vocode(CARRIER, MODULATOR, RATE, raw=True)
    assert raw(gain=0.0, makeup=False).tobytes() == whole.tobytes()


def test_the_makeup_keeps_layouts_near_one_level():
    rate = 44100
    carrier = saw_chord(rate // 2, rate)
    modulator = speech_like(rate // 2, rate, seed=7)

    def level(makeup, bands, filters):
        out = vocoder.Vocoder(rate, bands=bands, filters=filters, makeup=makeup).process(
            carrier, modulator)
        return 20 * np.log10(np.sqrt(np.mean(out[rate // 10:].astype(np.float64) ** 2)))

    layouts = [(4, 1), (24, 4), (96, 8)]
    plain = [level(False, b, f) for b, f in layouts]
    made_up = [level(True, b, f) for b, f in layouts]
    assert max(plain) - min(plain) > 20
    assert max(made_up) - min(made_up) < 8
    # The default layout's factor is 1 within 0.1 dB.
    assert abs(made_up[1] - plain[1]) < 0.1


def test_a_gain_change_ramps():
    engine = vocoder.Vocoder(RATE, 2)
    first = engine.process(CARRIER[:CUT], MODULATOR[:CUT])
    engine.gain = 6
    rest = engine.process(CARRIER[CUT:], MODULATOR[CUT:])
    plain = raw()
    assert first.tobytes() == plain[:CUT].tobytes()
    after = plain[CUT:]
    # Past the ramp, the new factor; on it, a factor on the way there.
    assert rest[FADE:].tobytes() == scaled(after[FADE:], factor(6)).tobytes()
    step = (factor(6) - np.float32(1)) / np.float32(FADE)
    gains = np.float32(1) + step * np.arange(1, FADE + 1, dtype=np.float32)
    ramp = rest[:FADE].astype(np.float64) / after[:FADE]
    held = np.abs(after[:FADE]) > 1e-4
    assert np.allclose(ramp[held], np.repeat(gains[:, None], 2, axis=1)[held], rtol=1e-5)


def crossfade(old, new):
    """The plugin's crossfade over the first FADE frames, then `new`."""
    fade_in = (np.arange(1, FADE + 1, dtype=np.float64) / FADE)[:, None]
    mixed = ((1.0 - fade_in) * old[:FADE].astype(np.float64) +
             fade_in * new[:FADE].astype(np.float64)).astype(np.float32)
    return np.concatenate([mixed, new[FADE:]])


@pytest.mark.parametrize("change", [dict(bands=8), dict(filters=2), dict(bands=40, filters=6)])
def test_a_layout_change_crossfades_to_a_fresh_record(change):
    engine = vocoder.Vocoder(RATE, 2)
    engine.process(CARRIER[:CUT], MODULATOR[:CUT])
    engine.set(**change)
    # In blocks that split the crossfade.
    rest = np.concatenate([engine.process(CARRIER[a:b], MODULATOR[a:b])
                           for a, b in ((CUT, CUT + 7), (CUT + 7, CUT + 100), (CUT + 100, None))])
    old = raw()[CUT:]
    new = vocoder.Vocoder(RATE, 2, **change).process(CARRIER[CUT:], MODULATOR[CUT:])
    assert rest.tobytes() == crossfade(old, new).tobytes()
    assert (engine.bands, engine.filters) == (change.get("bands", 24), change.get("filters", 4))


def test_a_layout_asked_for_during_a_crossfade_follows_it():
    engine = vocoder.Vocoder(RATE, 2)
    engine.process(CARRIER[:CUT], MODULATOR[:CUT])
    engine.bands = 8
    engine.process(CARRIER[CUT:CUT + 10], MODULATOR[CUT:CUT + 10])
    engine.bands = 16
    rest = engine.process(CARRIER[CUT + 10:], MODULATOR[CUT + 10:])
    second = CUT + FADE  # the first crossfade's end, where the second starts
    eight = vocoder.Vocoder(RATE, 2, bands=8).process(CARRIER[CUT:], MODULATOR[CUT:])
    sixteen = vocoder.Vocoder(RATE, 2, bands=16).process(CARRIER[second:], MODULATOR[second:])
    expected = crossfade(eight[FADE:], sixteen)
    assert rest[second - CUT - 10:].tobytes() == expected.tobytes()


@pytest.mark.parametrize("change", [
    dict(bands=8, filters=2, shift=1.5, attack=0.01, noise=0.3, gain=-6, makeup=True),
    dict(reaction=0.1, release=0.2),
])
def test_before_the_first_block_and_after_reset_a_change_is_the_constructors(change):
    expected = raw(**change)
    engine = vocoder.Vocoder(RATE, 2)
    engine.set(**change)
    assert engine.process(CARRIER, MODULATOR).tobytes() == expected.tobytes()
    engine = vocoder.Vocoder(RATE, 2)
    engine.process(CARRIER[:CUT], MODULATOR[:CUT])
    engine.set(**change)
    engine.reset()
    assert engine.process(CARRIER, MODULATOR).tobytes() == expected.tobytes()


def test_values_in_force_set_again_change_nothing():
    keywords = dict(reaction=0.05, attack=0.01, noise=0.4, shift=0.8)
    engine = vocoder.Vocoder(RATE, 2, **keywords)
    first = engine.process(CARRIER[:CUT], MODULATOR[:CUT])
    engine.set(**keywords, release=None, gain=0.0, makeup=False)
    rest = engine.process(CARRIER[CUT:], MODULATOR[CUT:])
    assert np.concatenate([first, rest]).tobytes() == raw(**keywords).tobytes()


def test_a_follower_change_applies_from_the_next_frame():
    engine = vocoder.Vocoder(RATE, 2)
    engine.process(CARRIER[:CUT], MODULATOR[:CUT])
    engine.attack = 0.5
    slow = engine.process(CARRIER[CUT:], MODULATOR[CUT:])
    plain = raw()[CUT:]
    assert slow[0].tobytes() != plain[0].tobytes() or slow[1].tobytes() != plain[1].tobytes()
    assert (engine.attack, engine.release, engine.reaction) == (0.5, None, 0.03)


@pytest.mark.parametrize("change, error, message", [
    (dict(bands=8, gain=49), ValueError,
     "Bad value 49.0 for gain.\nThe allowed range is between -24 and 48 (inclusive)."),
    (dict(bands=3), ValueError,
     "The bands parameter is out of range.\nThe allowed range is between 4 and 96 (inclusive)."),
    (dict(filters=2, makeup=1), TypeError, "makeup must be True or False, not int"),
    (dict(noise="0.5"), TypeError, "noise must be a number, not str"),
    (dict(gian=3), TypeError, "Vocoder.set() got an unexpected keyword argument 'gian'; "
                              "did you mean gain?"),
    (dict(threads=2), TypeError, "Vocoder.set() got an unexpected keyword argument 'threads'"),
])
def test_a_refused_change_changes_nothing(change, error, message):
    engine = vocoder.Vocoder(RATE, 2)
    first = engine.process(CARRIER[:CUT], MODULATOR[:CUT])
    with pytest.raises(error) as caught:
        engine.set(**change)
    assert str(caught.value) == message
    rest = engine.process(CARRIER[CUT:], MODULATOR[CUT:])
    assert np.concatenate([first, rest]).tobytes() == raw().tobytes()
    assert (engine.bands, engine.filters, engine.gain, engine.makeup) == (24, 4, 0.0, False)


@pytest.mark.parametrize("name, message", [
    ("bnads", "Vocoder has no control 'bnads'; did you mean bands?"),
    ("colour", "Vocoder has no control 'colour'"),
    ("threads", "Vocoder's threads cannot be set"),
    ("sample_rate", "Vocoder's sample_rate cannot be set"),
])
def test_only_controls_can_be_set(name, message):
    engine = vocoder.Vocoder(RATE)
    with pytest.raises(AttributeError) as caught:
        setattr(engine, name, 1)
    assert str(caught.value) == message
