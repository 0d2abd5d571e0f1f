"""write: the program's writers of every output format, chosen by the
name's ending or format=, byte for byte the program's file for the same
samples, with the program's refusals and its target rule."""
import os

import numpy as np
import pytest

import vocoder
from conftest import run_program, saw_chord, speech_like, write_wave_file

RATE = 22050


def vocoded(tmp_path, rate, channels=1):
    """The inputs written for the program, and vocode()'s result of them."""
    carrier = saw_chord(rate, rate // 2, channels)
    modulator = speech_like(rate, rate // 2, seed=5)
    c = write_wave_file(tmp_path / "c.wav", carrier, rate)
    m = write_wave_file(tmp_path / "m.wav", modulator, rate)
    return c, m, vocoder.vocode(carrier, modulator, rate)


# The deterministic formats: the lossless ones, and MP3 (at 9000 Hz it is
# converted to its next rate, 11025 Hz, as the program converts it).  Ogg
# streams carry a random serial number, so no two runs share their bytes.
@pytest.mark.parametrize("name, rate, channels, bits", [
    ("out.flac", RATE, 1, 16),
    ("out.flac", RATE, 2, 24),
    ("out.aiff", RATE, 2, 32),
    ("out.w64", RATE, 1, 24),
    ("out.caf", RATE, 1, 16),
    ("out.wav", RATE, 2, 24),
    ("out.mp3", 9000, 1, None),
])
def test_the_programs_file(tmp_path, name, rate, channels, bits):
    c, m, out = vocoded(tmp_path, rate, channels)
    words = ["-c", c, "-m", m, "-o", tmp_path / ("program-" + name)]
    if bits is not None:
        words += ["--bits", bits]
    run_program(*words)
    module = tmp_path / ("module-" + name)
    if bits is None:
        vocoder.write(module, out, rate)
    else:
        vocoder.write(module, out, rate, bits=bits)
    assert module.read_bytes() == (tmp_path / ("program-" + name)).read_bytes()


def test_the_format_word_overrides_the_name(tmp_path):
    samples = np.linspace(-0.5, 0.5, 1000, dtype=np.float32)
    vocoder.write(tmp_path / "named.wav", samples, 8000, format="flac")
    vocoder.write(tmp_path / "named.flac", samples, 8000)
    assert (tmp_path / "named.wav").read_bytes() == (tmp_path / "named.flac").read_bytes()
    assert (tmp_path / "named.wav").read_bytes()[:4] == b"fLaC"
    # Without a word, every other name is write_wave's file.
    vocoder.write(tmp_path / "plain.raw", samples, 8000, bits=32)
    vocoder.write_wave(tmp_path / "plain.wav", samples, 8000, bits=32)
    assert (tmp_path / "plain.raw").read_bytes() == (tmp_path / "plain.wav").read_bytes()


@pytest.mark.parametrize("name, start, marker", [
    ("x.ogg", b"OggS", b"vorbis"),
    ("x.OGA", b"OggS", b"vorbis"),
    ("x.opus", b"OggS", b"OpusHead"),
])
def test_the_lossy_ogg_formats(tmp_path, name, start, marker):
    vocoder.write(tmp_path / name, 0.3 * np.sin(np.arange(8000) * 0.1), 16000)
    data = (tmp_path / name).read_bytes()
    assert data.startswith(start) and marker in data[:200]


@pytest.mark.parametrize("name, samples, rate, options, error, message", [
    ("x.wav", np.zeros(4), 8000, {"format": "FLAC"}, ValueError,
     'Bad value "FLAC" for format.\n'
     "The accepted values are wav, flac, ogg, opus, aiff, w64, caf and mp3."),
    ("x.wav", np.zeros(4), 8000, {"format": 3}, TypeError, "format must be a str or None, not int"),
    ("x.flac", np.zeros(4), 8000, {"bits": 32}, ValueError, "FLAC output takes bits 16 or 24."),
    ("x.wav", np.zeros(4), 8000, {"format": "ogg", "bits": 24}, ValueError,
     "bits does not apply to Ogg Vorbis output."),
    ("x.mp3", np.zeros(4), 96000, {}, ValueError,
     "MP3 output takes sample rates up to 48000 Hz, and the output's is 96000 Hz."),
    ("x.flac", np.zeros(0), 8000, {}, ValueError,
     "The result has no sample frames, and FLAC output cannot be empty."),
    ("x.opus", np.zeros((0, 2)), 8000, {}, ValueError,
     "The result has no sample frames, and Opus output cannot be empty."),
    ("x.flac", np.zeros(4), 8000, {"bits": 8}, ValueError,
     "Bad value 8 for bits.\nThe accepted values are 16, 24 and 32."),
])
def test_refusals(tmp_path, name, samples, rate, options, error, message):
    with pytest.raises(error) as caught:
        vocoder.write(tmp_path / name, samples, rate, **options)
    assert str(caught.value) == message
    assert list(tmp_path.iterdir()) == []


def test_an_empty_signal_where_the_format_holds_one(tmp_path):
    for name in ("e.wav", "e.ogg", "e.aiff"):
        vocoder.write(tmp_path / name, np.zeros(0), 8000)
        assert (tmp_path / name).stat().st_size > 0


def test_the_target_rule(tmp_path):
    samples = np.zeros(100)
    with pytest.raises(FileNotFoundError) as caught:
        vocoder.write(tmp_path / "missing" / "x.flac", samples, 8000)
    assert str(tmp_path / "missing" / "x.flac") in str(caught.value)
    # An existing file is replaced by a rename: a link to the old file keeps
    # it whole, and nothing else is left in the folder.
    target = tmp_path / "x.flac"
    target.write_bytes(b"old")
    os.link(target, tmp_path / "kept")
    vocoder.write(target, samples, 8000)
    assert target.read_bytes()[:4] == b"fLaC"
    assert (tmp_path / "kept").read_bytes() == b"old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept", "x.flac"]
    # A refused write leaves it as it was.
    with pytest.raises(ValueError):
        vocoder.write(target, samples, 8000, bits=32)
    assert target.read_bytes()[:4] == b"fLaC"
