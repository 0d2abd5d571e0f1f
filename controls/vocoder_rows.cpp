/*
 * Defines the vocoder's controls as two constant tables, in which each row pairs a description
 * (name, bounds, help, Python keyword, plugin port) with a reader that turns a word into a field
 * of VocoderControls and returns false for a word it refuses. The functions at the end hand out
 * pointers into these tables: vocoder_row finds one row by name, and vocoder_infos lists the
 * descriptions, word rows before option rows. That order shows outside, for example in the Python
 * signature. Controls that only the plugin has share the option table, with a reader that refuses
 * every word.
 */
#include "controls/vocoder_rows.h"

#include "controls/format_words.h"
#include "controls/layout_options.h"
#include "controls/pitch_words.h"
#include "controls/sound_words.h"
#include "sound/output_level.h"
#include "sound/stream_controls.h"
#include "sound/wet_mix.h"
#include "threads/threaded_vocoder.h"
#include "vocoder/band_range.h"
#include "vocoder/vocoder.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A bound keeps its number and the text shown for it side by side. Nothing here derives one from
// the other, so a new VOCODER_MIN_TIME needs a new text as well. The pair of times serves
// reaction, attack and release alike.
constexpr Bound kShortestTime = {VOCODER_MIN_TIME, "0.002"};
constexpr Bound kLongestTime = {VOCODER_MAX_TIME, "2.0"};

// An optional number of the record, read strictly within the row's bounds.
bool read_optional(const ControlInfo &info, const char *value, std::optional<double> &field)
{
    double number = 0.0;
    // Reads into a local first, so a refused word leaves the field as it was, and a control that
    // was never given stays empty.
    if (!read_in_bounds(info, value, number))
        return false;
    // A filled optional sets a given 0 apart from nothing given: --noise 0 stores 0.0, while
    // leaving the word out keeps the field empty.
    field = number;
    return true;
}

// Serves the controls that take no word. Naming the control is the whole request, so a null value
// is accepted, while a word after it, even an empty one, makes the result false.
bool set_flag(const char *value, bool &field)
{
    field = true;
    return value == nullptr;
}

// The four number words of the seven, read as the program reads them.
bool read_layout_word(char letter, const char *value, VocoderControls &c)
{
    // The shared reader hands a position back through end; only its result matters here, so the
    // position is dropped.
    const char *end = nullptr;
    // The three layout fields go in together and the letter tells which is meant: b for the band
    // count, f for the filters per band, s for the formant shift. The row for r does not come
    // through here but has read_reaction.
    return read_layout_value(letter, value,
                             LayoutFields{c.bandCount, c.filtersPerBand, c.formantShift}, end);
}

bool read_reaction(const ControlInfo &info, const char *value, VocoderControls &c)
{
    // Text that holds no number gives 0.0 from strtod. That lies below the lower bound of 0.002,
    // so the range test below refuses it without a check of its own.
    c.reactionTime = std::strtod(value, nullptr);
    // Both ends belong to the range: 0.03 passes and 2.1 does not. The test is written as what
    // must hold, so a NaN, for which both comparisons are false, is refused too.
    return c.reactionTime >= info.low.value && c.reactionTime <= info.high.value;
}

// The reader of a control that only the plugin has: no front end that reads
// words reads it.
bool plugin_only(const ControlInfo &, const char *, VocoderControls &)
{
    // The false makes a word offered for such a control fail like a bad value instead of being
    // dropped silently, and the record stays untouched.
    return false;
}

// Labels for the values of carrier_source, where a label's place is its value: 0 is the input, 1
// the noise, 2 the synth. The row's high bound has to stay at the number of labels less one. The
// row holds a bare pointer without a length, so the closing nullptr marks the end.
const char *const kCarrierSources[] = {"Carrier input", "Built-in noise", "Built-in synth (MIDI)",
                                       nullptr};
// Built the same way for waveform. A new wave belongs just before the nullptr, with the row's high
// bound raised to match; put further up, it would shift the meaning of the values after it.
const char *const kSynthWaves[] = {"Saw", "Pulse", "Noise", nullptr};

