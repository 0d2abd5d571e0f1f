#!/usr/bin/python3
"""Vocodes every .wav file of a folder with one carrier through
dask.distributed, one task a file, each written with the program's own
writer: the same bytes as `vocoder -c CARRIER -m FILE -o OUT/FILE` file by
file.

    dask_folder.py CARRIER INPUTS OUTPUTS [--workers N] [--scheduler ADDRESS]
                   [--bands N] [--filters N] [--shift RATIO] [--noise AMOUNT]

Without --scheduler it starts a LocalCluster of N worker processes (one
thread each; default: the CPUs).  On a real cluster, start `dask scheduler`
and `dask worker tcp://HOST:8786 --nthreads 1` on every machine (each with
this package and soundfile installed, the files at the same paths), and
give --scheduler tcp://HOST:8786: nothing else changes.
"""
import argparse
import os
import sys


def vocode_file(carrier_path, modulator_path, output_path, settings):
    """One file, on a worker: read as the program reads (libsndfile, through
    soundfile), vocode on the worker's one thread, write."""
    import soundfile
    import vocoder

    carrier, rate = soundfile.read(carrier_path, dtype="float32")
    modulator, modulator_rate = soundfile.read(modulator_path, dtype="float32")
    if modulator_rate != rate:
        raise ValueError(f"The carrier has a sample rate of {rate} and the modulator has "
                         f"{modulator_rate}.")
    result = vocoder.vocode(carrier, modulator, rate, threads=1, **settings)
    vocoder.write_wave(output_path, result, rate)
    return output_path


def vocode_folder(client, carrier, inputs, outputs, settings):
    """Vocodes inputs/*.wav into outputs/ on the client's cluster; the
    paths written, in name order.  The first failed file raises."""
    from dask.distributed import wait

    names = sorted(n for n in os.listdir(inputs) if n.endswith(".wav"))
    os.makedirs(outputs, exist_ok=True)
    futures = client.map(vocode_file, [carrier] * len(names),
                         [os.path.join(inputs, n) for n in names],
                         [os.path.join(outputs, n) for n in names],
                         settings=settings, pure=False)
    wait(futures)
    return client.gather(futures)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("carrier")
    parser.add_argument("inputs")
    parser.add_argument("outputs")
    parser.add_argument("--workers", type=int, default=os.cpu_count())
    parser.add_argument("--scheduler", help="address of a running scheduler")
    parser.add_argument("--bands", type=int, default=24)
    parser.add_argument("--filters", type=int, default=4)
    parser.add_argument("--shift", type=float, default=1.0)
    parser.add_argument("--noise", type=float)
    args = parser.parse_args(argv)
    settings = dict(bands=args.bands, filters=args.filters, shift=args.shift, noise=args.noise)

    from dask.distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    with client:
        written = vocode_folder(client, os.path.abspath(args.carrier),
                                os.path.abspath(args.inputs), os.path.abspath(args.outputs),
                                settings)
    print(f"{len(written)} files vocoded into {args.outputs}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
