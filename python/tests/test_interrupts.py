"""Ctrl-C during a long call: KeyboardInterrupt within a fraction of a
second, as from Python code, and nothing left behind (no scratch or
temporary file, a streaming state as it was).  Each call runs in a child
interpreter (interrupted_call.py), long by construction; SIGINT is sent
once the call has begun, and the bound is far below the call's own
length."""
import json
import os
import select
import signal
import subprocess
import sys
import threading
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
# Generous: the call checks for signals every 50 ms, between steps of a
# tenth of a second or less; its own length is tens of seconds.
BOUND = 5.0


class PipeReader(threading.Thread):
    """Reads the pipe at `path` slowly (about 3 MB/s) until its writer
    closes it.  With `full`, the pipe is filled first and read only from
    go(), so that the writer's first write waits for it without writing
    a byte."""

    def __init__(self, path, full):
        super().__init__(daemon=True)
        self.path = path
        self.going = threading.Event()
        self.filler = None
        if full:
            self.filler = os.open(path, os.O_RDWR | os.O_NONBLOCK)
            try:
                while os.write(self.filler, bytes(65536)):
                    pass
            except BlockingIOError:
                pass
        else:
            self.going.set()

    def run(self):
        with open(self.path, "rb", buffering=0) as pipe:
            self.going.wait()
            while pipe.read(65536):
                time.sleep(0.02)

    def go(self):
        self.going.set()
        if self.filler is not None:
            os.close(self.filler)
            self.filler = None

    def release(self):
        """Lets a reader go that still waits for a writer."""
        self.go()
        try:
            os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass


def wait_until_asleep(pid, seconds):
    """Whether the main thread of process `pid` went to sleep (state S,
    here: in a write to the full pipe) within `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open(f"/proc/{pid}/task/{pid}/stat") as stat:
            if stat.read().rsplit(")", 1)[1].split()[0] == "S":
                return True
        time.sleep(0.002)
    return False


# (the call, the exception that ends it, what the child finds after it:
#  the streaming state, the files left in the call's folder).  A handler
#  that calls the Vocoder it interrupts is refused (RuntimeError), rather
#  than waiting for the call it interrupts.  write_wave writes to a pipe
#  that is read slowly, and is signalled between its steps (the signal is
#  taken by another thread) or in a write that waits for a full pipe (the
#  write fails with EINTR).
CASES = [
    ("vocode", "KeyboardInterrupt", {}),
    ("streaming", "KeyboardInterrupt", {"state kept": True}),
    ("streaming, in a crossfade", "KeyboardInterrupt", {"state kept": True}),
    ("streaming, called by its handler", "RuntimeError", {}),
    ("simulate", "KeyboardInterrupt", {"files": []}),
    ("write_wave, between steps", "KeyboardInterrupt", {"files": ["pipe"]}),
    ("write_wave, in a write", "KeyboardInterrupt", {"files": ["pipe"]}),
]


@pytest.mark.parametrize("case, exception, after", CASES, ids=[c[0] for c in CASES])
def test_sigint_ends_a_long_call(tmp_path, case, exception, after):
    reader = None
    if case.startswith("write_wave"):
        os.mkfifo(tmp_path / "pipe")
        reader = PipeReader(tmp_path / "pipe", full=case.endswith("in a write"))
        reader.start()
    child = subprocess.Popen([sys.executable, os.path.join(HERE, "interrupted_call.py"), case,
                              str(tmp_path)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        ready, _, _ = select.select([child.stdout], [], [], 60)
        assert ready, "the call did not begin within 60 s"
        first = child.stdout.readline()
        if first != "begun\n":
            out, err = child.communicate(timeout=60)
            if first.strip() and json.loads(first).get("no memory"):
                pytest.skip("no memory for the arrays of zeros (an address-space limit?)")
            pytest.fail(f"the call did not begin: {first!r} {out!r} {err!r}")
        if reader is not None and not reader.going.is_set():
            assert wait_until_asleep(child.pid, 60), "write_wave did not wait for the full pipe"
        child.send_signal(signal.SIGINT)
        if reader is not None:
            reader.go()
        try:
            out, err = child.communicate(timeout=BOUND)
        except subprocess.TimeoutExpired:
            pytest.fail(f"{case}: no {exception} within {BOUND} s of SIGINT")
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
        if reader is not None:
            reader.release()
            reader.join(timeout=10)
    assert err == "" and child.returncode == 0, (child.returncode, out, err)
    outcome = json.loads(out)
    assert outcome["exception"] == exception
    assert outcome["returned"] is False
    for key, value in after.items():
        assert outcome[key] == value, key


FORKED_CALLS = r"""
import os, sys
import numpy as np
import vocoder
signal = (0.3 * np.sin(0.05 * np.arange(22050))).astype(np.float32)
expected = vocoder.simulate(signal, 22050)
pid = os.fork()
if pid == 0:
    # The parent's thread for stoppable calls is not in the child.
    same = np.array_equal(vocoder.simulate(signal, 22050), expected)
    os._exit(0 if same else 3)
_, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status))
"""


def test_a_forked_child_runs_the_calls_of_its_parent():
    # Without a thread of its own the child's call would wait for ever.
    done = subprocess.run([sys.executable, "-c", FORKED_CALLS], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["0"], (done.stdout, done.stderr)
