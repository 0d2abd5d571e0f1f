"""Shared fixtures of the module's tests: the built program, WAVE files
written and read without the module's own writer, and test signals made
from fixed seeds."""
import os
import struct
import subprocess

import numpy as np
import pytest

PROGRAM = os.environ.get("VOCODER_EXECUTABLE", "")
SIM_PROGRAM = os.environ.get("VOCODER_SIM_EXECUTABLE", "")


def wave_bytes(samples, rate):
    """A WAVE file of `samples`, (n,) or (n, channels): 32-bit float (tag 3,
    no fact chunk) for floats, 16-bit PCM for int16; written here so that
    the inputs do not depend on the writer under test.  The program reads
    float values unchanged, 16-bit ones as x / 32768."""
    samples = np.asarray(samples)
    pcm = samples.dtype == np.int16
    samples = samples.astype("<i2" if pcm else "<f4")
    channels = 1 if samples.ndim == 1 else samples.shape[1]
    width = samples.itemsize
    data = samples.tobytes()
    # 16-byte fmt chunk: tag, channels, rate, byte rate, block align, bits.
    fmt = struct.pack("<HHIIHH", 1 if pcm else 3, channels, rate, rate * channels * width,
                      channels * width, 8 * width)
    body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data))
    return b"RIFF" + struct.pack("<I", len(body) + len(data)) + body + data


def write_wave_file(path, samples, rate):
    """wave_bytes into a file; its path as a str."""
    with open(path, "wb") as f:
        f.write(wave_bytes(samples, rate))
    return str(path)


def read_wave(path):
    """(samples, rate) of a PCM 16-bit or float WAVE file: 16-bit as
    x / 32768 (as libsndfile reads it), float as stored; (n,) for one
    channel, (n, channels) for more."""
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    at = 12
    fmt = None
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[at + 8:at + 24])
        if chunk == b"data":
            payload = data[at + 8:at + 8 + size]
            break
        at += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    if tag == 3:
        samples = np.frombuffer(payload, dtype="<f4")
    elif bits == 16:
        samples = (np.frombuffer(payload, dtype="<i2") / 32768.0).astype(np.float32)
    else:
        raise AssertionError(f"unexpected encoding {tag}/{bits}")
    if channels > 1:
        samples = samples.reshape(-1, channels)
    return samples, rate


def run_program(*words, check=True):
    """The program's status and standard output."""
    done = subprocess.run([PROGRAM, "--quiet", *map(str, words)], capture_output=True,
                          text=True, timeout=60)
    assert done.stderr == ""
    if check:
        assert done.returncode == 0, done.stdout
    return done.returncode, done.stdout


def run_sim_program(*words):
    """vocoder-sim's status and standard error (its messages and warnings);
    it prints nothing on standard output for one file."""
    if not SIM_PROGRAM or not os.access(SIM_PROGRAM, os.X_OK):
        pytest.fail("VOCODER_SIM_EXECUTABLE does not name the built vocoder-sim")
    done = subprocess.run([SIM_PROGRAM, "--quiet", *map(str, words)], capture_output=True,
                          text=True, timeout=60)
    assert done.stdout == ""
    return done.returncode, done.stderr


def speech_like(frames, rate, seed):
    """A modulator with formant-like bands that come and go: noise through
    a few resonances, gated at a syllable rate; fixed seed."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / rate
    voice = np.zeros(frames)
    for f in (300.0, 900.0, 2500.0, 5000.0):
        voice += np.sin(2 * np.pi * f * t + rng.uniform(0, 6.28)) * rng.uniform(0.1, 0.3)
    voice += rng.standard_normal(frames) * 0.05
    gate = 0.5 + 0.5 * np.sin(2 * np.pi * 3.0 * t)
    return (voice * gate * 0.6).astype(np.float32)


def saw_chord(frames, rate, channels=1, peak=0.7):
    """Naive sawtooth chord (110, 165, 220 Hz), detuned per channel."""
    t = np.arange(frames) / rate
    columns = []
    for c in range(channels):
        x = sum(2.0 * ((t * f * (1 + 0.003 * c)) % 1.0) - 1.0 for f in (110.0, 165.0, 220.0))
        columns.append(x / 3.0 * peak)
    out = np.stack(columns, axis=1) if channels > 1 else columns[0]
    return out.astype(np.float32)


@pytest.fixture(scope="session")
def program():
    if not PROGRAM or not os.access(PROGRAM, os.X_OK):
        pytest.fail("VOCODER_EXECUTABLE does not name the built program")
    return PROGRAM
