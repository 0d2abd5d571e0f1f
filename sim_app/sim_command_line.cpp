#include "sim_app/sim_command_line.h"

#include "terminal/option_hints.h"
#include "vocoder/version.h"

#include <cstdio>
#include <cstring>
#include <vector>

const char kSimUsage[] =
    "Usage: vocoder-sim -i INPUT -o OUTPUT [options]\n"
    "       vocoder-sim --manifest FILE.csv [options]\n"
    "\n"
    "Noise- or sine-vocoded speech (cochlear-implant simulation).  INPUT and\n"
    "OUTPUT may be - for standard input and output.\n"
    "\n"
    "  --bands N              analysis bands, 1 to 64 (8)\n"
    "  --range LOW:HIGH       Hz (100:8000)\n"
    "  --spacing greenwood|log|linear   (greenwood)\n"
    "  --greenwood-k K        Greenwood's k, 0 to 1 (0.88; 1 as many toolboxes)\n"
    "  --edges F0,...,FN      band edges in Hz instead of --range and --spacing\n"
    "  --order N              Butterworth order, 1 to 8: 2N poles (3)\n"
    "  --causal               forward filtering only (zero phase otherwise)\n"
    "  --rectify half|full    (half)\n"
    "  --envelope FC[:ORDER]  envelope low-pass, Hz (160:2)\n"
    "  --envelope hilbert[:FC[:ORDER]]   Hilbert envelope, low-passed only with FC\n"
    "  --n-of-m N[:RATE]      keep the N largest bands a frame (RATE 900 Hz)\n"
    "  --carrier noise|sine|low-noise|pulse:RATE|get:RATE:ERD   (noise)\n"
    "                         RATE 10 to 2000 per second, ERD 0.0005 to 0.02 s\n"
    "  --stagger              pulse and GET instants staggered across the bands\n"
    "  --phase zero|random    sine carriers' starting phase (zero)\n"
    "  --noise-bands independent|shared   one noise stream a band or band 1's\n"
    "  --centre peak|midpoint sine and GET frequency of a band (peak)\n"
    "  --seed S               noise seed, 0 to 4294967295 (1)\n"
    "  --shift MM             synthesis bands moved along the cochlea, -35 to 35\n"
    "  --synth-range LOW:HIGH, --synth-edges F0,...,FN   other synthesis bands\n"
    "  --no-refilter          no synthesis filter after modulation\n"
    "  --synth-order N        synthesis filters' order, 1 to 8 (--order)\n"
    "  --spread DB_PER_MM     current spread along the cochlea, 0 to 40 (0: off)\n"
    "  --level DBFS | --loudness LUFS   output level instead of the RMS rule\n"
    "  --bits 16|24|32        output encoding (16)\n"
    "  --format NAME          wav, flac, ogg, opus, aiff, w64, caf or mp3 (by name)\n"
    "  --channel N|mix        the input channel (for more than one)\n"
    "  --report FILE.json     every parameter as used\n"
    "  --manifest FILE.csv    a batch; --report beside: one report per output\n"
    "  --threads N, --quiet, --version, --help";

namespace {

SimParse stop(int status)
{
    SimParse parse;
    parse.status = status;
    return parse;
}

// What a mistyped "--name" may mean: -i and -o (also spelled out) and the
// long options.
std::vector<OptionName> option_names()
{
    std::vector<OptionName> names = {{"i", "-i", true, true},
                                     {"input", "-i", true, true},
                                     {"o", "-o", true, true},
                                     {"output", "-o", true, true}};
    for (const OptionRow *row : option_rows())
        names.push_back({row->name, std::string("--") + row->name, row->takesValue, false});
    return names;
}

// Whether --quiet is one of the words, paired as the walk pairs them (a
// value is not an option), also past a word where the walk stops.
bool quiet_among(int argc, char *const *argv)
{
    for (int position = 1; position < argc; ++position) {
        const char *word = argv[position];
        if (std::strcmp(word, "-i") == 0 || std::strcmp(word, "-o") == 0) {
            ++position;
            continue;
        }
        if (std::strcmp(word, "--quiet") == 0)
            return true;
        const OptionRow *option =
            std::strncmp(word, "--", 2) == 0 && std::strchr(word, '=') == nullptr
                ? find_option(word + 2)
                : nullptr;
        if (option != nullptr && option->takesValue)
            ++position;
    }
    return false;
}

// The refusal of an unknown word, and on a terminal the option probably
// meant.
SimParse unknown_option(const char *word, const std::string &shown, int argc, char *const *argv)
{
    std::fprintf(stderr, "Error: Unknown option \"%s\".\n", shown.c_str());
    print_unknown_option_hint(word, option_names(), quiet_among(argc, argv));
    return stop(1);
}

// The value of the option word before argv[position]: after its "=", or
// the next word for an option that takes one (`position` moved past it).
// False, with the message printed, when it is missing or not wanted.
bool take_value(const OptionRow &option, const char *equals, int argc, char *const *argv,
                int &position, const char *&value)
{
    if (equals != nullptr) {
        value = equals + 1;
    } else if (option.takesValue) {
        if (position >= argc) {
            std::fprintf(stderr, "Error: Missing value for --%s.\n", option.name);
            return false;
        }
        value = argv[position++];
    }
    if (!option.takesValue && value != nullptr) {
        std::fprintf(stderr, "Error: Bad value \"%s\" for --%s.\n%s\n", value, option.name,
                     "The option takes no value.");
        return false;
    }
    return true;
}

}  // namespace

SimParse parse_sim_command_line(int argc, char *const *argv)
{
    if (argc <= 1) {
        std::fprintf(stderr, "%s\n", kSimUsage);
        return stop(1);
    }
    SimParse parse;
    SimOptions &o = parse.options;
    for (int position = 1; position < argc;) {
        const char *word = argv[position];
        if (std::strcmp(word, "-i") == 0 || std::strcmp(word, "-o") == 0) {
            if (position + 1 >= argc) {
                std::fprintf(stderr, "Error: Missing value for %s.\n", word);
                return stop(1);
            }
            (word[1] == 'i' ? o.input : o.output) = std::string(argv[position + 1]);
            position += 2;
            continue;
        }
        if (std::strncmp(word, "--", 2) != 0 || word[2] == '\0')
            return unknown_option(word, word, argc, argv);
        const char *equals = std::strchr(word, '=');
        const std::string name =
            equals != nullptr ? std::string(word + 2, equals) : std::string(word + 2);
        const OptionRow *option = find_option(name);
        if (option == nullptr)
            return unknown_option(word, equals != nullptr ? std::string(word, equals) : word, argc,
                                  argv);
        const char *value = nullptr;
        position += 1;
        if (!take_value(*option, equals, argc, argv, position, value))
            return stop(1);
        if (name == "version") {
            std::printf("vocoder-sim %s\n", VOCODER_VERSION_STRING);
            return stop(0);
        }
        if (name == "help") {
            std::printf("%s\n", kSimUsage);
            return stop(0);
        }
        if (!apply_option(*option, value, o)) {
            std::fprintf(stderr, "Error: Bad value \"%s\" for --%s.\n%s\n", value, option->name,
                         option->accepted);
            return stop(1);
        }
    }
    const std::string conflict = option_conflict(o, false);
    if (!conflict.empty()) {
        std::fprintf(stderr, "Error: %s\n", conflict.c_str());
        return stop(1);
    }
    parse.run = true;
    return parse;
}
