// The files a run of vocoder-sim reads and writes, told apart by what they
// are (device and inode) rather than by their names, and the checks made of
// them before any work: every output's folder exists, no output is an input
// (or the manifest), the report is neither, and the report never shares a
// stream with the audio.
#ifndef SIM_APP_SIM_TARGETS_H
#define SIM_APP_SIM_TARGETS_H

#include "sim_app/sim_job.h"

#include <cstdint>
#include <string>

#include <sys/stat.h>

// A file as the kernel knows it: an existing one by its device and inode
// (links followed, so a link and a hard link are the file they name), one
// that does not exist yet by its folder's device and inode and its name
// there.  `known` is false when neither can be found (no such folder).
struct FileKey {
    bool known = false;
    bool stream = false;  // an existing file that is not a regular one
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string name;  // empty for an existing file

    // Whether writing it could replace what a run reads: a regular file, or
    // one yet to be made.  A pipe, a device or a socket is a stream, which a
    // run may read and write at once (a socket on descriptors 0 and 1).
    bool replaceable() const { return known && !stream; }

    bool operator<(const FileKey &other) const;
    bool operator==(const FileKey &other) const;
};

// What reading `path` reads ("-": standard input).
FileKey input_key(const std::string &path);

// What writing `path` creates or replaces ("-": standard output), by the
// rules of OutputTarget: links followed to the name that is stored.
FileKey output_key(const std::string &path);

// The key of what descriptor `fd` has open (unknown when it is closed).
FileKey descriptor_key(int fd);

// Whether writing `path` goes to what standard output has open.
bool writes_standard_output(const std::string &path);

// Empty when the folder that would hold `path` exists (or `path` is "-" or
// an existing file that is no folder); else the problem as the write would
// give it: `what` ("output" or "report") and the reason.
std::string target_folder_problem(const std::string &path, const char *what);

// The last folder looked up, kept by a check of many names in a few
// folders so that each folder is looked up once for a run of names in it.
struct FolderMemo {
    std::string path;
    bool found = false;  // path was looked up
    int error = 0;       // stat's errno, 0 when it succeeded
    struct stat status {};
};

// target_folder_problem and output_key of a path that is not "-" at once,
// from one look-up of each name: the problem (empty when there is none)
// and, in `key`, the file (known whenever there is no problem).  With a
// memo, the folder holding a name that does not exist yet is looked up
// only when it differs from the last one.
std::string target_problem(const std::string &path, const char *what, FileKey &key,
                           FolderMemo *memo = nullptr);

// input_key of a path that is not "-", with a memo of the folder.
FileKey named_input_key(const std::string &path, FolderMemo &memo);

// A 64-bit hash of what makes keys equal (known, device, inode, name).
uint64_t file_key_fingerprint(const FileKey &key);

// The checks of a run of one file, in order: the folders of the output and
// the report, the report and the audio both on standard output, the output
// being the input, the report being the input or the output.  Empty when
// the run may start, else its one problem (for "Error: " in front).
std::string run_targets_problem(const JobRequest &request);

#endif
