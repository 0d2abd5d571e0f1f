// Where the bytes of an output file go, and how a regular target is
// replaced whole: written to a temporary file beside it, put on the disk and
// renamed over it only when complete.  Every encoder of the output shares
// these rules.
#ifndef AUDIO_OUT_OUTPUT_TARGET_H
#define AUDIO_OUT_OUTPUT_TARGET_H

#include <cstdio>
#include <string>

struct stat;

// The folder where a run keeps scratch data for the output `path`: the
// target's own folder (after following links) when the target is or will be
// a regular file, else (standard output, a pipe, a device, or a target that
// will be replaced in place because its folder takes no new file)
// scratch_folder().
std::string scratch_folder_for(const char *path);

// Follows symbolic links from `path` to the name under which the file itself
// is (or, for a link that names nothing yet, will be) stored: the name that
// OutputTarget::open replaces.  A relative link is taken from the link's own
// folder.  False for a chain too long to be a chain (a loop), where opening
// the path would fail as well.
bool resolve_links(const char *path, std::string &target);

// One output file's destination.  open picks it:
//   - "-": standard output, through a descriptor of its own;
//   - an existing file that is not a regular one (a pipe, a terminal,
//     /dev/null, a device; also one reached through /dev/stdout or
//     /dev/fd/N): opened and written directly;
//   - otherwise a temporary ".<name>.XXXXXX" beside the target (after
//     following symbolic links), with the target's permission bits (and,
//     where the process may set them, its owner and group) or 0666 & ~umask
//     for a new file; finish flushes it to the disk and renames it over the
//     target;
//   - except when the folder refuses the temporary file (no write
//     permission) around an existing regular file that may be written: that
//     file is opened and replaced in place, and a failure after open leaves
//     it damaged.
// A target destroyed before a true finish removes its temporary file,
// leaving an existing target as it was.
class OutputTarget {
public:
    OutputTarget() = default;
    ~OutputTarget();
    OutputTarget(const OutputTarget &) = delete;
    OutputTarget &operator=(const OutputTarget &) = delete;

    bool open(const char *path);
    // The stream of the bytes; null before a successful open and after
    // finish.  Its descriptor may be written directly while the stream
    // holds no buffered bytes.
    FILE *stream() const { return file_; }
    // True when the stream is a regular file from its start (the temporary
    // file, or the target replaced in place), which can be sought in.
    bool seekable() const { return !temporary_.empty() || replacedInPlace_; }
    // Closes the stream: a regular file is flushed and put on the disk
    // first, and the temporary file renamed over the target when nothing
    // failed, else removed.  True only when the whole file is stored.
    bool finish();

    // Records a failed step (errno, unless one is recorded already): finish
    // then gives false.  Returns false.
    bool fail();
    bool failed() const { return failed_; }
    // The errno of the first step that failed (ENOENT: the folder does not
    // exist), 0 when none is known.
    int error() const { return error_; }
    // True when open found the target's folder closed to a temporary file
    // and opened the existing target itself.
    bool replaced_in_place() const { return replacedInPlace_; }

private:
    bool adopt_temporary(int fd, const struct stat *existing);

    FILE *file_ = nullptr;
    std::string temporary_;  // empty when the target is written in place
    std::string target_;
    bool failed_ = false;
    bool replacedInPlace_ = false;
    int error_ = 0;
};

#endif
