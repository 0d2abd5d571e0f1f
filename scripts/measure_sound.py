#!/usr/bin/python3
"""The plugin's sound, measured on speech of our own over two carriers.

    scripts/measure_sound.py [--build DIR] [--plugin URI] [--table NAME] [-c SYM=VAL ...]

Speech comes from espeak-ng (resampled to 44.1 kHz by sox), the carriers are
a saw chord (110, 165 and 220 Hz) and white noise from a fixed seed, both at
-3 dBFS peak.  Each case runs through the staged LV2 bundle with lv2apply
(mono plugin: carrier, modulator) and prints:

  env corr  envelope correlation: log energy in 24 mel bands from 100 Hz to
            8 kHz every 10 ms, of the modulator and of the output; for each
            band the Pearson correlation of the two series over the frames
            where the modulator is within 50 dB of its loudest frame; the
            mean over the bands.  1 follows the voice exactly.
  tail      twelve words with 400 ms of silence between them over the saw
            chord: the output's energy 20 to 60 ms after each word's end
            against its energy in the 50 ms before the end, dB, averaged
            over the words.  Lower rings on less.
  LUFS      integrated loudness (libebur128) of the output.
  peak      the output's largest sample, dBFS; at or above 0 it clips.

Tables: "controls" (the -c values, default: the plugin's defaults),
"presets" (every preset of the bundle), "shift" (the formant shift from
0.25 to 4 at the -c values).  Nothing here is a test: the numbers are for
the documentation and the benchmark.
"""

import argparse
import ctypes
import ctypes.util
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
import soundfile
from scipy.io import wavfile

RATE = 44100
SENTENCE = "Seven silver swans swim silently. She sells sea shells."
WORDS = ("seven silver swans swim silently she sells sea shells by the shore").split()
PLUGIN = "http://vocoder.invalid/lv2/vocoder-mono"
PEAK = 10 ** (-3 / 20)


def die(text):
    sys.exit("measure_sound.py: " + text)


def speak(text, folder, name):
    """espeak-ng's voice for `text` at 44.1 kHz, float, without its leading
    and trailing silence."""
    raw = os.path.join(folder, name + "-22k.wav")
    out = os.path.join(folder, name + ".wav")
    subprocess.run(["espeak-ng", "-w", raw, text], check=True)
    subprocess.run(["sox", raw, "-r", str(RATE), "-e", "floating-point", "-b", "32", out,
                    "rate", "-v"], check=True)
    _, data = wavfile.read(out)
    data = data.astype(np.float64)
    loud = np.nonzero(np.abs(data) > 1e-3)[0]
    return data[loud[0]:loud[-1] + 1] if len(loud) else data


def saw_chord(frames):
    """Band-limited saws at 110, 165 and 220 Hz, -3 dBFS peak."""
    t = np.arange(frames) / RATE
    out = np.zeros(frames)
    for f in (110.0, 165.0, 220.0):
        for h in range(1, int(RATE / 2 / f)):
            out += np.sin(2 * np.pi * f * h * t) / h
    return out * PEAK / np.max(np.abs(out))


def white_noise(frames):
    rng = np.random.default_rng(1234)
    out = rng.uniform(-1.0, 1.0, frames)
    return out * PEAK / np.max(np.abs(out))


def mel(f):
    return 2595.0 * np.log10(1.0 + f / 700.0)


def mel_filters(size):
    """24 triangular mel bands from 100 Hz to 8 kHz over an rfft of `size`."""
    edges_mel = np.linspace(mel(100.0), mel(8000.0), 26)
    edges = 700.0 * (10 ** (edges_mel / 2595.0) - 1.0)
    freqs = np.fft.rfftfreq(size, 1.0 / RATE)
    bank = np.zeros((24, len(freqs)))
    for b in range(24):
        lo, mid, hi = edges[b], edges[b + 1], edges[b + 2]
        rise = (freqs - lo) / (mid - lo)
        fall = (hi - freqs) / (hi - mid)
        bank[b] = np.clip(np.minimum(rise, fall), 0.0, None)
    return bank


def band_log_energy(signal):
    hop, size = RATE // 100, 1024
    window = np.hanning(size)
    count = max(1, (len(signal) - size) // hop + 1)
    frames = np.stack([signal[i * hop:i * hop + size] * window for i in range(count)])
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    energy = power @ mel_filters(size).T
    return 10 * np.log10(energy + 1e-12), 10 * np.log10(power.sum(axis=1) + 1e-12)


def envelope_correlation(modulator, output):
    mod, mod_total = band_log_energy(modulator)
    out, _ = band_log_energy(output)
    keep = mod_total >= mod_total.max() - 50.0
    values = []
    for b in range(24):
        x, y = mod[keep, b], out[keep, b]
        if np.std(x) > 0 and np.std(y) > 0:
            values.append(np.corrcoef(x, y)[0, 1])
        else:
            values.append(0.0)
    return float(np.mean(values))


def tail_db(output, ends):
    ms = RATE // 1000
    ratios = []
    for end in ends:
        after = output[end + 20 * ms:end + 60 * ms]
        before = output[end - 50 * ms:end]
        ratios.append(10 * np.log10((np.mean(after ** 2) + 1e-20) / (np.mean(before ** 2) + 1e-20)))
    return float(np.mean(ratios))


class Loudness:
    """Integrated loudness through libebur128."""

    def __init__(self):
        name = ctypes.util.find_library("ebur128")
        if name is None:
            die("libebur128 not found (Debian libebur128-dev)")
        self.lib = ctypes.CDLL(name)
        self.lib.ebur128_init.restype = ctypes.c_void_p
        self.lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.lib.ebur128_add_frames_double.argtypes = [ctypes.c_void_p,
                                                       ctypes.POINTER(ctypes.c_double),
                                                       ctypes.c_size_t]
        self.lib.ebur128_loudness_global.argtypes = [ctypes.c_void_p,
                                                     ctypes.POINTER(ctypes.c_double)]
        self.lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]

    def lufs(self, signal):
        EBUR128_MODE_I = (1 << 2) | (1 << 0)
        state = ctypes.c_void_p(self.lib.ebur128_init(1, RATE, EBUR128_MODE_I))
        data = np.ascontiguousarray(signal, dtype=np.float64)
        self.lib.ebur128_add_frames_double(
            state, data.ctypes.data_as(ctypes.POINTER(ctypes.c_double)), len(data))
        value = ctypes.c_double()
        self.lib.ebur128_loudness_global(state, ctypes.byref(value))
        self.lib.ebur128_destroy(ctypes.byref(state))
        return value.value


