// Writes the bash completions of vocoder, vocoder-sim and vocoder-bands, made from their
// option rows, into a folder:  make_completions DIR
#include "controls/bands_rows.h"
#include "controls/completion.h"
#include "controls/sim_rows.h"
#include "controls/vocoder_rows.h"

#include <cstdio>
#include <string>

namespace {

// Gives true when the whole text was written and the file closed. Mode "w" empties an existing
// file on opening, so a failure after that does not bring its old text back.
bool write_file(const std::string &path, const std::string &text)
{
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    const CompletionProgram bands = {"vocoder-bands",
                                     {{"-b", WordValue::kNumber},
                                      {"-f", WordValue::kNumber},
                                      {"-s", WordValue::kNumber},
                                      {"-o", WordValue::kSvgFile}}};
    const bool written = std::fputs(text.c_str(), file) >= 0;
    // fclose stands first so that the file is closed even after a failed fputs. Its result counts
    // because buffered text may be written out only here.
    return std::fclose(file) == 0 && written;
}

// Works for any row type with an `info` member. The pointers lead into the rows, which must
// outlive the list.
template <class Row>
std::vector<const ControlInfo *> long_options(const std::vector<const Row *> &rows)
{
    std::vector<const ControlInfo *> infos;
    for (const Row *row : rows)
        infos.push_back(&row->info);
    return infos;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("Usage: make_completions DIR\n", stderr);
        return 1;
    }
    // fopen creates no folders, so a missing DIR fails at the first file.
    const std::string folder = argv[1];
    // The one-letter words are listed by hand here, while the long options come from the rows.
    const CompletionProgram vocoder = {"vocoder",
                                       {{"-c", WordValue::kFileOrDash},
                                        {"-m", WordValue::kFileOrDash},
                                        {"-o", WordValue::kFileOrDash},
                                        {"-b", WordValue::kNumber},
                                        {"-f", WordValue::kNumber},
                                        {"-r", WordValue::kNumber},
                                        {"-s", WordValue::kNumber}}};
    const CompletionProgram sim = {
        "vocoder-sim", {{"-i", WordValue::kFileOrDash}, {"-o", WordValue::kFileOrDash}}};
    const CompletionProgram bands = {"vocoder-bands",
                                     {{"-b", WordValue::kNumber},
                                      {"-f", WordValue::kNumber},
                                      {"-s", WordValue::kNumber},
                                      {"-o", WordValue::kSvgFile}}};
    // The chain stops at the first failure: later files are not attempted, and files already
    // written stay.
    const bool written =
        write_file(folder + "/vocoder",
                   bash_completion(vocoder, long_options(vocoder_option_rows()))) &&
        write_file(folder + "/vocoder-sim", bash_completion(sim, sim_infos())) &&
        write_file(folder + "/vocoder-bands", bash_completion(bands, long_options(bands_rows())));
    return written ? 0 : 1;
}
