// The SHA-256 of a file's bytes, as the reports and the batch summary name
// an input: 64 lower-case hexadecimal digits.
#ifndef SIM_APP_INPUT_HASH_H
#define SIM_APP_INPUT_HASH_H

#include <string>

// The digest of the file at `path`, read from its start to its end in
// blocks; empty when it cannot be opened or read (errno then says why).
std::string file_sha256(const std::string &path);

#endif
