"""write_wave: the program's own writer, byte for byte the program's file
for the same samples, its 16-bit rule at the boundaries, and its errors."""
import os
import pathlib

import numpy as np
import pytest

import vocoder
from conftest import run_program, saw_chord, speech_like, write_wave_file

RATE = 22050


@pytest.mark.parametrize("bits", [16, 24, 32])
@pytest.mark.parametrize("channels", [1, 2])
def test_vocode_then_write_wave_is_the_programs_file(program, tmp_path, bits, channels):
    # 13 s: more than one of write_wave's steps of 262144 frames.
    carrier = saw_chord(RATE * 13, RATE, channels)
    modulator = speech_like(RATE * 13, RATE, seed=8)
    c = write_wave_file(tmp_path / "c.wav", carrier, RATE)
    m = write_wave_file(tmp_path / "m.wav", modulator, RATE)
    run_program("-c", c, "-m", m, "-o", tmp_path / "program.wav", "--bits", bits, "--mix", 0.9)
    vocoder.write_wave(tmp_path / "module.wav",
                       vocoder.vocode(carrier, modulator, RATE, mix=0.9), RATE, bits=bits)
    assert (tmp_path / "module.wav").read_bytes() == (tmp_path / "program.wav").read_bytes()


def test_sixteen_bit_rule(tmp_path):
    # s = floor(float((x + 1) * 32767.5)) - 32768: -1 -> -32768, 0 -> -1
    # (32767.5 rounds down), 1 -> 32767, 1/32767.5 one step above 0 -> 0;
    # beyond +-1 saturates; NaN is stored as 0.0 would be.
    samples = np.array([-1.0, 0.0, 1.0, 1.0 / 32767.5, 2.0, -3.0, np.nan, 0.5], np.float32)
    path = tmp_path / "rule.wav"
    vocoder.write_wave(path, samples, 8000)
    data = path.read_bytes()
    assert len(data) == 44 + 2 * len(samples)
    assert data[:4] == b"RIFF" and data[36:40] == b"data"
    stored = np.frombuffer(data[44:], "<i2")
    # 0.5: (1.5 * 32767.5) = 49151.25 -> 49151 - 32768 = 16383.
    assert stored.tolist() == [-32768, -1, 32767, 0, 32767, -32768, -1, 16383]


def test_float_file_keeps_values(tmp_path):
    samples = np.array([[0.25, -2.5], [np.nan, 1e-3]], np.float32)
    vocoder.write_wave(tmp_path / "f.wav", samples, 48000, bits=32)
    data = (tmp_path / "f.wav").read_bytes()
    # 58 bytes of header: 12 RIFF/WAVE + 26 fmt (extra size 0) + 12 fact + 8 data.
    assert len(data) == 58 + 16
    assert np.frombuffer(data[58:], "<f4").tolist() == [0.25, -2.5, 0.0, np.float32(1e-3)]


def test_paths(tmp_path):
    samples = np.zeros(10, np.float32)
    for path in (str(tmp_path / "a.wav"), pathlib.Path(tmp_path / "b.wav"),
                 os.fsencode(tmp_path / "c.wav")):
        vocoder.write_wave(path, samples, 8000)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.wav", "b.wav", "c.wav"]


def test_a_failed_write_raises_and_keeps_the_old_file(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        vocoder.write_wave(tmp_path / "missing" / "x.wav", np.zeros(4), 8000)
    assert str(tmp_path / "missing" / "x.wav") in str(caught.value)
    old = tmp_path / "old.wav"
    old.write_bytes(b"old")
    os.chmod(tmp_path, 0o555)
    try:
        if os.access(tmp_path, os.W_OK):
            return  # root writes anyway: the refusal cannot be made here
        with pytest.raises(OSError):
            vocoder.write_wave(tmp_path / "new.wav", np.zeros(4), 8000)
    finally:
        os.chmod(tmp_path, 0o755)
    assert old.read_bytes() == b"old"


@pytest.mark.parametrize("arguments, error, message", [
    ((np.zeros(4), 8000, 20), ValueError, "Bad value 20 for bits.\n"
     "The accepted values are 16, 24 and 32."),
    ((np.zeros(4), 8000, -16), ValueError, "Bad value -16 for bits.\n"
     "The accepted values are 16, 24 and 32."),
    ((np.zeros(4), 100, 16), ValueError, "The sample rate of 100 Hz is not supported.\n"
     "The allowed range is between 8000 and 192000 Hz (inclusive)."),
    ((np.zeros((4, 3)), 8000, 16), ValueError, "The output has 3 channels.\n"
     "The maximum allowed number of channels is 2.\n"
     "This restriction may be lifted in a future version."),
    ((np.zeros(4, np.int32), 8000, 16), TypeError,
     "samples must hold float32 or float64 samples, not int32"),
    ((np.zeros(4), 8000, 16.0), TypeError, "bits must be an integer, not float"),
])
def test_bad_arguments(tmp_path, arguments, error, message):
    with pytest.raises(error) as caught:
        vocoder.write_wave(tmp_path / "x.wav", *arguments)
    assert str(caught.value) == message
    assert not (tmp_path / "x.wav").exists()


def test_bad_path_types(tmp_path):
    with pytest.raises(TypeError):
        vocoder.write_wave(3, np.zeros(4), 8000)
    with pytest.raises(ValueError):
        vocoder.write_wave(str(tmp_path) + "/a\0b.wav", np.zeros(4), 8000)