// The controls named by a single letter. Their order here is the order of the first Python
// parameters: bands, filters, reaction, shift. The Python and plugin defaults are separate and
// differ on purpose of each row's entries, 24 bands of 4 filters in the one and 28 bands of 3 in
// the other. The row r has no port, as the plugin has attack and release instead. These are also
// the only rows that fill in .parameter.
const VocoderRow kWordRows[] = {
    {{.name = "b",
      .valueWord = "N",
      .kind = ControlKind::kCount,
      .low = {VOCODER_MIN_BANDS, "4"},
      .high = {VOCODER_MAX_BANDS, "96"},
      .python = {"bands", "24"},
      .plugin = {"bands", "Bands", 28.0f, PortScale::kInteger, 0, nullptr, "bands",
                 "Number of bands, laid out geometrically from the lowest band's centre to the "
                 "highest's. A change crossfades to a new filter bank whose envelopes build up "
                 "over the attack time."},
      .parameter = "bands"},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         // The letter repeats the row's name and has to agree with it, since the shared reader
         // goes by the letter. The row's bounds are not passed on, so editing .low or .high above
         // does not by itself change which values the reader takes.
         return read_layout_word('b', value, c);
     }},
    {{.name = "f",
      .valueWord = "N",
      .kind = ControlKind::kCount,
      .low = {VOCODER_MIN_FILTERS_PER_BAND, "1"},
      .high = {VOCODER_MAX_FILTERS_PER_BAND, "8"},
      .python = {"filters", "4"},
      .plugin = {"filters", "Filters per band", 3.0f, PortScale::kInteger, 1, nullptr, "sections",
                 "Second-order sections in each band's cascade: more is steeper. A change "
                 "crossfades like a change of bands."},
      .parameter = "filters per band"},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         return read_layout_word('f', value, c);
     }},
    {{.name = "r",
      .valueWord = "SECONDS",
      .kind = ControlKind::kNumber,
      .low = kShortestTime,
      .high = kLongestTime,
      .python = {"reaction", "0.03"},
      .parameter = "reaction time"},
     read_reaction},
    {{.name = "s",
      .valueWord = "RATIO",
      .kind = ControlKind::kNumber,
      .low = {VOCODER_MIN_FORMANT_SHIFT, "0.25"},
      .high = {VOCODER_MAX_FORMANT_SHIFT, "4.0"},
      .python = {"shift", "1.0"},
      .plugin = {"formant_shift", "Formant shift", 1.0f, PortScale::kLogarithmic, 4, "coef",
                 nullptr,
                 "Ratio by which the carrier bands' centre frequencies are moved against the "
                 "modulator's."},
      .parameter = "formant shift"},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         // The default 1.0 sits at the middle of the logarithmic range: 0.25 is a factor of 4
         // below it and 4.0 a factor of 4 above.
         return read_layout_word('s', value, c);
     }},
};

