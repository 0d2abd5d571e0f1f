// Temporary files of a run, and their removal when the run is interrupted.
//
// Two kinds.  A named temporary file (the output written beside its target
// before the rename) is listed while it exists, so that SIGINT, SIGTERM,
// SIGHUP or SIGPIPE removes it before the process ends by that signal.  A
// scratch file (the vocoded floats, a copy of an input read from a pipe) is
// unlinked the moment it is created: it has no name to leave behind, however
// the process ends, and its space returns when its descriptor is closed.
#ifndef FILES_TEMPORARY_FILES_H
#define FILES_TEMPORARY_FILES_H

#include <cstdint>
#include <string>

// Installs the handlers that remove the listed files and then end the
// process by the same signal, with its default action; a signal that the
// process was started with ignored (SIGHUP under nohup) stays ignored.
// SIGXFSZ is ignored, so that a write past the file-size limit fails
// (EFBIG) and its file is removed.  Call once, early.
void remove_temporary_files_on_signals();

// mkstemp on `pattern` (ending in XXXXXX, replaced in place), listed for
// removal on a signal before the call returns.  -1 with errno on failure.
int create_listed_temporary(std::string &pattern);

// Removes a listed file and takes it off the list.  Keeps errno.
void remove_listed_temporary(const std::string &path);

// Takes a file off the list without removing it (it was renamed).
void unlist_temporary(const std::string &path);

// A file of raw floats with no name, in `folder`: created, unlinked at once
// and closed by the destructor.  Reads and writes go through one descriptor,
// each call moving its own position.
class ScratchFile {
public:
    ScratchFile() = default;
    ~ScratchFile();
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    // False with errno when no file can be made there.
    bool create(const std::string &folder);
    bool write(const float *samples, uint64_t count);
    // Back to the start, for reading what was written.
    bool rewind();
    // Reads exactly `count` samples; false (errno 0 at the end of the file)
    // when fewer are there.
    bool read(float *samples, uint64_t count);

private:
    int fd_ = -1;
};

// The folder for scratch files that belong to no target: $TMPDIR, or /tmp.
std::string scratch_folder();

// A file with no name in `folder`, for scratch bytes of any kind: made and
// unlinked with the signals of remove_temporary_files_on_signals held off,
// so that no name is left however the process ends.  Its descriptor, open
// for reading and writing; -1 with errno when no file can be made there.
int create_unnamed_file(const std::string &folder);

#endif
