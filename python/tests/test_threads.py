"""Many threads at once: results equal to serial ones, one shared Vocoder
taking turns, and the GIL released while the engine works; the same for
simulate()."""
import sys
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


SIM_RATE = 22050
SIM_SETTINGS = [dict(), dict(bands=16, carrier="sine"), dict(causal=True, n_of_m=3),
                dict(loudness=-20.0), dict(level=-3.0, threads=1), dict(shift=2.0, seed=9),
                dict(edges=[100, 400, 1600, 6400], refilter=False), dict(bands=32, threads=3)]


def sim_job(k):
    samples = speech_like(SIM_RATE, SIM_RATE, seed=k)
    return vocoder.simulate(samples, SIM_RATE, **SIM_SETTINGS[k % len(SIM_SETTINGS)])


def test_many_threads_simulate_as_one():
    serial = [sim_job(k) for k in range(32)]
    with ThreadPoolExecutor(max_workers=16) as pool:
        parallel = list(pool.map(sim_job, range(32)))
    for one, other in zip(serial, parallel):
        assert one.tobytes() == other.tobytes()


def gil_is_released(call, samples):
    """Whether this thread runs while `call` works on another thread.

    The call takes `samples` with the GIL held (an array-like that tells
    when), then works for a while.  With the switch interval far longer
    than the test, a thread that holds the GIL is never made to hand it
    over: this thread can count to 1000 while the other is still inside
    the call only if the call released the GIL; otherwise it gets the GIL
    once the other thread has ended, and counts nothing."""
    taken = threading.Event()
    returned = []

    def run():
        call(Announcing(samples, taken))
        returned.append(True)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        worker = threading.Thread(target=run)
        worker.start()
        taken.wait()
        counted = 0
        while not returned and counted < 1000:
            counted += 1
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    return counted == 1000


def test_the_gil_check_sees_a_call_that_holds_it():
    # sum() over a range runs in C with the GIL held throughout.
    def holding(samples):
        np.asarray(samples)
        sum(range(10 ** 7))

    assert not gil_is_released(holding, np.zeros(10, np.float32))


def test_the_gil_is_released_while_vocoding():
    modulator = speech_like(RATE * 10, RATE, seed=1)
    assert gil_is_released(
        lambda carrier: vocoder.vocode(carrier, modulator, RATE, bands=96, filters=8, threads=1),
        saw_chord(RATE * 10, RATE))


def test_the_gil_is_released_while_simulating():
    assert gil_is_released(lambda samples: vocoder.simulate(samples, SIM_RATE, bands=32, threads=1),
                           speech_like(SIM_RATE * 10, SIM_RATE, seed=1))