// The controls with long names, in the order in which vocoder_infos lists them. In .plugin, the
// whole number after the scale runs from 0 to 19 over both tables, each number once, and does not
// follow the row order: shift has 4, attack 2 and release 3. A row can therefore move without
// renumbering, and the next free number is 20. A row without .python gets no keyword, and
// .commandLine = false marks one that is no command-line word.
const VocoderRow kOptionRows[] = {
    {{.name = "attack",
      .valueWord = "SECONDS",
      .kind = ControlKind::kNumber,
      .low = kShortestTime,
      .high = kLongestTime,
      .summary = "rise time of the envelope followers: {range} (default: -r)",
      .python = {"attack", "None"},
      .plugin = {"attack", "Attack", 0.002f, PortScale::kLogarithmic, 2, "s", nullptr,
                 "Rise time of the envelope followers."}},
     [](const ControlInfo &info, const char *value, VocoderControls &c) {
         // An empty attackTime means that the -r time applies, which is why Python shows None here
         // and not a number. The plugin has no -r and so starts from a time of its own.
         return read_optional(info, value, c.attackTime);
     }},
    {{.name = "release",
      .valueWord = "SECONDS",
      .kind = ControlKind::kNumber,
      .low = kShortestTime,
      .high = kLongestTime,
      .summary = "fall time of the envelope followers: {range} (default: -r)",
      .python = {"release", "None"},
      .plugin = {"release", "Release", 0.004f, PortScale::kLogarithmic, 3, "s", nullptr,
                 "Fall time of the envelope followers."}},
     [](const ControlInfo &info, const char *value, VocoderControls &c) {
         // Independent of attack: with only one of the two given, the other stays empty and keeps
         // following -r.
         return read_optional(info, value, c.releaseTime);
     }},
    {{.name = "noise",
      .valueWord = "AMOUNT",
      .kind = ControlKind::kNumber,
      .low = {VOCODER_MIN_NOISE_AMOUNT, "0"},
      .high = {VOCODER_MAX_NOISE_AMOUNT, "1"},
      .summary = "noise in the carrier's upper bands, for fricatives: {range}",
      .python = {"noise", "None"},
      .plugin = {"noise", "Noise", 0.0f, PortScale::kLinear, 5, "coef", nullptr,
                 "Amount of noise for unvoiced sounds, in the bands above 2 kHz; 0 is the plain "
                 "vocoder."}},
     [](const ControlInfo &info, const char *value, VocoderControls &c) {
         return read_optional(info, value, c.noiseAmount);
     }},
    {{.name = "mix",
      .valueWord = "WET",
      .kind = ControlKind::kNumber,
      .low = {kMinWet, "0"},
      .high = {kMaxWet, "1"},
      .summary = "blend of vocoded (1) and carrier (0): {range}",
      .python = {"mix", "None"},
      .plugin = {"mix", "Mix", 1.0f, PortScale::kLinear, 6, "coef", nullptr,
                 "1 is the vocoded signal only, 0 the carrier only."}},
     [](const ControlInfo &info, const char *value, VocoderControls &c) {
         // Python's None corresponds to an empty wetMix. A plugin port has to hold some number, so
         // there the starting value is 1.0, the vocoded signal alone.
         return read_optional(info, value, c.wetMix);
     }},
    {{.name = "level",
      .valueWord = "DBFS",
      .kind = ControlKind::kNumber,
      .low = {kMinPeakLevelDbfs, "-60"},
      .high = {kMaxPeakLevelDbfs, "0"},
      .summary = "output peak instead of the carrier's: {range}",
      .python = {"level", "None"}},
     [](const ControlInfo &info, const char *value, VocoderControls &c) {
         // Fills levelDbfs without looking at loudnessLufs. A call that gives both words fills
         // both fields, so any choice between them belongs to the code that uses the record.
         return read_optional(info, value, c.levelDbfs);
     }},
    {{.name = "loudness",
      .valueWord = "LUFS",
      .kind = ControlKind::kNumber,
      .low = {kMinLoudnessLufs, "-70"},
      .high = {kMaxLoudnessLufs, "-5"},
      .summary = "output loudness (EBU R128) instead of the carrier's peak: {range}",
      .python = {"loudness", "None"}},
     [](const ControlInfo &info, const char *value, VocoderControls &c) {
         // With negative bounds the high one is the one nearer zero: -23 lies between -70 and -5
         // and is taken, -3 is refused.
         return read_optional(info, value, c.loudnessLufs);
     }},
    {{.name = "modulator-channel",
      .valueWord = "N|mix",
      .kind = ControlKind::kText,
      .summary = "one channel of a multi-channel modulator, or their mean",
      .accepted = modulator_channel_accepted_values(),
      .completion = "mix",
      .python = {"modulator_channel", "None"}},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         // Parsed into a local and stored only on success, so a refused word leaves an earlier
         // choice standing. The readers of bits, format, synth, scale and voice work the same way.
         ModulatorChannel choice;
         if (!parse_modulator_channel(value, choice))
             return false;
         c.modulatorChannel = choice;
         return true;
     }},
    {{.name = "resample",
      .summary = "convert a modulator at another rate to the carrier's",
      .python = {"resample", "None"}},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         return set_flag(value, c.resample);
     }},
    {{.name = "bits",
      .valueWord = "16|24|32",
      .kind = ControlKind::kChoice,
      .summary = "output encoding: 16-bit, 24-bit PCM or 32-bit float",
      .accepted = output_bits_accepted_values(),
      .completion = "16 24 32"},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         // The encodings are a list and not a range: 20 lies between 16 and 24 but is no choice.
         // Hence the parser in place of .low and .high. The values are also spelled out in
         // .valueWord, .summary and .completion, which have to change along with it.
         uint32_t bits = 0;
         if (!parse_output_bits(value, bits))
             return false;
         c.outputBits = bits;
         return true;
     }},
    {{.name = "format",
      .valueWord = "NAME",
      .kind = ControlKind::kChoice,
      .summary = format_summary(),
      .accepted = output_format_accepted_values(),
      .completion = format_completion()},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         // The format names are not written out in this row; its help, accepted values and
         // completions come from functions, so there is no second list here to keep in step with
         // the parser.
         OutputFormat format;
         if (!parse_output_format(value, format))
             return false;
         c.outputFormat = format;
         return true;
     }},
    {{.name = "synth",
      .valueWord = "WHAT",
      .kind = ControlKind::kText,
      .summary = "built-in carrier instead of -c: saw:F[,F...], pulse:F[,F...]:WIDTH, noise",
      .accepted = synth_accepted_forms(),
      .completion = "saw: pulse: noise",
      .python = {"synth", "None"}},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         // By the forms in the summary, saw:110,165 asks for two frequencies and pulse:110:0.25
         // for one frequency and a width. The completions saw: and pulse: end in a colon because
         // more has to follow, while noise is complete as it is.
         SynthRequest request;
         if (!parse_synth_request(value, request))
             return false;
         c.synth = request;
         return true;
     }},
    {{.name = "stereo", .summary = "the built-in carrier as a stereo pair"},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         // The row has no .python entry, so the switch never turns up in the Python signature.
         return set_flag(value, c.stereo);
     }},
    {{.name = "follow-pitch",
      .summary = "built-in carrier instead of -c on the modulator's own pitch",
      .python = {"follow_pitch", "False"}},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         // A reader sees one word at a time, so those of chord, scale and glide do not ask whether
         // followPitch is set. That leaves the order of the words free: --chord may come before
         // --follow-pitch.
         return set_flag(value, c.followPitch);
     }},
    {{.name = "chord",
      .valueWord = "OFFSETS",
      .kind = ControlKind::kText,
      .summary = "--follow-pitch voices at these semitone offsets: 0,4,7 (-24 to 24)",
      .accepted = chord_accepted_values(),
      .python = {"chord", "None"}},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         // Written straight into the field with no local between, so what a refused word leaves
         // behind in c.chord is up to parse_chord.
         return parse_chord(value, c.chord);
     }},
    {{.name = "scale",
      .valueWord = "KEY:MODE",
      .kind = ControlKind::kText,
      .summary = "--follow-pitch notes snapped to a scale: C:major, F#:minor, ...",
      .accepted = scale_accepted_values(),
      .python = {"scale", "None"}},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         // Key and mode come as one word, such as C:major, and reach the record together or not at
         // all.
         PitchScale scale;
         if (!parse_scale(value, scale))
             return false;
         c.scale = scale;
         return true;
     }},
    {{.name = "glide",
      .valueWord = "SECONDS",
      .kind = ControlKind::kNumber,
      .low = {0.0, "0"},
      .high = {kMaxGlideSeconds, "1"},
      .summary = "--follow-pitch glide between notes: {range} (default: 0.02)",
      .python = {"glide", "None"}},
     [](const ControlInfo &info, const char *value, VocoderControls &c) {
         // The range starts at 0, so a glide of 0 is a valid request and differs from an empty
         // field, for which the summary gives 0.02.
         return read_optional(info, value, c.glide);
     }},
    {{.name = "midi",
      .valueWord = "FILE",
      .kind = ControlKind::kText,
      .summary = "a MIDI file's notes played as the carrier instead of -c",
      .completion = "@files",
      .python = {"midi", "None"},
      .scope = ControlScope::kCommandLine},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         // Takes any word as a path. Nothing is opened or checked here, so a wrong path only shows
         // once the file is read.
         c.midiPath = value;
         return true;
     }},
    {{.name = "midi-track",
      .valueWord = "N",
      .kind = ControlKind::kCount,
      .low = {1, "1"},
      .high = {65535, "65535"},
      .summary = "the one track of the --midi file that plays, {range}",
      .python = {"midi_track", "None"},
      .scope = ControlScope::kCommandLine},
     [](const ControlInfo &info, const char *value, VocoderControls &c) {
         // Tracks are counted from 1, so 0 falls below the bound.
         return read_count_in_bounds(info, value, c.midiChoice.track);
     }},
    {{.name = "midi-channel",
      .valueWord = "N",
      .kind = ControlKind::kCount,
      .low = {1, "1"},
      .high = {16, "16"},
      .summary = "the one channel of the --midi file that plays, {range}",
      .python = {"midi_channel", "None"},
      .scope = ControlScope::kCommandLine},
     [](const ControlInfo &info, const char *value, VocoderControls &c) {
         // Channels are counted from 1 to 16 here, while a MIDI status byte carries them as 0 to
         // 15. Code that sets this number against a raw byte has to allow for the difference of
         // one.
         return read_count_in_bounds(info, value, c.midiChoice.channel);
     }},
    {{.name = "voice",
      .valueWord = "WAVE",
      .kind = ControlKind::kText,
      .summary = "the wave of the --midi notes: saw (default), pulse:WIDTH, noise",
      .accepted = voice_accepted_forms(),
      .completion = "saw pulse: noise",
      .python = {"voice", "None"},
      .scope = ControlScope::kCommandLine},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         // Only the wave is asked for, since the notes of the file bring the pitches: pulse:0.25
         // here, against pulse:110:0.25 for --synth. That is why the word has a parser and a type
         // of its own.
         VoiceShape shape;
         if (!parse_voice_shape(value, shape))
             return false;
         c.voice = shape;
         return true;
     }},
    {{.name = "loop-carrier",
      .summary = "a carrier shorter than the modulator repeats to its length",
      .python = {"loop_carrier", "False"},
      .scope = ControlScope::kCommandLine},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         // Scope and keyword are set separately: the row is marked kCommandLine and still has the
         // Python keyword loop_carrier.
         return set_flag(value, c.loopCarrier);
     }},
    {{.name = "threads",
      .valueWord = "N",
      .kind = ControlKind::kCount,
      .low = {0, "0"},
      .high = {vocoder::kMaxThreadCount, "1024"},
      .summary = "threads that vocode: {low} (automatic) to {high}",
      .python = {"threads", "0"},
      .scope = ControlScope::kCommandLine},
     [](const ControlInfo &info, const char *value, VocoderControls &c) {
         // Here 0 is a value with a meaning, automatic, so the count needs no empty state. The
         // shown default "0" has to equal the one VocoderControls starts with, which the Python
         // words test checks.
         return read_count_in_bounds(info, value, c.threadCount);
     }},
    {{.name = "quiet",
      .summary = "no notes and no progress line on a terminal",
      .scope = ControlScope::kCommandLine},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         return set_flag(value, c.quiet);
     }},
    {{.name = "version",
      .summary = "print the version and end",
      .scope = ControlScope::kCommandLine},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         // Only notes the request; the printing and ending that the summary speaks of are left to
         // the code that reads the flag.
         return set_flag(value, c.version);
     }},
    // The output stage of the front ends that stream (the plugin, the
    // module's Vocoder): no command-line word.  The plugin starts with the
    // gain that brings speech over a saw chord near -7 dBFS and the make-up
    // on; Vocoder with neither.
    {{.name = "gain",
      .valueWord = "DB",
      .kind = ControlKind::kNumber,
      .low = {stream_controls::kMinGainDb, "-24"},
      .high = {stream_controls::kMaxGainDb, "48"},
      .python = {"gain", "0.0"},
      .plugin = {"gain", "Output gain", 24.0f, PortScale::kLinear, 7, "db", nullptr,
                 "Gain on the vocoded signal. The raw vocoded signal is far quieter than the "
                 "carrier; the default brings speech over a saw chord to a peak near -7 dBFS."},
      .commandLine = false},
     [](const ControlInfo &info, const char *value, VocoderControls &c) {
         // Read straight into the field rather than through read_optional: 0 dB is a factor of 1,
         // so the default already means no change and needs no empty state. The plugin starts at
         // 24 within the same bounds.
         return read_in_bounds(info, value, c.gainDb);
     }},
    {{.name = "makeup",
      .kind = ControlKind::kFlag,
      .low = {0, "0"},
      .high = {1, "1"},
      .python = {"makeup", "False"},
      .plugin = {"makeup", "Level make-up", 1.0f, PortScale::kToggle, 8, nullptr, nullptr,
                 "On: a gain worked out from the band layout keeps the output about as loud "
                 "whatever the bands, filters, shift and sample rate. Off: the raw level, which "
                 "falls by some 30 dB from 4 bands of one filter to 96 bands of eight."},
      .commandLine = false},
     [](const ControlInfo &, const char *value, VocoderControls &c) {
         // The bounds 0 and 1 describe the plugin's toggle. This reader accepts the bare name
         // alone, so a word after it, even 1, gives false.
         return set_flag(value, c.makeup);
     }},
    // The plugin's own controls, after the ports above so that none moves:
    // no command-line word and no Python keyword (nothing reads them into
    // VocoderControls).
    {{.name = "level_follow",
      .kind = ControlKind::kFlag,
      .low = {0, "0"},
      .high = {1, "1"},
      // Off by default, so that a session saved before the follower existed
      // sounds as it was saved; every preset turns it on.
      .plugin = {"level_follow", "Level follower", 0.0f, PortScale::kToggle, 9, nullptr, nullptr,
                 "On: the level follows the carrier's own level over a slow window while the "
                 "modulator speaks, so that presets, shifts and carriers keep their loudness; "
                 "it takes the make-up's place. Off: the make-up toggle decides. Every preset "
                 "turns it on."},
      .commandLine = false},
     plugin_only},
    {{.name = "bypass",
      .kind = ControlKind::kFlag,
      .low = {0, "0"},
      .high = {1, "1"},
      .plugin = {"bypass", "Bypass", 0.0f, PortScale::kToggle, 10, nullptr, nullptr,
                 "On: the carrier input passes through unchanged, crossfaded over 10 ms.", false,
                 nullptr, true},
      .commandLine = false},
     plugin_only},
    {{.name = "dry",
      .kind = ControlKind::kNumber,
      .low = {0, "0"},
      .high = {1, "1"},
      .plugin = {"dry", "Modulator dry level", 0.0f, PortScale::kLinear, 11, "coef", nullptr,
                 "The modulator itself added to the output, to hear the voice under the "
                 "effect."},
      .commandLine = false},
     plugin_only},
    {{.name = "carrier_source",
      .kind = ControlKind::kNumber,
      .low = {0, "0"},
      .high = {2, "2"},
      .plugin = {"carrier_source", "Carrier source", 0.0f, PortScale::kInteger, 12, nullptr,
                 nullptr,
                 "The carrier the bands shape: the carrier input, a built-in white noise at "
                 "-3 dBFS peak (a whisper), or the built-in synth played from the note input. "
                 "A change crossfades over 10 ms.",
                 false, kCarrierSources},
      .commandLine = false},
     plugin_only},
    {{.name = "low_band",
      .kind = ControlKind::kNumber,
      .low = {vocoder::kMinRangeCentre, "20"},
      .high = {vocoder::kMaxLowestCentre, "1000"},
      .plugin = {"low_band", "Lowest band", 80.0f, PortScale::kLogarithmic, 13, "hz", nullptr,
                 "Centre of the lowest band; the bands lie geometrically between the lowest "
                 "and the highest centre. A change crossfades like a change of bands."},
      .commandLine = false},
     plugin_only},
    {{.name = "high_band",
      .kind = ControlKind::kNumber,
      .low = {vocoder::kMinHighestCentre, "1200"},
      .high = {vocoder::kMaxHighestCentre, "20000"},
      .plugin = {"high_band", "Highest band", 10033.76f, PortScale::kLogarithmic, 14, "hz", nullptr,
                 "Centre of the highest band, held at or below 0.45 of the sample rate. At "
                 "their defaults the two band controls stand for the band count's own layout "
                 "from 80 Hz, as before they existed."},
      .commandLine = false},
     plugin_only},
    // Meters: output ports, peak dBFS falling 20 dB a second.
    {{.name = "carrier_level",
      .kind = ControlKind::kNumber,
      .low = {stream_controls::kMeterFloorDb, "-90"},
      .high = {stream_controls::kMeterCeilingDb, "24"},
      .plugin = {"carrier_level", "Carrier level", stream_controls::kMeterFloorDb,
                 PortScale::kLinear, 15, "db", nullptr,
                 "Peak of the carrier heard, dBFS, falling 20 dB a second.", true},
      .commandLine = false},
     plugin_only},
    {{.name = "modulator_level",
      .kind = ControlKind::kNumber,
      .low = {stream_controls::kMeterFloorDb, "-90"},
      .high = {stream_controls::kMeterCeilingDb, "24"},
      .plugin = {"modulator_level", "Modulator level", stream_controls::kMeterFloorDb,
                 PortScale::kLinear, 16, "db", nullptr,
                 "Peak of the modulator, dBFS, falling 20 dB a second.", true},
      .commandLine = false},
     plugin_only},
    {{.name = "output_level",
      .kind = ControlKind::kNumber,
      .low = {stream_controls::kMeterFloorDb, "-90"},
      .high = {stream_controls::kMeterCeilingDb, "24"},
      .plugin = {"output_level", "Output level", stream_controls::kMeterFloorDb, PortScale::kLinear,
                 17, "db", nullptr, "Peak of the output, dBFS, falling 20 dB a second.", true},
      .commandLine = false},
     plugin_only},
    // The built-in synth, played from the note input.
    {{.name = "voices",
      .kind = ControlKind::kNumber,
      .low = {1, "1"},
      .high = {16, "16"},
      .plugin = {"voices", "Synth voices", 8.0f, PortScale::kInteger, 18, nullptr, "voices",
                 "Notes the built-in synth sounds at once, those releasing included; a note "
                 "beyond them ends the oldest at once."},
      .commandLine = false},
     plugin_only},
    {{.name = "waveform",
      .kind = ControlKind::kNumber,
      .low = {0, "0"},
      .high = {2, "2"},
      .plugin = {"waveform", "Synth wave", 0.0f, PortScale::kInteger, 19, nullptr, nullptr,
                 "The built-in synth's wave: a band-limited saw, a band-limited pulse of width "
                 "0.5 (a square), or a noise of each note's own.",
                 false, kSynthWaves},
      .commandLine = false},
     plugin_only},
};

