#include "app/command_line.h"
#include "app/vocoding_run.h"

int main(int argc, char **argv)
{
    const ParseOutcome outcome = parse_command_line(argc, argv);
    if (!outcome.haveSettings)
        return outcome.exitStatus;
    return run_vocoding(outcome.settings);
}
