"""One long call of the module, to be interrupted with SIGINT; run by
test_interrupts.py as

    interrupted_call.py CASE FOLDER

It prints "begun" once the call has released the GIL to do its work, and
when the call has ended a JSON line: the exception that ended it, whether
the call had returned, and what the case looks at afterwards.

The calls are long by construction: tens of seconds of work on one thread
even on a fast machine, on arrays of zeros that take no memory until they
are written (NumPy gets them from calloc).
"""
import json
import os
import signal
import sys
import threading

import numpy as np

import vocoder

# A process started with SIGINT ignored (a background job) would keep
# ignoring it: Python's own handler, which raises KeyboardInterrupt.
signal.signal(signal.SIGINT, signal.default_int_handler)

FRAMES = 1 << 26


BEGUN = threading.Event()


class Marked:
    """An array that tells when the call reads it."""

    def __init__(self, array):
        self.array = array

    def __array__(self, dtype=None, copy=None):
        BEGUN.set()
        return self.array


def tell_when_begun():
    BEGUN.wait()
    # Printing takes the GIL, which the call holds until it works.
    print("begun", flush=True)


def take_signals_here():
    """A thread that takes the process's signals: the main thread blocks
    them, so that no system call of the call is interrupted and only its
    checks between steps can see the signal."""
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    threading.Event().wait()


def interrupted(call):
    """The name of the exception that ended call() (KeyboardInterrupt, or
    what a handler raised), and whether it had returned (an exception
    raised only after the call)."""
    returned = False
    try:
        call()
        returned = True
        # A signal handled only now raises here, after the call.
        for _ in range(1000):
            pass
    except (KeyboardInterrupt, RuntimeError) as e:
        return {"exception": type(e).__name__, "returned": returned}
    return {"exception": None, "returned": returned}


def vocode(folder):
    carrier = np.zeros((FRAMES, 2), np.float32)
    modulator = np.zeros(FRAMES, np.float32)
    return interrupted(lambda: vocoder.vocode(Marked(carrier), modulator, 192000, bands=96,
                                              filters=8, threads=1))


def streaming(folder):
    rng = np.random.default_rng(3)
    before = rng.uniform(-0.5, 0.5, (3000, 2)).astype(np.float32), \
        rng.uniform(-0.5, 0.5, 3000).astype(np.float32)
    after = rng.uniform(-0.5, 0.5, (3000, 2)).astype(np.float32), \
        rng.uniform(-0.5, 0.5, 3000).astype(np.float32)

    def engine():
        return vocoder.Vocoder(192000, 2, bands=96, filters=8, threads=1)

    plain = engine()
    plain.process(*before)
    expected = plain.process(*after)
    stopped = engine()
    stopped.process(*before)
    outcome = interrupted(lambda: stopped.process(Marked(np.zeros((FRAMES, 2), np.float32)),
                                                  np.zeros(FRAMES, np.float32)))
    # The interrupted block left no trace: the next one continues from the
    # block before it.
    outcome["state kept"] = stopped.process(*after).tobytes() == expected.tobytes()
    return outcome


def streaming_in_a_crossfade(folder):
    rng = np.random.default_rng(4)
    before = rng.uniform(-0.5, 0.5, (3000, 2)).astype(np.float32), \
        rng.uniform(-0.5, 0.5, 3000).astype(np.float32)
    after = rng.uniform(-0.5, 0.5, (3000, 2)).astype(np.float32), \
        rng.uniform(-0.5, 0.5, 3000).astype(np.float32)

    def engine():
        # A new layout asked for after a block: the next blocks crossfade
        # to it, and the gain ramps.
        made = vocoder.Vocoder(192000, 2, bands=8, filters=8, threads=1)
        made.process(*before)
        made.set(bands=96, gain=6)
        return made

    expected = engine().process(*after)
    stopped = engine()
    outcome = interrupted(lambda: stopped.process(Marked(np.zeros((FRAMES, 2), np.float32)),
                                                  np.zeros(FRAMES, np.float32)))
    outcome["state kept"] = stopped.process(*after).tobytes() == expected.tobytes()
    return outcome


def streaming_called_by_its_handler(folder):
    engine = vocoder.Vocoder(192000, 2, bands=96, filters=8, threads=1)

    def handler(signum, frame):
        engine.process(np.zeros((10, 2), np.float32), np.zeros(10, np.float32))

    signal.signal(signal.SIGINT, handler)
    return interrupted(lambda: engine.process(Marked(np.zeros((FRAMES, 2), np.float32)),
                                              np.zeros(FRAMES, np.float32)))


def simulate(folder):
    # The passes' scratch files go to $TMPDIR.
    os.environ["TMPDIR"] = folder
    samples = np.zeros(FRAMES, np.float32)
    outcome = interrupted(lambda: vocoder.simulate(Marked(samples), 48000, bands=64, order=8,
                                                   envelope=(160, 8), carrier="sine", threads=1))
    outcome["files"] = sorted(os.listdir(folder))
    return outcome


def write_wave(folder):
    # test_interrupts.py reads the pipe, slowly: 64 MiB take some 20 s.
    samples = np.zeros((FRAMES // 4, 2), np.float32)
    outcome = interrupted(lambda: vocoder.write_wave(os.path.join(folder, "pipe"),
                                                     Marked(samples), 48000, bits=16))
    outcome["files"] = sorted(os.listdir(folder))
    return outcome


def write_wave_between_steps(folder):
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    threading.Thread(target=take_signals_here, daemon=True).start()
    return write_wave(folder)


CASES = {"vocode": vocode, "streaming": streaming,
         "streaming, in a crossfade": streaming_in_a_crossfade,
         "streaming, called by its handler": streaming_called_by_its_handler,
         "simulate": simulate,
         "write_wave, between steps": write_wave_between_steps,
         "write_wave, in a write": write_wave}

if __name__ == "__main__":
    threading.Thread(target=tell_when_begun, daemon=True).start()
    try:
        result = CASES[sys.argv[1]](sys.argv[2])
    except MemoryError:
        result = {"no memory": True}
    print(json.dumps(result), flush=True)
