// The words of vocoder-sim: -i PATH and -o PATH, long options by one
// grammar (--name VALUE or --name=VALUE, values read whole and strictly),
// and nothing else: an unknown word is refused.
#ifndef SIM_APP_SIM_COMMAND_LINE_H
#define SIM_APP_SIM_COMMAND_LINE_H

#include "sim_app/sim_options.h"

#include <string>

struct SimParse {
    bool run = false;  // false: exit with `status` (messages already printed)
    int status = 0;
    SimOptions options;
};

// Reads the words; errors go to standard error, --help and --version to
// standard output.
SimParse parse_sim_command_line(int argc, char *const *argv);

#endif
