// Why a file could not be read or written, in the words of the notes
// that the run and the program print on a terminal.
#ifndef RUN_FAILURE_REASONS_H
#define RUN_FAILURE_REASONS_H

#include "audio_in/wave_reader.h"

#include <string>

// Why the carrier or modulator at `path` could not be read, from what the
// read found out (`error`: the errno behind kUnreadable or kNoScratch):
// "No such file or directory", "Permission denied", "is a directory", "not
// an audio file libsndfile can read" and so on.  Nothing is opened here:
// the path may name a pipe, which gives its bytes only once.
std::string read_failure_reason(const char *path, ReadFailure failure, int error);

// The reason behind a failed write, from the errno of the step that failed;
// empty when nothing is known (0).
std::string write_failure_reason(int error);

#endif
