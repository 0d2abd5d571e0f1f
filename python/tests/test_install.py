"""Both ways to install the package, each into a fresh place, used from
another folder by a fresh interpreter: `cmake --install` into a prefix's
site-packages, and pip from a copy of the source tree into a virtual
environment (offline, --no-build-isolation)."""
import os
import shutil
import subprocess
import sys

import numpy as np

import vocoder
from conftest import saw_chord, speech_like

BUILD = os.environ.get("VOCODER_BUILD_DIR", "")
SOURCE = os.environ.get("VOCODER_SOURCE_DIR", "")
PYTHON = "/usr/bin/python3"
VERSION = f"python{sys.version_info.major}.{sys.version_info.minor}"

# Run by the installed package: where it was imported from, and one
# vocode() and one simulate() on the signals saved beside the script.
USE = """
import sys, numpy, vocoder
c, m = numpy.load("c.npy"), numpy.load("m.npy")
numpy.save("out.npy", vocoder.vocode(c, m, 16000, bands=32, mix=0.7))
numpy.save("sim.npy", vocoder.simulate(m, 16000, bands=4, range=(100, 7000)))
print(vocoder.__file__)
"""


def clean_environment(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env.update(PYTHONNOUSERSITE="1", PYTHONDONTWRITEBYTECODE="1", **extra)
    return env


def run(command, cwd, env):
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=540)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def check_installed(python, where, env, tmp_path):
    """The package imported from `where` vocodes as the staged one does."""
    work = tmp_path / "use"
    work.mkdir()
    carrier = saw_chord(16000, 16000, 2)
    modulator = speech_like(16000, 16000, seed=4)
    np.save(work / "c.npy", carrier)
    np.save(work / "m.npy", modulator)
    (work / "use.py").write_text(USE)
    imported = run([python, "use.py"], work, env).strip()
    assert imported.startswith(str(where)), imported
    for name in ("__init__.pyi", "py.typed"):
        assert os.path.isfile(os.path.join(os.path.dirname(imported), name))
    expected = vocoder.vocode(carrier, modulator, 16000, bands=32, mix=0.7)
    assert np.load(work / "out.npy").tobytes() == expected.tobytes()
    simulated = vocoder.simulate(modulator, 16000, bands=4, range=(100, 7000))
    assert np.load(work / "sim.npy").tobytes() == simulated.tobytes()


def test_cmake_install_into_a_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    run(["cmake", "--install", BUILD, "--component", "python", "--prefix", str(prefix)],
        tmp_path, clean_environment())
    site = prefix / "lib" / VERSION / "site-packages"
    assert sorted(os.listdir(prefix)) == ["lib"]
    check_installed(PYTHON, site, clean_environment(PYTHONPATH=str(site)), tmp_path)


def test_pip_install_into_a_virtual_environment(tmp_path):
    # A copy of the tracked tree, without build folders, as a fresh clone.
    source = tmp_path / "source"
    shutil.copytree(SOURCE, source,
                    ignore=shutil.ignore_patterns("build*", ".git", "__pycache__", "*.pyc"))
    venv = tmp_path / "venv"
    env = clean_environment(PIP_NO_INDEX="1", PIP_NO_CACHE_DIR="1",
                            PIP_DISABLE_PIP_VERSION_CHECK="1")
    run([PYTHON, "-m", "venv", "--system-site-packages", str(venv)], tmp_path, env)
    run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "."], source, env)
    check_installed(str(venv / "bin" / "python"), venv, env, tmp_path)
    # The distribution's metadata: the module's version and the licence.
    metadata = run([str(venv / "bin" / "python"), "-c",
                    "from importlib.metadata import metadata; m = metadata('vocoder'); "
                    "print(m['Version'], m['License'])"], tmp_path, env).split()
    assert metadata == [vocoder.__version__, "ISC"]
