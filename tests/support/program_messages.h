// The program's fixed messages as the tests expect them, each with its
// newline, written out once for every test that checks them.
#ifndef TESTS_PROGRAM_MESSAGES_H
#define TESTS_PROGRAM_MESSAGES_H

#include <string>

namespace program_messages {

inline const std::string kUsage =
    "Usage:\n\nMandatory parameters:\n-c carrier file\n-m modulator file\n-o output file\n\n"
    "Optional parameters:\n-b number of bands\n-f filters per band\n-r reaction time (in seconds)\n"
    "-s formant shift (in octaves)\n";
inline const std::string kMissingCarrier =
    "Error: Missing carrier file (use the -c option followed by a filename).\n";
inline const std::string kMissingModulator =
    "Error: Missing modulator file (use the -m option followed by a filename).\n";
inline const std::string kMissingOutput =
    "Error: Missing output file (use the -o option followed by a filename).\n";

}  // namespace program_messages

#endif
