// libFuzzer entry: every input is one carrier/modulator pair (fuzz_case.h).
#include "fuzz_case.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

std::string g_outputPath;
std::string g_outputFolder;

void remove_output_folder()
{
    rmdir(g_outputFolder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The run's messages would drown the fuzzer's own (which go to stderr).
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
    // A folder of its own for the output; a memory file system when there is one.
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string folder = std::string(base) + "/vocoder-fuzz.XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr)
        std::abort();
    g_outputFolder = folder;
    g_outputPath = folder + "/out.wav";
    std::atexit(remove_output_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzOutcome outcome = run_fuzz_case(data, size, g_outputPath);
    if (!outcome.problem.empty()) {
        std::fprintf(stderr, "fuzz case broke a rule: %s\n", outcome.problem.c_str());
        std::abort();
    }
    return 0;
}