class Plugin:
    def __init__(self, build, uri, folder):
        self.stage = os.path.abspath(os.path.join(build, "lv2"))
        if not os.path.isdir(self.stage):
            die("no staged bundle in " + self.stage + " (build the project first)")
        self.uri, self.folder, self.runs = uri, folder, 0

    def run(self, carrier, modulator, controls):
        self.runs += 1
        src = os.path.join(self.folder, "in%d.wav" % self.runs)
        dst = os.path.join(self.folder, "out%d.wav" % self.runs)
        wavfile.write(src, RATE, np.stack([carrier, modulator], axis=1).astype(np.float32))
        command = ["lv2apply", "-i", src, "-o", dst]
        for symbol, value in controls.items():
            command += ["-c", symbol, repr(float(value))]
        env = dict(os.environ, LV2_PATH=self.stage)
        subprocess.run(command + [self.uri], check=True, env=env, stdout=subprocess.DEVNULL)
        data, _ = soundfile.read(dst, dtype="float64", always_2d=True)
        os.remove(src)
        os.remove(dst)
        return data[:, 0]


def presets_of(stage):
    """Every preset of the bundle: fragment, label and control values."""
    text = open(os.path.join(stage, "cascade-vocoder.lv2", "presets.ttl")).read()
    found = []
    for block in text.split("\n\n"):
        head = re.search(r"<[^>]*vocoder-mono#([a-z-]+)>", block)
        if not head:
            continue
        label = re.search(r'rdfs:label "([^"]*)"', block).group(1)
        values = dict(re.findall(r'lv2:symbol "([a-z_]+)" ;\s*pset:value ([-+0-9.eE]+)', block))
        found.append((head.group(1), label, {k: float(v) for k, v in values.items()}))
    return found


class Material:
    def __init__(self, folder):
        self.speech = speak(SENTENCE, folder, "sentence")
        gap = np.zeros(int(0.4 * RATE))
        parts, ends, position = [gap], [], len(gap)
        for k, word in enumerate(WORDS):
            voice = speak(word, folder, "word%d" % k)
            parts += [voice, gap]
            position += len(voice)
            ends.append(position)
            position += len(gap)
        self.words = np.concatenate(parts)
        self.ends = ends
        self.carriers = {"saw": saw_chord, "noise": white_noise}


def measure(plugin, material, loudness, controls):
    row = {}
    for name, make in material.carriers.items():
        out = plugin.run(make(len(material.speech)), material.speech, controls)
        row[name + " corr"] = envelope_correlation(material.speech, out)
        row[name + " LUFS"] = loudness.lufs(out)
        row[name + " peak"] = 20 * np.log10(max(np.max(np.abs(out)), 1e-12))
    out = plugin.run(saw_chord(len(material.words)), material.words, controls)
    row["tail"] = tail_db(out, material.ends)
    row["words peak"] = 20 * np.log10(max(np.max(np.abs(out)), 1e-12))
    return row


COLUMNS = ["saw corr", "noise corr", "tail", "saw LUFS", "noise LUFS", "saw peak", "noise peak",
           "words peak"]


def print_row(name, row):
    print("%-28s" % name + "".join("%11.2f" % row[c] for c in COLUMNS))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="build folder with the staged bundle")
    parser.add_argument("--plugin", default=PLUGIN)
    parser.add_argument("--table", choices=["controls", "presets", "shift"], default="controls")
    parser.add_argument("-c", action="append", default=[], metavar="SYM=VAL",
                        help="a control value (repeatable)")
    args = parser.parse_args()
    controls = {}
    for item in args.c:
        symbol, _, value = item.partition("=")
        controls[symbol] = float(value)

    loudness = Loudness()
    with tempfile.TemporaryDirectory() as folder:
        plugin = Plugin(args.build, args.plugin, folder)
        material = Material(folder)
        print("%-28s" % "case" + "".join("%11s" % c for c in COLUMNS))
        if args.table == "controls":
            name = " ".join("%s=%g" % kv for kv in controls.items()) or "defaults"
            print_row(name, measure(plugin, material, loudness, controls))
        elif args.table == "presets":
            for fragment, label, values in presets_of(plugin.stage):
                print_row(label, measure(plugin, material, loudness, values))
        else:
            for shift in (0.25, 0.5, 1.0, 2.0, 4.0):
                values = dict(controls, formant_shift=shift)
                print_row("shift %g" % shift, measure(plugin, material, loudness, values))


if __name__ == "__main__":
    main()
