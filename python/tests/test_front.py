"""The package meets a caller as the programs do: real signatures whose
defaults are the ones the calls use, a wrong keyword named with the one
probably meant, a whole float as a sample rate, a signal laid out
(channels, frames) refused with the transpose to pass, and vocode()'s
modulator_channel as the program's --modulator-channel."""
import ast
import inspect
import os

import numpy as np
import pytest

import vocoder
from conftest import run_program, saw_chord, speech_like, write_wave_file, read_wave

RATE = 16000
CARRIER = saw_chord(RATE // 4, RATE)
MODULATOR = speech_like(RATE // 4, RATE, seed=3)
SIM_RATE = 22050  # above twice simulate()'s highest default edge
SPEECH = speech_like(SIM_RATE // 4, SIM_RATE, seed=3)


def explicit_defaults(function, skip=()):
    """The signature's keyword defaults as keywords."""
    return {name: p.default for name, p in inspect.signature(function).parameters.items()
            if p.default is not p.empty and name not in skip}


def test_the_signatures_defaults_are_the_calls():
    # A default in the signature that is not the one the extension applies
    # would show one value and use another.
    plain = vocoder.vocode(CARRIER, MODULATOR, RATE)
    given = vocoder.vocode(CARRIER, MODULATOR, RATE, **explicit_defaults(vocoder.vocode))
    assert given.tobytes() == plain.tobytes()
    plain = vocoder.simulate(SPEECH, SIM_RATE, threads=1)
    given = vocoder.simulate(SPEECH, SIM_RATE,
                             **dict(explicit_defaults(vocoder.simulate), threads=1))
    assert given.tobytes() == plain.tobytes()
    keywords = explicit_defaults(vocoder.Vocoder.__init__)
    assert keywords.pop("channels") == 1
    one, two = vocoder.Vocoder(RATE), vocoder.Vocoder(RATE, 1, **keywords)
    assert one.process(CARRIER, MODULATOR).tobytes() == two.process(CARRIER, MODULATOR).tobytes()


@pytest.mark.parametrize("function, shown", [
    (vocoder.vocode, "(carrier, modulator, sample_rate, *, bands=24, filters=4, reaction=0.03, "
                     "shift=1.0,"),
    (vocoder.Vocoder, "(sample_rate, channels=1, *, bands=24,"),
    (vocoder.Vocoder.process, "(self, carrier_block, modulator_block)"),
    (vocoder.write_wave, "(path, samples, sample_rate, bits=16)"),
    (vocoder.simulate, "(input, sample_rate, *, bands=None, range=None,"),
])
def test_signatures_are_real(function, shown):
    assert str(inspect.signature(function)).startswith(shown)


def stub_function(function_name, class_name=None):
    """The stubs' definition of a function (of a class)."""
    stubs = os.path.join(os.path.dirname(vocoder.__file__), "__init__.pyi")
    with open(stubs, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    body = tree.body
    if class_name:
        body = next(n for n in body if isinstance(n, ast.ClassDef) and n.name == class_name).body
    return next(n for n in body if isinstance(n, ast.FunctionDef) and n.name == function_name)


def stub_defaults(function_name, class_name=None):
    """The keyword defaults the package's stubs give a function."""
    arguments = stub_function(function_name, class_name).args
    return {a.arg: ast.literal_eval(d) for a, d in zip(arguments.kwonlyargs, arguments.kw_defaults)
            if d is not None}


def stub_parameters(function_name, class_name=None):
    """The stubs' parameters as the extension lists them: (name, default
    or None), "*" before the keyword-only ones; self left out."""
    arguments = stub_function(function_name, class_name).args
    positional = [a.arg for a in arguments.args if a.arg != "self"]
    defaults = [None] * (len(positional) - len(arguments.defaults)) + list(arguments.defaults)
    listed = [(name, default) for name, default in zip(positional, defaults)]
    listed.append(("*", None))
    listed += list(zip([a.arg for a in arguments.kwonlyargs], arguments.kw_defaults))
    return [(name, None if default is None else ast.literal_eval(default))
            for name, default in listed]


@pytest.mark.parametrize("listed, function_name, class_name", [
    ("vocode", "vocode", None),
    ("Vocoder", "__init__", "Vocoder"),
    ("simulate", "simulate", None),
])
def test_the_stubs_are_the_listed_parameters(listed, function_name, class_name):
    # The stubs are written by hand: a keyword a row adds, renames or
    # gives another default must be written there too.
    expected = [(name, None if text is None else ast.literal_eval(text))
                for name, text in vocoder._vocoder._PARAMETERS[listed]]
    shown = stub_parameters(function_name, class_name)
    assert [name for name, _ in shown] == [name for name, _ in expected]
    for (name, stub), (_, value) in zip(shown, expected):
        assert type(stub) is type(value) and stub == value, name


def doc_defaults(function):
    """The keyword defaults the first line of a docstring shows."""
    first = function.__doc__.splitlines()[0]
    words = first[first.index("(") + 1:-1].split(",")
    return dict((k.strip(), ast.literal_eval(v)) for k, v in
                (word.split("=") for word in words if "=" in word))


# Every place the package writes the engine's defaults again in Python, each
# checked against the extension's record of them.
@pytest.mark.parametrize("place, defaults", [
    ("vocode's signature", lambda: explicit_defaults(vocoder.vocode)),
    ("Vocoder's signature", lambda: explicit_defaults(vocoder.Vocoder.__init__)),
    ("vocode's stub", lambda: stub_defaults("vocode")),
    ("Vocoder's stub", lambda: stub_defaults("__init__", "Vocoder")),
    ("vocode's docstring", lambda: doc_defaults(vocoder.vocode)),
    ("Vocoder's docstring", lambda: doc_defaults(vocoder.Vocoder)),
])
def test_engine_defaults_are_the_records(place, defaults):
    record = vocoder._vocoder._ENGINE_DEFAULTS
    assert sorted(record) == ["bands", "filters", "reaction", "shift"]
    shown = defaults()
    for name, value in record.items():
        assert type(shown[name]) is type(value) and shown[name] == value, (place, name)


def vocode_call(**keywords):
    vocoder.vocode(CARRIER, MODULATOR, **keywords)


def simulate_call(**keywords):
    vocoder.simulate(MODULATOR, **keywords)


def vocoder_call(**keywords):
    vocoder.Vocoder(**keywords)


def process_call(**keywords):
    vocoder.Vocoder(RATE).process(CARRIER, **keywords)


HINT = "got an unexpected keyword argument"
# (call, keywords, message)
KEYWORDS = [
    # The names other libraries give the rate.
    (vocode_call, dict(sr=RATE), f"vocode() {HINT} 'sr'; did you mean sample_rate?"),
    (vocode_call, dict(fs=RATE), f"vocode() {HINT} 'fs'; did you mean sample_rate?"),
    (vocode_call, dict(samplerate=RATE),
     f"vocode() {HINT} 'samplerate'; did you mean sample_rate?"),
    (simulate_call, dict(SR=RATE), f"simulate() {HINT} 'SR'; did you mean sample_rate?"),
    (vocoder_call, dict(fs=RATE), f"Vocoder() {HINT} 'fs'; did you mean sample_rate?"),
    # The programs' edit-distance rule, case aside.
    (vocode_call, dict(sample_rate=RATE, atack=0.1),
     f"vocode() {HINT} 'atack'; did you mean attack?"),
    (vocode_call, dict(sample_rate=RATE, Bands=8), f"vocode() {HINT} 'Bands'; did you mean bands?"),
    (vocode_call, dict(sample_rate=RATE, modulator_chanel=1),
     f"vocode() {HINT} 'modulator_chanel'; did you mean modulator_channel?"),
    (simulate_call, dict(sample_rate=RATE, chanel=1),
     f"simulate() {HINT} 'chanel'; did you mean channel?"),
    (simulate_call, dict(sample_rate=RATE, synth_rang=(100, 200)),
     f"simulate() {HINT} 'synth_rang'; did you mean synth_range?"),
    (process_call, dict(modulator=MODULATOR),
     f"Vocoder.process() {HINT} 'modulator'; did you mean modulator_block?"),
    (vocoder_call, dict(sample_rate=RATE, shfit=2), f"Vocoder() {HINT} 'shfit'; did you mean shift?"),
    # A keyword of another function, an alias whose keyword the function
    # lacks, nothing close: no hint.
    (vocoder_call, dict(sample_rate=RATE, mix=0.5), f"Vocoder() {HINT} 'mix'"),
    (vocoder_call, dict(sample_rate=RATE, workers=2), f"Vocoder() {HINT} 'workers'; "
                                                      "did you mean threads?"),
    (vocode_call, dict(sample_rate=RATE, colour=1), f"vocode() {HINT} 'colour'"),
    (vocode_call, dict(sample_rate=RATE, self=1), f"vocode() {HINT} 'self'"),
    # What Python's own binding says, with the function's name.
    (vocode_call, dict(), "vocode() missing a required argument: 'sample_rate'"),
    (vocode_call, dict(sample_rate=RATE, carrier=CARRIER),
     "vocode() multiple values for argument 'carrier'"),
]


@pytest.mark.parametrize("call, keywords, message", KEYWORDS,
                         ids=[" ".join(k) or "none" for _, k, _ in KEYWORDS])
def test_a_wrong_keyword_names_the_one_meant(call, keywords, message):
    with pytest.raises(TypeError) as caught:
        call(**keywords)
    assert str(caught.value) == message


def test_too_many_positional_arguments():
    with pytest.raises(TypeError) as caught:
        vocoder.vocode(CARRIER, MODULATOR, RATE, 24)
    assert str(caught.value) == "vocode() too many positional arguments"


@pytest.mark.parametrize("rate", [16000.0, np.float64(16000), np.float32(16000)])
def test_a_whole_float_sample_rate_is_the_integer(rate):
    expected = vocoder.vocode(CARRIER, MODULATOR, RATE)
    assert vocoder.vocode(CARRIER, MODULATOR, rate).tobytes() == expected.tobytes()
    assert vocoder.Vocoder(rate).sample_rate == RATE
    assert vocoder.simulate(SPEECH, rate * 2, threads=1).tobytes() == \
        vocoder.simulate(SPEECH, 2 * RATE, threads=1).tobytes()


@pytest.mark.parametrize("rate, error, message", [
    (16000.5, TypeError, "sample_rate must be an integer, not float"),
    (float("inf"), TypeError, "sample_rate must be an integer, not float"),
    (float("nan"), TypeError, "sample_rate must be an integer, not float"),
    (1j, TypeError, "sample_rate must be an integer, not complex"),
    (7999.0, ValueError, "The sample rate of 7999 Hz is not supported.\n"
                         "The allowed range is between 8000 and 192000 Hz (inclusive)."),
    (1e30, ValueError, "The sample rate of 1000000000000000019884624838656 Hz is not supported.\n"
                       "The allowed range is between 8000 and 192000 Hz (inclusive)."),
])
def test_a_float_sample_rate_that_is_not_a_rate(rate, error, message):
    with pytest.raises(error) as caught:
        vocoder.vocode(CARRIER, MODULATOR, rate)
    assert str(caught.value) == message


@pytest.mark.parametrize("call, name", [
    (lambda a: vocoder.vocode(a, MODULATOR, RATE), "carrier"),
    (lambda a: vocoder.vocode(CARRIER, a, RATE), "modulator"),
    (lambda a: vocoder.Vocoder(RATE, 2).process(a, MODULATOR), "carrier_block"),
    (lambda a: vocoder.simulate(a, RATE), "input"),
])
@pytest.mark.parametrize("rows", [1, 2])
def test_channels_first_is_refused_with_the_transpose(call, name, rows):
    signal = np.zeros((rows, 4000), np.float32)
    with pytest.raises(ValueError) as caught:
        call(signal)
    assert str(caught.value) == (f"{name} is of shape ({rows}, 4000): arrays are laid out "
                                 f"(frames, channels); pass its transpose, {name}.T")


def test_short_signals_of_two_rows_stay_frames():
    # Two frames of two channels, or one of one, are no transposed signal.
    two = np.full((2, 2), 0.25, np.float32)
    assert vocoder.vocode(two, np.zeros(2, np.float32), RATE).shape == (2, 2)
    assert vocoder.vocode(np.zeros((1, 1)), np.zeros((1, 1)), RATE).shape == (1, 1)


STEREO = np.stack([MODULATOR, speech_like(RATE // 4, RATE, seed=9)], axis=1)


@pytest.mark.parametrize("choice, words", [(1, ["--modulator-channel", "1"]),
                                           (2, ["--modulator-channel", "2"]),
                                           ("mix", ["--modulator-channel", "mix"])])
def test_modulator_channel_is_the_programs(tmp_path, choice, words):
    c = write_wave_file(tmp_path / "c.wav", CARRIER, RATE)
    m = write_wave_file(tmp_path / "m.wav", STEREO, RATE)
    run_program("-c", c, "-m", m, "-o", tmp_path / "o.wav", "--bits", "32", *words)
    expected, _ = read_wave(tmp_path / "o.wav")
    got = vocoder.vocode(CARRIER, STEREO, RATE, modulator_channel=choice)
    assert got.tobytes() == expected.tobytes()


@pytest.mark.parametrize("modulator, choice, error, message", [
    (STEREO, 3, ValueError, "The modulator has 2 channels; there is no channel 3."),
    (MODULATOR, 2, ValueError, "The modulator has 1 channel; there is no channel 2."),
    (STEREO, 0, ValueError,
     "Bad value 0 for modulator_channel.\nThe value is a channel number from 1 to 65535, or mix."),
    (STEREO, "left", ValueError, 'Bad value "left" for modulator_channel.\n'
                                 "The value is a channel number from 1 to 65535, or mix."),
    (STEREO, 1.0, TypeError, "modulator_channel must be an integer or 'mix', not float"),
    (STEREO, None, ValueError, "The modulator has 2 channels.\nThe maximum allowed number of "
                               "channels is 1.\nThis restriction may be lifted in a future version."),
])
def test_modulator_channel_refusals(modulator, choice, error, message):
    with pytest.raises(error) as caught:
        vocoder.vocode(CARRIER, modulator, RATE, modulator_channel=choice)
    assert str(caught.value) == message


def test_a_channel_written_as_text_is_read_as_the_program_reads_it():
    # A str is the option's word: "2" is channel 2, as --modulator-channel 2.
    assert vocoder.vocode(CARRIER, STEREO, RATE, modulator_channel="2").tobytes() == \
        vocoder.vocode(CARRIER, STEREO, RATE, modulator_channel=2).tobytes()
    stereo = np.stack([SPEECH, SPEECH[::-1].copy()], axis=1)
    assert vocoder.simulate(stereo, SIM_RATE, channel="2", threads=1).tobytes() == \
        vocoder.simulate(stereo, SIM_RATE, channel=2, threads=1).tobytes()


CHANNEL_LINE = "The value is a channel number from 1 to 65535, or mix."
SYNTH_LINE = ("The value is saw:F[,F...], pulse:F[,F...]:WIDTH or noise[:SEED], with up to 16 "
              "frequencies F from 20 to 20000 (Hz) or note names (C4, Eb3, f#2; octave -1 to 9), "
              "each as it is or as F*N@C (N copies, 2 to 8, over C cents, 0 to 100), WIDTH from "
              "0.05 to 0.95 and SEED from 0 to 4294967295.")


# A NUL would end the text the readers see: "mix\0..." is not mix.
@pytest.mark.parametrize("call, message", [
    (lambda: vocoder.vocode(CARRIER, STEREO, RATE, modulator_channel="mix\0x"),
     "Bad value 'mix\\x00x' for modulator_channel.\n" + CHANNEL_LINE),
    (lambda: vocoder.vocode(None, MODULATOR, RATE, synth="noise\0"),
     "Bad value 'noise\\x00' for synth.\n" + SYNTH_LINE),
    (lambda: vocoder.simulate(SPEECH, SIM_RATE, channel="1\0"),
     "Bad value '1\\x00' for channel.\n"
     "The accepted values are a channel number from 1 to 65535 and mix."),
    (lambda: vocoder.simulate(SPEECH, SIM_RATE, spacing="log\0"),
     "Bad value 'log\\x00' for spacing.\nThe accepted values are greenwood, log and linear."),
])
def test_a_nul_in_a_word_is_refused(call, message):
    with pytest.raises(ValueError) as caught:
        call()
    assert str(caught.value) == message


def test_a_mono_modulators_channel_changes_nothing():
    plain = vocoder.vocode(CARRIER, MODULATOR, RATE).tobytes()
    for choice in (1, "mix"):
        assert vocoder.vocode(CARRIER, MODULATOR, RATE, modulator_channel=choice).tobytes() == plain


def test_a_nan_in_the_unused_channel_is_refused_as_the_program_does():
    modulator = STEREO.copy()
    modulator[100, 1] = np.nan
    with pytest.raises(ValueError, match="modulator contains samples that are not finite"):
        vocoder.vocode(CARRIER, modulator, RATE, modulator_channel=1)


def program_float_output(tmp_path, words, carrier=CARRIER, rate=RATE):
    """The program's --bits 32 samples for `words` with the carrier file
    (none when carrier is None)."""
    carrier_words = [] if carrier is None else ["-c", write_wave_file(tmp_path / "c.wav", carrier,
                                                                      rate)]
    run_program(*carrier_words, "-o", tmp_path / "o.wav", "--bits", "32", *words)
    return read_wave(tmp_path / "o.wav")[0]


@pytest.mark.parametrize("modulator_rate, frames", [
    (22050, 22050 // 4),  # shorter than the carrier once converted
    (8000, 8000 // 2),    # longer
    (11025, 3),           # a few frames
    (RATE, RATE // 4),    # equal rates: nothing converted
])
def test_resample_is_the_programs(tmp_path, modulator_rate, frames):
    modulator = speech_like(frames, modulator_rate, seed=6)
    m = write_wave_file(tmp_path / "m.wav", modulator, modulator_rate)
    expected = program_float_output(tmp_path, ["-m", m, "--resample"])
    got = vocoder.vocode(CARRIER, modulator, RATE, resample=modulator_rate)
    assert got.tobytes() == expected.tobytes()


def test_resample_takes_the_channel_first(tmp_path):
    m = write_wave_file(tmp_path / "m.wav", STEREO, 22050)
    expected = program_float_output(tmp_path, ["-m", m, "--resample", "--modulator-channel", "mix"])
    got = vocoder.vocode(CARRIER, STEREO, RATE, resample=22050.0, modulator_channel="mix")
    assert got.tobytes() == expected.tobytes()


@pytest.mark.parametrize("what", ["saw:110,165.5", "pulse:220:0.3", "noise", "noise:7"])
def test_synth_is_the_programs(tmp_path, what):
    m = write_wave_file(tmp_path / "m.wav", MODULATOR, RATE)
    expected = program_float_output(tmp_path, ["-m", m, "--synth", what], carrier=None)
    got = vocoder.vocode(None, MODULATOR, RATE, synth=what)
    assert got.tobytes() == expected.tobytes()


def test_synth_takes_note_names_and_ensembles(tmp_path):
    # A3 is 220 Hz exactly (440 / 2); an ensemble as the program makes it.
    same = vocoder.vocode(None, MODULATOR, RATE, synth="saw:220")
    assert vocoder.vocode(None, MODULATOR, RATE, synth="saw:A3").tobytes() == same.tobytes()
    m = write_wave_file(tmp_path / "m.wav", MODULATOR, RATE)
    what = "pulse:C3*3@20,Eb3:0.4"
    expected = program_float_output(tmp_path, ["-m", m, "--synth", what], carrier=None)
    got = vocoder.vocode(None, MODULATOR, RATE, synth=what)
    assert got.tobytes() == expected.tobytes()


def midi_song(path):
    """A type 1 file of two tracks after the tempo track, as midiutil
    writes one: a chord on channel 1, a bent note on channel 10."""
    midiutil = pytest.importorskip("midiutil")
    song = midiutil.MIDIFile(2)
    song.addTempo(0, 0, 90)
    for key in (48, 55, 60):
        song.addNote(0, 0, key, 0, 0.3, 100)
    song.addNote(1, 9, 67, 0.1, 0.2, 80)
    song.addPitchWheelEvent(1, 9, 0.15, 3000)
    with open(path, "wb") as f:
        song.writeFile(f)
    return str(path)


@pytest.mark.parametrize("words, keywords", [
    ([], {}),
    (["--midi-track", "3", "--voice", "pulse:0.2"], dict(midi_track=3, voice="pulse:0.2")),
    (["--midi-channel", "1", "--voice", "noise"], dict(midi_channel=1, voice="noise")),
])
def test_midi_is_the_programs(tmp_path, words, keywords):
    song = midi_song(tmp_path / "song.mid")
    m = write_wave_file(tmp_path / "m.wav", MODULATOR, RATE)
    expected = program_float_output(tmp_path, ["-m", m, "--midi", song] + words, carrier=None)
    for path in (song, song.encode(), tmp_path / "song.mid"):
        got = vocoder.vocode(None, MODULATOR, RATE, midi=path, **keywords)
        assert got.tobytes() == expected.tobytes()


def test_midi_refusals(tmp_path):
    song = midi_song(tmp_path / "song.mid")
    (tmp_path / "cut.mid").write_bytes(open(song, "rb").read()[:30])
    cut = str(tmp_path / "cut.mid")
    cases = [
        (dict(midi=cut), ValueError, f'Could not read the MIDI file "{cut}": it ends inside '
                                     "track 1."),
        (dict(midi=3), TypeError, "midi must be a str, bytes or os.PathLike, not int"),
        (dict(midi=song, midi_track=0), ValueError,
         'Bad value 0 for midi_track.\nThe allowed range is between 1 and 65535 (inclusive).'),
        (dict(midi=song, midi_channel=17), ValueError,
         'Bad value 17 for midi_channel.\nThe allowed range is between 1 and 16 (inclusive).'),
        (dict(midi=song, voice="sine"), ValueError,
         'Bad value "sine" for voice.\nThe value is saw, pulse:WIDTH (WIDTH from 0.05 to 0.95) '
         "or noise."),
        (dict(midi=song, voice=1), TypeError, "voice must be a str, not int"),
        (dict(voice="saw"), ValueError, "voice shapes the notes of midi; use it with midi."),
        (dict(midi_track=2), ValueError,
         "midi_track and midi_channel choose what the midi file plays; use them with midi."),
        (dict(midi=song, synth="noise"), ValueError, "Use either synth or midi, not both."),
        (dict(midi=song, resample=8000), ValueError,
         "Use either resample or midi, not both: midi makes the carrier at the modulator's rate."),
    ]
    for keywords, error, message in cases:
        with pytest.raises(error) as caught:
            vocoder.vocode(None, MODULATOR, RATE, **keywords)
        assert str(caught.value) == message, keywords
    with pytest.raises(ValueError) as caught:
        vocoder.vocode(CARRIER, MODULATOR, RATE, midi=song)
    assert str(caught.value) == "Use either a carrier or midi, not both (carrier=None with midi)."


def voiced(frames, rate, seed=0):
    """A voice of harmonics on a pitch that rises and falls, with a pause
    and a stretch of noise: what the pitch follower tracks and leaves."""
    t = np.arange(frames) / rate
    f0 = 140 + 60 * np.sin(2 * np.pi * 1.5 * t + seed)
    phase = 2 * np.pi * np.cumsum(f0) / rate
    voice = sum(np.sin(k * phase) / k for k in range(1, 8)) * (np.abs(t - 0.25) > 0.04)
    noise = np.random.default_rng(seed).standard_normal(frames) * (np.abs(t - 0.4) < 0.03)
    return (0.3 * voice + 0.1 * noise).astype(np.float32)


VOICE = voiced(RATE // 2, RATE)


@pytest.mark.parametrize("words, keywords", [
    ([], {}),
    (["--chord", "0,4,7"], dict(chord="0,4,7")),
    (["--chord", "-12,+7"], dict(chord=[-12, 7])),
    (["--chord", "0,0,24"], dict(chord=np.array([0, 0, 24]))),
    (["--scale", "F#:minor"], dict(scale="F#:minor")),
    (["--glide", "0.15", "--chord", "0,3"], dict(glide=0.15, chord=(0, 3))),
    (["--glide", "0", "--scale", "Bb:pentatonic-major"],
     dict(glide=0, scale="Bb:pentatonic-major")),
])
def test_follow_pitch_is_the_programs(tmp_path, words, keywords):
    m = write_wave_file(tmp_path / "m.wav", VOICE, RATE)
    expected = program_float_output(tmp_path, ["-m", m, "--follow-pitch"] + words, carrier=None)
    got = vocoder.vocode(None, VOICE, RATE, follow_pitch=True, **keywords)
    assert got.tobytes() == expected.tobytes()


def test_follow_pitch_follows_the_chosen_channel(tmp_path):
    two = np.stack([VOICE, voiced(RATE // 2, RATE, seed=2)], axis=1)
    m = write_wave_file(tmp_path / "m.wav", two, RATE)
    for word, channel in (("2", 2), ("mix", "mix")):
        expected = program_float_output(
            tmp_path, ["-m", m, "--follow-pitch", "--modulator-channel", word], carrier=None)
        got = vocoder.vocode(None, two, RATE, follow_pitch=True, modulator_channel=channel)
        assert got.tobytes() == expected.tobytes(), word


@pytest.mark.parametrize("keywords, error, message", [
    (dict(chord="0,4"), ValueError,
     "chord shapes the follow_pitch carrier; use it with follow_pitch."),
    (dict(scale="C:major"), ValueError,
     "scale shapes the follow_pitch carrier; use it with follow_pitch."),
    (dict(glide=0.1), ValueError,
     "glide shapes the follow_pitch carrier; use it with follow_pitch."),
    (dict(follow_pitch=True, synth="noise"), ValueError,
     "Use either synth or follow_pitch, not both."),
    (dict(follow_pitch=True, resample=8000), ValueError,
     "Use either resample or follow_pitch, not both: follow_pitch makes the carrier at the "
     "modulator's rate."),
    (dict(follow_pitch=1), TypeError, "follow_pitch must be True or False, not int"),
    (dict(follow_pitch=True, chord=[0, 25]), ValueError,
     "Bad value [0, 25] for chord.\nThe value is 1 to 8 offsets in semitones, whole numbers "
     "from -24 to 24, separated by commas (0,4,7)."),
    (dict(follow_pitch=True, chord=[0, -2 ** 64]), ValueError,
     f"Bad value [0, {-2 ** 64}] for chord.\nThe value is 1 to 8 offsets in semitones, whole "
     "numbers from -24 to 24, separated by commas (0,4,7)."),
    (dict(follow_pitch=True, chord=list(range(9))), ValueError,
     "Bad value [0, 1, 2, 3, 4, 5, 6, 7, 8] for chord.\nThe value is 1 to 8 offsets in "
     "semitones, whole numbers from -24 to 24, separated by commas (0,4,7)."),
    (dict(follow_pitch=True, chord=[]), ValueError,
     "Bad value [] for chord.\nThe value is 1 to 8 offsets in semitones, whole numbers from "
     "-24 to 24, separated by commas (0,4,7)."),
    (dict(follow_pitch=True, chord="0,,4"), ValueError,
     'Bad value "0,,4" for chord.\nThe value is 1 to 8 offsets in semitones, whole numbers '
     "from -24 to 24, separated by commas (0,4,7)."),
    (dict(follow_pitch=True, chord=[0, 4.0]), TypeError,
     "chord must be a str or a sequence of integers, not one holding float"),
    (dict(follow_pitch=True, chord=7), TypeError,
     "chord must be a str or a sequence of integers, not int"),
    (dict(follow_pitch=True, scale="H:major"), ValueError,
     'Bad value "H:major" for scale.\nThe value is KEY:MODE: KEY a note letter from A to G with '
     "an optional # or b (C, F#, Bb), MODE one of major, minor, harmonic-minor, dorian, "
     "phrygian, lydian, mixolydian, locrian, pentatonic-major, pentatonic-minor, chromatic."),
    (dict(follow_pitch=True, scale=("C", "major")), TypeError,
     "scale must be a str, not tuple"),
    (dict(follow_pitch=True, glide=1.5), ValueError,
     "Bad value 1.5 for glide.\nThe allowed range is between 0 and 1 (inclusive)."),
    (dict(follow_pitch=True, glide="0.1"), TypeError, "glide must be a number, not str"),
])
def test_follow_pitch_refusals(keywords, error, message):
    with pytest.raises(error) as caught:
        vocoder.vocode(None, VOICE, RATE, **keywords)
    assert str(caught.value) == message


def test_follow_pitch_against_the_other_carriers(tmp_path):
    with pytest.raises(ValueError) as caught:
        vocoder.vocode(CARRIER, VOICE, RATE, follow_pitch=True)
    assert str(caught.value) == ("Use either a carrier or follow_pitch, not both (carrier=None "
                                 "with follow_pitch).")
    song = midi_song(tmp_path / "song.mid")
    with pytest.raises(ValueError) as caught:
        vocoder.vocode(None, VOICE, RATE, follow_pitch=True, midi=song)
    assert str(caught.value) == "Use either midi or follow_pitch, not both."


@pytest.mark.parametrize("carrier_frames, modulator_frames, channels, words, keywords", [
    (RATE // 10, RATE // 2, 1, [], {}),
    (RATE // 10, RATE // 2, 2, [], {}),
    # A carrier shorter than two fades: the fade is half of it.
    (100, RATE // 4, 1, [], {}),
    # The blend's dry signal is the repeated carrier.
    (RATE // 7, RATE // 2, 1, ["--mix", "0.6"], dict(mix=0.6)),
    (RATE // 7, RATE // 2, 2, ["--loudness", "-20"], dict(loudness=-20)),
    # Nothing to repeat: a longer carrier is cut, one as long left as it is.
    (RATE // 2, RATE // 10, 1, [], {}),
    (RATE // 4, RATE // 4, 2, [], {}),
])
def test_loop_carrier_is_the_programs(tmp_path, carrier_frames, modulator_frames, channels,
                                      words, keywords):
    carrier = saw_chord(carrier_frames, RATE, channels)
    modulator = voiced(modulator_frames, RATE)
    m = write_wave_file(tmp_path / "m.wav", modulator, RATE)
    expected = program_float_output(tmp_path, ["-m", m, "--loop-carrier"] + words,
                                    carrier=carrier)
    got = vocoder.vocode(carrier, modulator, RATE, loop_carrier=True, **keywords)
    assert got.shape == expected.shape
    assert got.tobytes() == expected.tobytes()


def test_loop_carrier_refusals():
    with pytest.raises(TypeError) as caught:
        vocoder.vocode(CARRIER, MODULATOR, RATE, loop_carrier="yes")
    assert str(caught.value) == "loop_carrier must be True or False, not str"
    # Every sample of a repeated carrier is vocoded, its last one too.
    carrier = CARRIER[:RATE // 10].copy()
    carrier[-1] = np.inf
    with pytest.raises(ValueError, match="carrier contains samples that are not finite"):
        vocoder.vocode(carrier, MODULATOR, RATE, loop_carrier=True)


@pytest.mark.parametrize("carrier, keywords, error, message", [
    (None, dict(synth="saw"), ValueError,
     'Bad value "saw" for synth.\nThe value is saw:F[,F...], pulse:F[,F...]:WIDTH or '
     "noise[:SEED], with up to 16 frequencies F from 20 to 20000 (Hz) or note names (C4, Eb3, "
     "f#2; octave -1 to 9), each as it is or as F*N@C (N copies, 2 to 8, over C cents, 0 to "
     "100), WIDTH from 0.05 to 0.95 and SEED from 0 to 4294967295."),
    (None, dict(synth=110), TypeError, "synth must be a str, not int"),
    (None, dict(synth="saw:9000"), ValueError, "Every synth note is at or above half the sample "
                                               "rate of 16000 Hz; the carrier would be silent."),
    (CARRIER, dict(synth="noise"), ValueError,
     "Use either a carrier or synth, not both (carrier=None with synth)."),
    (None, dict(synth="noise", resample=8000), ValueError,
     "Use either resample or synth, not both: synth makes the carrier at the modulator's rate."),
    (None, {}, TypeError, "carrier must hold float32 or float64 samples, not object"),
    (CARRIER, dict(resample=0), ValueError, "The sample rate of 0 Hz is not supported.\n"
                                            "The allowed range is between 1 and 4294967295 Hz "
                                            "(inclusive)."),
    (CARRIER, dict(resample=22050.5), TypeError, "resample must be an integer, not float"),
    (CARRIER, dict(resample="22050"), TypeError, "resample must be an integer, not str"),
])
def test_resample_and_synth_refusals(carrier, keywords, error, message):
    with pytest.raises(error) as caught:
        vocoder.vocode(carrier, MODULATOR, RATE, **keywords)
    assert str(caught.value) == message


def test_a_converted_modulator_is_tested_whole():
    # The converter spreads every sample over the frames around it: a NaN
    # past the frames vocoded is refused, as the program refuses it.
    modulator = speech_like(RATE, 22050, seed=2)
    modulator[-1] = np.nan
    with pytest.raises(ValueError, match="modulator contains samples that are not finite"):
        vocoder.vocode(CARRIER[:100], modulator, RATE, resample=22050)
