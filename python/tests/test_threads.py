"""Many threads at once: results equal to serial ones, one shared Vocoder
taking turns, and the GIL released while the engine works."""
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import vocoder
from conftest import saw_chord, speech_like

RATE = 16000
SETTINGS = [dict(), dict(bands=48, filters=6), dict(shift=2.0, noise=0.5), dict(mix=0.5),
            dict(loudness=-20.0), dict(level=-3.0, threads=1), dict(bands=96, filters=8),
            dict(attack=0.002, release=1.0)]


def job(k):
    channels = 1 + k % 2
    carrier = saw_chord(RATE, RATE, channels)
    modulator = speech_like(RATE, RATE, seed=k)
    return vocoder.vocode(carrier, modulator, RATE, **SETTINGS[k % len(SETTINGS)])


def test_many_threads_equal_serial_results():
    serial = [job(k) for k in range(32)]
    with ThreadPoolExecutor(max_workers=16) as pool:
        parallel = list(pool.map(job, range(32)))
    for one, other in zip(serial, parallel):
        assert one.tobytes() == other.tobytes()


def test_a_shared_vocoder_takes_turns():
    # Every call gets the same block, so the k-th call to run gives the
    # k-th output of a serial run, whichever thread made it: as a multiset
    # the outputs equal the serial ones.  Calls that overlapped on the
    # engine's state would give other values.
    carrier = saw_chord(2000, RATE, 2)
    modulator = speech_like(2000, RATE, seed=3)
    reference = vocoder.Vocoder(RATE, 2, bands=64)
    serial = sorted(reference.process(carrier, modulator).tobytes() for _ in range(48))
    shared = vocoder.Vocoder(RATE, 2, bands=64)
    with ThreadPoolExecutor(max_workers=12) as pool:
        outputs = list(pool.map(lambda _: shared.process(carrier, modulator).tobytes(), range(48)))
    assert sorted(outputs) == serial


class Announcing:
    """An array-like that tells when vocode() has taken its samples."""

    def __init__(self, samples, event):
        self.samples, self.event = samples, event

    def __array__(self, dtype=None):
        self.event.set()
        return self.samples


def test_the_gil_is_released_while_vocoding():
    # The call takes its samples with the GIL held, then vocodes 20 s at
    # the largest settings on one thread.  Only with the GIL released can
    # this thread count while the other is still inside the call; with
    # it held, the count would start only after the call returned.
    taken = threading.Event()
    carrier = Announcing(saw_chord(RATE * 20, RATE), taken)
    modulator = speech_like(RATE * 20, RATE, seed=1)
    returned = []

    def call():
        vocoder.vocode(carrier, modulator, RATE, bands=96, filters=8, threads=1)
        returned.append(True)

    worker = threading.Thread(target=call)
    worker.start()
    taken.wait()
    counted = 0
    while not returned and counted < 1000:
        counted += 1
    worker.join()
    assert counted == 1000