// Takes the table by reference, which lets N follow from the table itself, so a new row needs no
// count changed. It also means the addresses collected are those of the table's own rows, which
// last as long as the program.
template <size_t N> std::vector<const VocoderRow *> pointers_to(const VocoderRow (&rows)[N])
{
    std::vector<const VocoderRow *> list;
    // The reference matters: with a copy per turn, the stored pointers would all point at a loop
    // variable that is gone.
    for (const VocoderRow &row : rows)
        list.push_back(&row);
    return list;
}

}  // namespace

const std::vector<const VocoderRow *> &vocoder_word_rows()
{
    // Built on the first call and kept from then on, so the returned reference stays valid and
    // later calls cost nothing. C++ makes this first construction happen once even when several
    // threads arrive together.
    static const std::vector<const VocoderRow *> rows = pointers_to(kWordRows);
    return rows;
}

const std::vector<const VocoderRow *> &vocoder_option_rows()
{
    // Kept apart from the word rows so that a caller can walk the long-named options alone; it
    // includes the plugin's own rows, which a front end has to filter by their fields.
    static const std::vector<const VocoderRow *> rows = pointers_to(kOptionRows);
    return rows;
}

// Looks a row up by its .name, so a caller writes "b" or "midi-track" and not the Python keywords
// bands or midi_track. The result can be null and has to be tested unless the name is known to be
// in a table.
const VocoderRow *vocoder_row(const char *name)
{
    const VocoderRow *row = find_row(vocoder_word_rows(), name);
    // The word rows win if a name should ever stand in both tables; at present none does.
    return row != nullptr ? row : find_row(vocoder_option_rows(), name);
}

// Builds a new list on each call, which the caller may extend or reorder freely. The pointers in
// it lead into the constant tables, so they outlive the list.
std::vector<const ControlInfo *> vocoder_infos()
{
    std::vector<const ControlInfo *> infos;
    // The word rows have to come first: Python parameters follow this order, and the signature is
    // expected to open with bands, filters, reaction and shift.
    for (const VocoderRow *row : vocoder_word_rows())
        infos.push_back(&row->info);
    // Adds every option row, including those without a keyword or a command-line word, so each
    // user of the list picks out what concerns it.
    for (const VocoderRow *row : vocoder_option_rows())
        infos.push_back(&row->info);
    return infos;
}

// Prints the range message for a word row given only its letter. The letter has to be b, f, r or
// s, the names in use that are one character long, because the row found is used without a null
// test.
void print_word_range_error(char letter, FILE *stream)
{
    // The lookup wants a C string, so the letter gets a terminator: 'b' becomes "b".
    const char name[2] = {letter, '\0'};
    // The string returned by out_of_range_message lives until the end of the full statement, so
    // its c_str() is still valid while fprintf runs.
    std::fprintf(stream, "Error: %s\n", out_of_range_message(vocoder_row(name)->info).c_str());
}
