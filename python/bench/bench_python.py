#!/usr/bin/python3
"""Speed of the Python module beside the program, in one run:

1. 60 s of 44.1 kHz audio (stereo carrier, mono modulator): the program
   file to file, vocode() on arrays, and vocode() with soundfile's read and
   write_wave (file to file), at the defaults and the largest settings;
   best of three each, as times real time.
2. A folder of files: xargs -P over the program (--threads 1) beside the
   Dask example on a LocalCluster of as many worker processes, the same
   files; the cluster's start counted apart.

    bench_python.py BUILD_DIR [--files N] [--seconds S] [--workers N]

BUILD_DIR holds the built program and the staged package (python/).
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

RATE = 44100


def best_of(runs, body):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        body()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def signals(np, frames, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / RATE
    saw = lambda f: 2.0 * ((t * f) % 1.0) - 1.0
    carrier = np.stack([(saw(110) + saw(165)) / 3, (saw(111) + saw(221)) / 3], axis=1)
    gate = 0.5 + 0.5 * np.sin(2 * np.pi * 3.0 * t)
    modulator = (np.sin(2 * np.pi * 700 * t) * 0.3 + rng.standard_normal(frames) * 0.05) * gate
    return carrier.astype(np.float32), modulator.astype(np.float32)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--files", type=int, default=60)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--workers", type=int, default=os.cpu_count())
    args = parser.parse_args(argv)
    build = os.path.abspath(args.build)
    program = os.path.join(build, "vocoder")
    sys.path.insert(0, os.path.join(build, "python"))
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "examples"))
    import numpy as np
    import soundfile
    import vocoder

    work = tempfile.mkdtemp(prefix="bench_python.")
    carrier, modulator = signals(np, 60 * RATE, 1)
    c, m, out = (os.path.join(work, n) for n in ("c.wav", "m.wav", "out.wav"))
    soundfile.write(c, carrier, RATE, subtype="PCM_16")
    soundfile.write(m, modulator, RATE, subtype="PCM_16")
    carrier, _ = soundfile.read(c, dtype="float32")
    modulator, _ = soundfile.read(m, dtype="float32")

    print("60 s stereo, 44.1 kHz: x real time (best of 3)")
    print("| settings | program, file to file | vocode() on arrays | ratio | "
          "read + vocode() + write_wave | ratio |")
    print("|---|---|---|---|---|---|")
    for name, words, keywords in (("default", [], {}),
                                  ("largest", ["-b", "96", "-f", "8"], dict(bands=96, filters=8))):
        program_time = best_of(3, lambda: subprocess.run(
            [program, "--quiet", "-c", c, "-m", m, "-o", out, *words], check=True,
            stdout=subprocess.DEVNULL))
        array_time = best_of(3, lambda: vocoder.vocode(carrier, modulator, RATE, **keywords))

        def file_to_file():
            cc, _ = soundfile.read(c, dtype="float32")
            mm, _ = soundfile.read(m, dtype="float32")
            vocoder.write_wave(out, vocoder.vocode(cc, mm, RATE, **keywords), RATE)

        file_time = best_of(3, file_to_file)
        speed = lambda seconds: 60.0 / seconds
        print(f"| {name} | {speed(program_time):.0f} | {speed(array_time):.0f} | "
              f"{program_time / array_time:.2f} | {speed(file_time):.0f} | "
              f"{program_time / file_time:.2f} |")

    # The folder.
    voices = os.path.join(work, "voices")
    os.makedirs(voices)
    frames = int(args.seconds * RATE)
    short_carrier, _ = signals(np, frames, 2)
    soundfile.write(c, short_carrier, RATE, subtype="PCM_16")
    for k in range(args.files):
        _, voice = signals(np, frames, 10 + k)
        soundfile.write(os.path.join(voices, f"v{k:03}.wav"), voice, RATE, subtype="PCM_16")
    xargs_out = os.path.join(work, "xargs")
    os.makedirs(xargs_out)
    start = time.perf_counter()
    subprocess.run(
        f"ls {voices}/*.wav | xargs -P {args.workers} -n 1 sh -c "
        f"'{program} --threads 1 --quiet -c {c} -m \"$1\" -o {xargs_out}/$(basename \"$1\")' _",
        shell=True, check=True, stdout=subprocess.DEVNULL)
    xargs_time = time.perf_counter() - start

    from dask.distributed import Client, LocalCluster

    import dask_folder

    start = time.perf_counter()
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                           dashboard_address=None)
    client = Client(cluster)
    client.run(lambda: __import__("vocoder") and __import__("soundfile") and None)
    startup = time.perf_counter() - start
    dask_out = os.path.join(work, "dask")
    start = time.perf_counter()
    dask_folder.vocode_folder(client, c, voices, dask_out, {})
    dask_time = time.perf_counter() - start
    client.close()
    cluster.close()
    same = all(open(os.path.join(xargs_out, n), "rb").read() ==
               open(os.path.join(dask_out, n), "rb").read() for n in os.listdir(voices))
    audio = args.files * args.seconds
    print(f"\n{args.files} files of {args.seconds:g} s, {args.workers} processes: "
          f"x real time (audio seconds / wall seconds)")
    print("| way | seconds | x real time | ratio to xargs -P |")
    print("|---|---|---|---|")
    print(f"| xargs -P {args.workers}, vocoder --threads 1 | {xargs_time:.2f} | "
          f"{audio / xargs_time:.0f} | 1.00 |")
    print(f"| Dask LocalCluster, {args.workers} workers | {dask_time:.2f} | "
          f"{audio / dask_time:.0f} | {xargs_time / dask_time:.2f} |")
    print(f"| Dask, with the cluster's start ({startup:.2f} s) | {dask_time + startup:.2f} | "
          f"{audio / (dask_time + startup):.0f} | {xargs_time / (dask_time + startup):.2f} |")
    print(f"\nsame bytes from both: {same}")
    subprocess.run(["rm", "-rf", work], check=True)
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
