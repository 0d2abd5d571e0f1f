"""The ```sh and ```python blocks of docs/python.md, in order, in one fresh
folder: the shell blocks make the inputs (sox, espeak-ng), the Python
blocks run under this interpreter with the staged package; what the page
says the files equal, they equal."""
import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import run_program, run_sim_program

SOURCE = os.environ.get("VOCODER_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PAGE = os.path.join(SOURCE, "docs", "python.md")


def blocks():
    text = open(PAGE, encoding="utf-8").read()
    return re.findall(r"^```(sh|python)\n(.*?)^```$", text, re.M | re.S)


def test_the_pages_examples_run(tmp_path):
    for tool in ("sox", "espeak-ng"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} makes the examples' inputs")
    pytest.importorskip("soundfile")
    found = blocks()
    assert [kind for kind, _ in found] == ["sh", "python", "python", "python"]
    for kind, code in found:
        command = ["bash", "-euo", "pipefail", "-c", code] if kind == "sh" else \
            [sys.executable, "-c", code]
        done = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, code + done.stdout + done.stderr
    assert (tmp_path / "out.wav").stat().st_size > 44
    # The FLAC file is the program's for the same words.
    run_program("-c", tmp_path / "carrier.wav", "-m", tmp_path / "speech.wav", "-b", 32, "-s", 2,
                "--mix", 0.9, "-o", tmp_path / "program.flac", "--bits", 24)
    assert (tmp_path / "out.flac").read_bytes() == (tmp_path / "program.flac").read_bytes()
    status, err = run_sim_program("-i", tmp_path / "speech.wav", "-o", tmp_path / "program.wav")
    assert status == 0, err
    assert (tmp_path / "eight.wav").read_bytes() == (tmp_path / "program.wav").read_bytes()
