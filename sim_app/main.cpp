// vocoder-sim: noise- and sine-vocoded speech for hearing research, one
// file or a manifest of many.
#include "files/temporary_files.h"
#include "sim_app/manifest.h"
#include "sim_app/sim_command_line.h"
#include "sim_app/sim_job.h"
#include "sim_app/sim_targets.h"
#include "terminal/progress_line.h"
#include "threads/threaded_vocoder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

int run_program(int argc, char **argv)
{
    const SimParse parse = parse_sim_command_line(argc, argv);
    if (!parse.run)
        return parse.status;
    remove_temporary_files_on_signals();
    const SimOptions &o = parse.options;
    const std::vector<std::string> command(argv, argv + argc);
    // Automatic: the CPUs this process may use that others leave free.
    const uint32_t threads = o.threads == 0 ? vocoder::free_thread_count() : o.threads;

    if (o.manifest) {
        ManifestPlan plan;
        std::vector<std::string> problems;
        if (!plan_manifest(*o.manifest, o, command, plan, problems)) {
            for (const std::string &problem : problems)
                std::fprintf(stderr, "Error: %s\n", problem.c_str());
            return 1;
        }
        return run_manifest(plan, threads, o.quiet);
    }

    JobRequest request;
    request.options = o;
    request.input = *o.input;
    request.output = *o.output;
    request.report = o.report.value_or(std::string());
    request.threads = threads;
    request.command = command;
    const std::string problem = run_targets_problem(request);
    if (!problem.empty()) {
        std::fprintf(stderr, "Error: %s\n", problem.c_str());
        return 1;
    }
    JobOutcome outcome;
    {
        // On a terminal only; cleared when it goes, before any message.
        const bool shown = !o.quiet && isatty(STDERR_FILENO) == 1;
        ProgressLine progress(shown);
        if (shown)
            request.progress = [&progress](double done) { progress.update(done); };
        outcome = run_job(request);
    }
    for (const std::string &warning : outcome.warnings)
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
    if (!outcome.ok) {
        std::fprintf(stderr, "Error: %s\n", outcome.error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // With the address space all but used up when the program starts, the
    // C++ library may have found no room for the memory it throws
    // exceptions from: then no exception can be thrown, and the program
    // ends here while it still can say why.
    void *room = std::malloc(size_t(1) << 20);
    if (room == nullptr) {
        std::fputs("Error: Out of memory.\n", stderr);
        return 1;
    }
    std::free(room);
    // Memory that runs out outside a job (reading the words, planning a
    // manifest) ends the program here; a job's own is its error.
    try {
        return run_program(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("Error: Out of memory.\n", stderr);
        return 1;
    }
}
