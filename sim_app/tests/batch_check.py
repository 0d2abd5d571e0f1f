#!/usr/bin/python3
"""vocoder-sim's batches read back by other code than the program's: a
manifest brought to one RMS level (every output within 0.1 dB of it, no
sample clipped), the refusal of a level at which rows would clip (nothing
written; the level it names fits and a tenth of a dB above does not), and
the batch summary as JSON and as CSV (Python's json and csv modules, the
inputs' SHA-256 by hashlib), beside the per-row reports.

    batch_check.py VOCODER_SIM

Exits 77 (skipped) without NumPy.
"""
import csv
import hashlib
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import wave

try:
    import numpy as np
except ImportError:
    print('batch_check: NumPy is missing (Debian python3-numpy); skipped')
    sys.exit(77)

SIM = sys.argv[1]
RATE = 16000
COLUMNS = ['row', 'input', 'output', 'input_sha256', 'duration_s', 'rms_dbfs', 'peak_dbfs',
           'clipped_samples', 'status', 'message']
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print('FAILED:', what)


def speech_like(frames, seed, amplitude):
    """Harmonic vowels and differenced-noise fricatives in turn, 0.1 s each."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / RATE
    vowel = sum(np.sin(2 * np.pi * 140 * h * t) / h for h in range(1, 30))
    noise = np.diff(rng.standard_normal(frames + 1)) * 0.3
    voiced = (np.arange(frames) // (RATE // 10)) % 2 == 0
    signal = np.where(voiced, vowel, noise)
    return amplitude * signal / np.max(np.abs(signal))


def write_wave(path, samples):
    with wave.open(path, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes((np.round(samples * 32767)).astype('<i2').tobytes())


def read_wave(path):
    with wave.open(path, 'rb') as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1
        data = np.frombuffer(w.readframes(w.getnframes()), '<i2')
    return data.astype(np.float64) / 32768.0


def dbfs(value):
    return 20 * math.log10(value)


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def run(folder, *words):
    r = subprocess.run([SIM, *map(str, words)], cwd=folder, capture_output=True, text=True,
                       timeout=120)
    return r.returncode, r.stdout, r.stderr


with tempfile.TemporaryDirectory() as folder:
    # Five sentences of other levels and lengths; an output whose name
    # needs quoting in CSV.
    inputs = []
    for i, (amplitude, frames) in enumerate([(0.05, 8000), (0.5, 12000), (0.2, 16000),
                                             (0.9, 9000), (0.01, 11000)]):
        name = f'in{i + 1}.wav'
        write_wave(os.path.join(folder, name), speech_like(frames, i, amplitude))
        inputs.append((name, frames))
    outputs = ['o1.wav', 'o "two", 2.wav', 'o3.wav', 'o4.wav', 'o5.wav']
    rows = ''.join(f'{name},"{out.replace(chr(34), chr(34) * 2)}"\n'
                   for (name, _), out in zip(inputs, outputs))
    with open(os.path.join(folder, 'm.csv'), 'w') as f:
        f.write('input,output\n' + rows)

    # Refused: a level at which rows would clip; nothing is written.
    before = sorted(os.listdir(folder))
    status, out, err = run(folder, '--manifest', 'm.csv', '--range', '100:7000', '--set-level',
                           -3, '--report', 's.csv')
    m = re.fullmatch(r'Error: At --set-level -3 dBFS, rows? (\d+(?:, \d+)*) would clip '
                     r'\(by up to (\d+\.\d) dB\); use --set-level (-\d+\.\d) or lower\.\n', err)
    check(status == 1 and out == '' and m is not None, f'the clip refusal: {status} {err!r}')
    check(sorted(os.listdir(folder)) == before, 'nothing is written when a level is refused')
    highest = float(m.group(3)) if m else -30.0
    status, out, err = run(folder, '--manifest', 'm.csv', '--range', '100:7000', '--set-level',
                           f'{highest + 0.1:.1f}')
    check(status == 1 and 'would clip' in err, f'a tenth above the level named: {err!r}')
    check(sorted(os.listdir(folder)) == before, 'nothing is written at a tenth above')

    # At the level named: every row at it, nothing clipped; the CSV summary.
    status, out, err = run(folder, '--manifest', 'm.csv', '--range', '100:7000', '--set-level',
                           f'{highest:.1f}', '--report', 's.csv')
    check(status == 0 and err == '', f'the run at one level: {status} {err!r}')
    check(out == 'Manifest "m.csv": 5 rows, 5 written, 0 failed.\n', f'its summary line {out!r}')
    with open(os.path.join(folder, 's.csv'), newline='') as f:
        text = f.read()
    check(text.endswith('\r\n'), 'CSV records end in CRLF')
    records = list(csv.reader(text.splitlines(keepends=True)))
    check(records[0] == COLUMNS, f'the CSV header {records[0]}')
    check(len(records) == 6, f'a record a row: {len(records)}')
    for number, (record, (name, frames), output) in enumerate(zip(records[1:], inputs, outputs)):
        row = dict(zip(COLUMNS, record))
        samples = read_wave(os.path.join(folder, output))
        rms = dbfs(math.sqrt(np.mean(samples ** 2)))
        check(row['row'] == str(number + 2), f'row number {row}')
        check(row['input'] == name and row['output'] == output, f'paths {row}')
        check(row['input_sha256'] == sha256(os.path.join(folder, name)), f'hash {row}')
        check(float(row['duration_s']) == frames / RATE, f'duration {row}')
        check(abs(rms - highest) < 0.1, f'{output}: RMS {rms} dBFS at --set-level {highest}')
        check(abs(float(row['rms_dbfs']) - rms) < 0.01, f'the summary RMS {row} vs {rms}')
        check(np.max(np.abs(samples)) < 32767 / 32768, f'{output} is not clipped')
        check(abs(float(row['peak_dbfs']) - dbfs(np.max(np.abs(samples)))) < 0.01,
              f'the summary peak {row}')
        check(row['clipped_samples'] == '0' and row['status'] == 'ok' and row['message'] == '',
              f'status {row}')

    # The JSON summary of a batch whose row fails, beside per-row reports
    # (a report column) that gain the row and the input's hash.
    with open(os.path.join(folder, 'm2.csv'), 'w') as f:
        f.write('input,output,report\nin1.wav,p1.wav,p1.json\nmissing.wav,p2.wav,\n'
                'in4.wav,p4.wav,p4.json\n')
    status, out, err = run(folder, '--manifest', 'm2.csv', '--range', '100:7000', '--ramp', 10,
                           '--report', 'S.JSON')
    check(status == 1, f'a batch with a failing row ends with 1: {err!r}')
    summary = json.load(open(os.path.join(folder, 'S.JSON')))
    check(summary['manifest'] == 'm2.csv' and summary['written'] == 2 and summary['failed'] == 1,
          f'the JSON summary: {summary}')
    got = summary['rows']
    check([r['row'] for r in got] == [2, 3, 4], f'rows in order: {got}')
    check([r['status'] for r in got] == ['ok', 'failed', 'ok'], f'statuses: {got}')
    check(got[1]['message'] == 'Could not read the input "missing.wav": No such file or '
          'directory.' and got[1]['input_sha256'] is None and got[1]['rms_dbfs'] is None,
          f'the failed row: {got[1]}')
    for r, name in ((got[0], 'in1.wav'), (got[2], 'in4.wav')):
        check(r['input_sha256'] == sha256(os.path.join(folder, name)), f'hash {r}')
        samples = read_wave(os.path.join(folder, r['output']))
        check(abs(r['rms_dbfs'] - dbfs(math.sqrt(np.mean(samples ** 2)))) < 0.01, f'rms {r}')
        # 0 is stored within one step of 16-bit PCM.
        check(max(abs(samples[0]), abs(samples[-1])) <= 1 / 32768,
              f'{r["output"]}: ramped to silence')
        report = json.load(open(os.path.join(folder, r['output'].replace('.wav', '.json'))))
        check(report['row'] == r['row'] and report['input_sha256'] == r['input_sha256'],
              f'the row report: {report.get("row")} {report.get("input_sha256")}')
        check(report['ramp'] == {'ms': 10, 'samples': 160, 'shape': report['ramp']['shape']},
              f'the ramp in the report: {report["ramp"]}')
    check(not os.path.exists(os.path.join(folder, 'p2.wav')), 'no output for the failed row')

    # The summary's path is checked as every output's.
    for words, message in [
        (['--report', 'm.csv'], 'Error: The report "m.csv" is an input or the output of this '
                                'run.\n'),
        (['--report', 'p1.json'], None),
        (['--report', 'none/s.csv'], 'Error: Could not write the report "none/s.csv" (No such '
                                     'file or directory).\n'),
        (['--report', 's.txt'], 'Error: With --manifest, --report takes the word beside (one '
                                'report beside each output), a summary FILE.json or FILE.csv, '
                                'or a report column.\n'),
    ]:
        manifest = 'm2.csv' if words[1] == 'p1.json' else 'm.csv'
        kept = open(os.path.join(folder, manifest), 'rb').read()
        status, out, err = run(folder, '--manifest', manifest, '--range', '100:7000', *words)
        expected = message or f'Error: The report "{words[1]}" is an input or the output of ' \
                              f'this run.\n'
        check(status == 1 and err == expected, f'{words}: {status} {err!r}')
        check(open(os.path.join(folder, manifest), 'rb').read() == kept, f'{words}: manifest')

if failures:
    print(f'batch_check: {len(failures)} checks failed')
    sys.exit(1)
print('batch_check: every check passed')
