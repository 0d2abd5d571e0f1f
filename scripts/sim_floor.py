#!/usr/bin/python3
"""The floor of vocoder-sim's time, from sim_bench's JSON (median of its
repetitions): one pass of a band's filter over 60 s at 22050 Hz, one band
alone and eight side by side on each group kernel path, the noise carrier,
and a band's six passes and noise at the defaults (four of the order-3
band-pass: analysis and refiltering, forward and backward; two of the
envelope low-pass).  A band's passes follow each other, so their sum is a
floor on the run however many CPUs share the bands.  Prints Markdown rows.

    sim_floor.py BENCH.json
"""
import json
import sys

PATHS = ['portable', 'AVX2', 'AVX-512']


def main(path):
    times = {}
    for b in json.load(open(path))['benchmarks']:
        if b.get('aggregate_name', 'median') == 'median' and 'error_occurred' not in b:
            times[b['run_name']] = b['real_time']
    print('| 60 s at 22050 Hz | one band (ms) | eight bands side by side (ms) |')
    print('|---|---|---|')
    for order, label in ((3, 'a pass of the order-3 band-pass'),
                         (0, 'a pass of the envelope low-pass')):
        groups = ', '.join(f'{name} {times[key]:.1f}' for i, name in enumerate(PATHS)
                           for key in [f'BM_GroupPass/path:{i}/order:{order}'] if key in times)
        print(f'| {label} | {times[f"BM_OneBandPass/{order}"]:.1f} | {groups} |')
    print(f'| the noise carrier | {times["BM_NoiseCarrier"]:.1f} | |')
    floor = 4 * times['BM_OneBandPass/3'] + 2 * times['BM_OneBandPass/0'] + times['BM_NoiseCarrier']
    print(f"| a band's six passes and its noise: the floor | {floor:.1f} | |")


if __name__ == '__main__':
    main(sys.argv[1])
