"""Vocoder: blocks of any size give, bit for bit, one raw call over the
whole signal; reset() starts over; the controls and the shape rules."""
import numpy as np
import pytest

import vocoder
from conftest import saw_chord, speech_like

RATE = 22050


def blocks(frames, seed):
    """Consecutive (start, end) cuts of 0 .. frames: empty and one-frame
    blocks among larger ones; fixed seed."""
    rng = np.random.default_rng(seed)
    cuts, at = [], 0
    sizes = [0, 1, 1, 2] + list(rng.integers(0, 5000, 40))
    for size in sizes:
        end = min(frames, at + int(size))
        cuts.append((at, end))
        at = end
    cuts.append((at, frames))
    return cuts


@pytest.mark.parametrize("channels, keywords", [
    (1, {}),
    (2, dict(bands=40, filters=6, shift=1.5, attack=0.004, release=0.3, noise=0.7)),
    (2, dict(bands=96, filters=8, reaction=0.002, threads=4)),
])
def test_blocks_equal_one_raw_call(channels, keywords):
    carrier = saw_chord(RATE * 2, RATE, channels)
    modulator = speech_like(RATE * 2, RATE, seed=11)
    whole = vocoder.vocode(carrier, modulator, RATE, raw=True, **keywords)
    engine = vocoder.Vocoder(RATE, channels, **keywords)
    parts = [engine.process(carrier[a:b], modulator[a:b]) for a, b in blocks(len(carrier), 5)]
    streamed = np.concatenate(parts)
    assert streamed.dtype == np.float32
    assert streamed.tobytes() == whole.tobytes()


def test_a_block_of_several_steps():
    # process() works in steps of 2^28 / (bands x filters x (channels + 1))
    # frames (here 116508); a block of three steps continues the one before.
    carrier = saw_chord(300000, RATE, 2)
    modulator = speech_like(300000, RATE, seed=4)
    whole = vocoder.vocode(carrier, modulator, RATE, raw=True, bands=96, filters=8)
    engine = vocoder.Vocoder(RATE, 2, bands=96, filters=8)
    streamed = np.concatenate([engine.process(carrier[:1000], modulator[:1000]),
                               engine.process(carrier[1000:], modulator[1000:])])
    assert streamed.tobytes() == whole.tobytes()


def test_reset_starts_over():
    carrier = saw_chord(RATE, RATE)
    modulator = speech_like(RATE, RATE, seed=2)
    engine = vocoder.Vocoder(RATE, noise=0.5)
    first = engine.process(carrier, modulator)
    engine.process(carrier, modulator)
    engine.reset()
    assert np.array_equal(engine.process(carrier, modulator), first)


def test_controls_are_kept():
    engine = vocoder.Vocoder(48000, 2, bands=12, filters=3, reaction=0.05, shift=0.5,
                             attack=0.01, noise=0.25, threads=2)
    assert (engine.sample_rate, engine.channels, engine.bands, engine.filters) == (48000, 2, 12, 3)
    assert (engine.reaction, engine.shift, engine.attack, engine.release, engine.noise) == (
        0.05, 0.5, 0.01, None, 0.25)
    assert engine.threads == 2


def test_block_shapes():
    engine = vocoder.Vocoder(RATE, 2)
    out = engine.process(np.zeros((10, 2), np.float32), np.zeros(10, np.float64))
    assert out.shape == (10, 2) and out.dtype == np.float32
    mono = vocoder.Vocoder(RATE)
    assert mono.process(np.zeros((10, 1), np.float32), np.zeros((10, 1))).shape == (10, 1)
    assert mono.process(np.zeros(0, np.float32), np.zeros(0, np.float32)).shape == (0,)


@pytest.mark.parametrize("carrier, modulator, message", [
    (np.zeros((10, 2)), np.zeros(10), "carrier_block has 2 channels; this Vocoder was made for 1."),
    (np.zeros(10), np.zeros(9), "carrier_block has 10 frames and modulator_block 9; "
                                "the blocks must be equally long."),
    (np.array([0.0, np.nan]), np.zeros(2),
     "The carrier_block contains samples that are not finite numbers."),
    (np.zeros(2), np.array([np.inf, 0.0]),
     "The modulator_block contains samples that are not finite numbers."),
    (np.zeros(4), np.zeros((4, 2)), "The modulator has 2 channels.\n"
     "The maximum allowed number of channels is 1.\n"
     "This restriction may be lifted in a future version."),
])
def test_bad_blocks_leave_the_state(carrier, modulator, message):
    signal_c = saw_chord(RATE // 4, RATE)
    signal_m = speech_like(RATE // 4, RATE, seed=9)
    reference = vocoder.Vocoder(RATE)
    expected = reference.process(signal_c, signal_m)
    engine = vocoder.Vocoder(RATE)
    engine.process(signal_c[:100], signal_m[:100])
    with pytest.raises(ValueError) as caught:
        engine.process(carrier, modulator)
    assert str(caught.value) == message
    rest = engine.process(signal_c[100:], signal_m[100:])
    assert np.array_equal(rest, expected[100:])


@pytest.mark.parametrize("arguments, keywords, error, message", [
    ((RATE, 3), {}, ValueError, "Bad value 3 for channels.\n"
     "The allowed range is between 1 and 2 (inclusive)."),
    ((RATE, 0), {}, ValueError, "Bad value 0 for channels.\n"
     "The allowed range is between 1 and 2 (inclusive)."),
    ((7999,), {}, ValueError, "The sample rate of 7999 Hz is not supported.\n"
     "The allowed range is between 8000 and 192000 Hz (inclusive)."),
    ((RATE,), dict(bands=3), ValueError, "The bands parameter is out of range.\n"
     "The allowed range is between 4 and 96 (inclusive)."),
    ((RATE,), dict(mix=0.5), TypeError, None),
    ((RATE,), dict(threads=-1), ValueError, "Bad value -1 for threads.\n"
     "The allowed range is between 0 and 1024 (inclusive)."),
])
def test_bad_construction(arguments, keywords, error, message):
    with pytest.raises(error) as caught:
        vocoder.Vocoder(*arguments, **keywords)
    if message is not None:
        assert str(caught.value) == message
