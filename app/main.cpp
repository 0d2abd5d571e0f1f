#include "app/command_line.h"
#include "run/vocoding_run.h"

#include <cstdio>
#include <new>

int main(int argc, char **argv)
{
    const ParseOutcome outcome = parse_command_line(argc, argv);
    if (!outcome.haveSettings)
        return outcome.exitStatus;
    // Memory that runs out anywhere in the run (a block, a table, a thread's
    // part) ends it here, after every object on the way has let go of its
    // memory and its temporary file.
    try {
        return run_vocoding(outcome.settings);
    } catch (const std::bad_alloc &) {
        std::fputs("Error: Out of memory.\n",
                   outcome.settings.messagesOnStandardError ? stderr : stdout);
        return kExitFailure;
    }
}
