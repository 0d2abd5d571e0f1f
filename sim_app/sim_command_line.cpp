#include "sim_app/sim_command_line.h"

#include "controls/help_list.h"
#include "terminal/option_hints.h"
#include "vocoder/version.h"

#include <cstdio>
#include <cstring>
#include <vector>

const char kSimUsageHead[] =
    "Usage: vocoder-sim -i INPUT -o OUTPUT [options]\n"
    "       vocoder-sim --manifest FILE.csv [options]\n"
    "\n"
    "Noise- or sine-vocoded speech (cochlear-implant simulation).  INPUT and\n"
    "OUTPUT may be - for standard input and output.\n"
    "\n";

namespace {

bool takes_value(const SimRow &option)
{
    return option.info.valueWord != nullptr;
}

// The help: how the program is called and every option's line.
std::string sim_usage()
{
    return kSimUsageHead + help_list(sim_infos());
}

// `run` keeps its default of false, which is what tells the caller to exit.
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
    for (const OptionName &name : long_option_names(sim_infos()))
        names.push_back(name);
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
        const SimRow *option = std::strncmp(word, "--", 2) == 0 && std::strchr(word, '=') == nullptr
                                   ? sim_row(word + 2)
                                   : nullptr;
        if (option != nullptr && takes_value(*option))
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
bool take_value(const SimRow &option, const char *equals, int argc, char *const *argv,
                int &position, const char *&value)
{
    const char *name = option.info.name;
    if (equals != nullptr) {
        value = equals + 1;
    } else if (takes_value(option)) {
        if (position >= argc) {
            std::fprintf(stderr, "Error: Missing value for --%s.\n", name);
            return false;
        }
        value = argv[position++];
    }
    if (!takes_value(option) && value != nullptr) {
        std::fprintf(stderr, "Error: Bad value \"%s\" for --%s.\n%s\n", value, name,
                     "The option takes no value.");
        return false;
    }
    return true;
}

}  // namespace

SimParse parse_sim_command_line(int argc, char *const *argv)
{
    if (argc <= 1) {
        std::fputs(sim_usage().c_str(), stderr);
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
        const SimRow *option = sim_row(name);
        if (option == nullptr)
            return unknown_option(word, equals != nullptr ? std::string(word, equals) : word, argc,
                                  argv);
        const char *value = nullptr;
        position += 1;
        if (!take_value(*option, equals, argc, argv, position, value))
            return stop(1);
        if (!option->read(option->info, value, o)) {
            std::fprintf(stderr, "Error: Bad value \"%s\" for --%s.\n%s\n", value,
                         option->info.name, accepted_line(option->info).c_str());
            return stop(1);
        }
        if (o.version) {
            std::printf("vocoder-sim %s\n", VOCODER_VERSION_STRING);
            return stop(0);
        }
        if (o.help) {
            std::fputs(sim_usage().c_str(), stdout);
            return stop(0);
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
