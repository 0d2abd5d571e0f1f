# shellcheck shell=bash
# Sourced by run_example.sh and test.sh: installs the Debian packages the
# build needs, when some are missing.
#
#   install_deps [extra-package ...]
#
# Checks every package with dpkg -s; only when one is missing does it run
# apt-get update (once) and apt-get install -y, and only as root.  Without
# dpkg (not a Debian system) it checks nothing and leaves the rest to cmake.

VOCODER_BUILD_PACKAGES=(build-essential cmake pkg-config libsndfile1-dev libgtest-dev groff-base
                        libbenchmark-dev)
# Loudness measurement (EBU R128) and sample-rate conversion for the run's
# sound controls.
VOCODER_BUILD_PACKAGES+=(libebur128-dev libsoxr-dev)
# vocoder-sim's SHA-256 of each input in its reports and batch summary:
# OpenSSL's libcrypto (Apache-2.0 from OpenSSL 3, fine to link with ISC).
VOCODER_BUILD_PACKAGES+=(libssl-dev)

package_installed()
{
    dpkg -s "$1" 2>/dev/null | grep -q '^Status: install ok installed$'
}

# The LV2 plugin's headers.
VOCODER_BUILD_PACKAGES+=(lv2-dev)
# The DISTRHO Plugin Framework's sources, from which the plugin's VST3, CLAP
# and JACK standalone builds are made (ISC, as this project).
VOCODER_BUILD_PACKAGES+=(dpf-source)
# The face of those builds, on the framework's Cairo widgets: X11 with the
# cursor and screen extensions it uses, and Cairo.
VOCODER_BUILD_PACKAGES+=(libx11-dev libxcursor-dev libxrandr-dev libcairo2-dev)
# The Python module, for Debian's interpreter: its headers, pybind11, NumPy.
VOCODER_BUILD_PACKAGES+=(python3-dev pybind11-dev python3-numpy)
# Only the tests need these: the plugin's hosts (lilv for our own, lv2apply,
# jalv in a JACK server on the dummy driver), the Turtle validator, valgrind,
# and a browser that opens the band drawing.
VOCODER_TEST_PACKAGES=(liblilv-dev lilv-utils jalv jackd2 sordi valgrind chromium)
# JACK's headers, for the test's own clients that play into the standalone
# and record it in a JACK server on the dummy driver.
VOCODER_TEST_PACKAGES+=(libjack-jackd2-dev)
# A private X server and xwininfo, to open and close the face in a test (in
# the standalone, and the LV2 bundle's in jalv.gtk3, which comes with jalv).
VOCODER_TEST_PACKAGES+=(xvfb x11-utils)
# The format check lists the tracked sources with git.
VOCODER_TEST_PACKAGES+=(git)
# Real writers of WAVE files into pipes and voices, for the pipe-input tests
# and the documentation's examples.
VOCODER_TEST_PACKAGES+=(sox espeak-ng)
# NumPy and SciPy: vocoder-sim's comparison with the same processing in SciPy.
VOCODER_TEST_PACKAGES+=(python3-scipy)
# The Python module's tests: pytest, both install ways (a virtual
# environment, setuptools for pip), soundfile and dask.distributed for the
# batch example.
VOCODER_TEST_PACKAGES+=(python3-pytest python3-venv python3-setuptools python3-wheel
                        python3-soundfile python3-distributed)
# Other readers of every output format: sox's MP3 reader and ffmpeg.
VOCODER_TEST_PACKAGES+=(libsox-fmt-mp3 ffmpeg)
# man itself, whose warnings the manual pages' tests check beside groff's.
VOCODER_TEST_PACKAGES+=(man-db)
# MIDI files written as a sequencer writes them, for the --midi tests and the
# documentation's example (the program reads MIDI files with its own reader).
VOCODER_TEST_PACKAGES+=(python3-midiutil)
# aubio, an independent pitch tracker (GPL: used by the tests only, never
# linked), against which the --follow-pitch carrier is measured on speech.
VOCODER_TEST_PACKAGES+=(aubio-tools python3-aubio)

install_deps()
{
    if ! command -v dpkg >/dev/null 2>&1; then
        echo "install_deps: no dpkg here; not checking packages"
        return 0
    fi
    local missing=()
    local package
    for package in "${VOCODER_BUILD_PACKAGES[@]}" "$@"; do
        package_installed "$package" || missing+=("$package")
    done
    if [[ ${#missing[@]} -eq 0 ]]; then
        echo "install_deps: all packages present"
        return 0
    fi
    if [[ $(id -u) -ne 0 ]]; then
        echo "install_deps: missing packages: ${missing[*]}"
        echo "install_deps: run this script as root, or: sudo apt-get install -y ${missing[*]}"
        return 1
    fi
    echo "install_deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y "${missing[@]}"
}
