"""The Dask example on a LocalCluster of three processes: every output
file is byte for byte the program's for the same carrier and modulator."""
import os
import subprocess

import numpy as np

from conftest import run_program, saw_chord, speech_like, write_wave_file

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "examples", "dask_folder.py")
RATE = 22050


def test_a_folder_through_a_local_cluster(program, tmp_path):
    carrier = np.round(saw_chord(RATE * 2, RATE, 2) * 32767).astype(np.int16)
    write_wave_file(tmp_path / "carrier.wav", carrier, RATE)
    voices = tmp_path / "voices"
    voices.mkdir()
    # Some shorter than the carrier, some longer.
    for k, seconds in enumerate((0.5, 1.0, 1.5, 2.5, 3.0, 0.1)):
        voice = speech_like(int(RATE * seconds), RATE, seed=20 + k)
        write_wave_file(voices / f"v{k}.wav", np.round(voice * 32767).astype(np.int16), RATE)

    done = subprocess.run(
        ["/usr/bin/python3", EXAMPLE, str(tmp_path / "carrier.wav"), str(voices),
         str(tmp_path / "out"), "--workers", "3", "--bands", "32"],
        capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout == f"6 files vocoded into {tmp_path / 'out'}\n"

    for name in sorted(os.listdir(voices)):
        run_program("-c", tmp_path / "carrier.wav", "-m", voices / name, "-o",
                    tmp_path / "expected.wav", "-b", 32)
        written = (tmp_path / "out" / name).read_bytes()
        assert written == (tmp_path / "expected.wav").read_bytes(), name
