#include "audio_out/output_target.h"

#include "files/temporary_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

bool resolve_links(const char *path, std::string &target)
{
    constexpr int kMaxLinks = 40;  // the kernel's own limit for one lookup
    target = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat link;
        if (lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return true;
        char named[PATH_MAX];
        const ssize_t length = readlink(target.c_str(), named, sizeof named);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof named)
            return false;
        std::string next(named, static_cast<size_t>(length));
        const size_t slash = target.rfind('/');
        if (next[0] != '/' && slash != std::string::npos)
            next = target.substr(0, slash + 1) + next;
        target = next;
    }
    return false;
}

namespace {

// The folder part of a path ("." for a bare name).
std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Creates the listed temporary file beside `target`: ".<name>.XXXXXX", or a
// shorter ".vocoder.XXXXXX" when that name would be too long for the folder.
int create_temporary(const std::string &target, std::string &temporary)
{
    const size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    temporary = folder + "/." + name + ".XXXXXX";
    int fd = create_listed_temporary(temporary);
    if (fd < 0 && errno == ENAMETOOLONG) {
        temporary = folder + "/.vocoder.XXXXXX";
        fd = create_listed_temporary(temporary);
    }
    return fd;
}

// The permission bits that replacing the target must not change: those of
// the existing file, or 0666 & ~umask for a new one, as fopen would give.
mode_t permissions_for(const struct stat *existing)
{
    if (existing != nullptr)
        return existing->st_mode & 0777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Whether `path` is written in place: standard output, or an existing file
// that is not a regular one (a pipe, a terminal, a device).  Asked of the
// path itself, so that the kernel follows every link, the /proc/self/fd ones
// included (their text names no file).
bool written_in_place(const char *path)
{
    struct stat existing;
    return std::strcmp(path, "-") == 0 ||
           (stat(path, &existing) == 0 && !S_ISREG(existing.st_mode));
}

// Whether the target of a run is to be replaced in place, because its
// folder takes no new file from this process while the file itself may be
// written: the one case where WaveFileWriter::open falls back to opening
// the target.  Asked of the permissions, for the effective ids.
bool will_be_replaced_in_place(const std::string &target)
{
    struct stat existing;
    return stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
           faccessat(AT_FDCWD, folder_of(target).c_str(), W_OK | X_OK, AT_EACCESS) != 0 &&
           faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

std::string scratch_folder_for(const char *path)
{
    std::string target;
    if (written_in_place(path) || !resolve_links(path, target) || will_be_replaced_in_place(target))
        return scratch_folder();
    return folder_of(target);
}

OutputTarget::~OutputTarget()
{
    if (file_ != nullptr)
        std::fclose(file_);
    if (!temporary_.empty())
        remove_listed_temporary(temporary_);
}

bool OutputTarget::fail()
{
    if (error_ == 0)
        error_ = errno;
    failed_ = true;
    return false;
}

bool OutputTarget::open(const char *path)
{
    errno = 0;
    if (std::strcmp(path, "-") == 0) {
        // A descriptor of its own, so that closing the stream leaves
        // descriptor 1 open.
        const int fd = dup(STDOUT_FILENO);
        if (fd < 0)
            return fail();
        file_ = fdopen(fd, "wb");
        if (file_ == nullptr) {
            fail();
            close(fd);
            return false;
        }
        return true;
    }
    if (written_in_place(path)) {
        file_ = std::fopen(path, "wb");
        return file_ != nullptr || fail();
    }
    std::string target;
    if (!resolve_links(path, target)) {
        errno = ELOOP;
        return fail();
    }
    // Written under a temporary name in the target's folder, put on the
    // disk and only then renamed over the target, so that a full disk or a
    // device error leaves an existing file as it was.
    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;
    const int fd = create_temporary(target, temporary_);
    if (fd < 0) {
        temporary_.clear();
        // A folder that refuses the temporary file, with a target that may
        // be written: the target is opened and replaced in place, as
        // fopen(path, "wb") would, so a failure from here on leaves it
        // damaged.
        if (!exists || !S_ISREG(existing.st_mode) || (errno != EACCES && errno != EPERM))
            return fail();
        file_ = std::fopen(target.c_str(), "wb");
        if (file_ == nullptr)
            return fail();
        replacedInPlace_ = true;
    } else if (!adopt_temporary(fd, exists ? &existing : nullptr)) {
        return false;
    }
    target_ = target;
    return true;
}

// The temporary file gets the target's permission bits (and, where the
// process may set them, its owner and group) before it becomes the stream.
bool OutputTarget::adopt_temporary(int fd, const struct stat *existing)
{
    bool ok = true;
    if (existing != nullptr && (existing->st_uid != geteuid() || existing->st_gid != getegid())) {
        // Only a privileged process may give the file away; an unprivileged
        // one keeps its own ids, as a freshly created file would have.
        if (fchown(fd, existing->st_uid, existing->st_gid) != 0 && errno != EPERM)
            ok = false;
    }
    if (ok && fchmod(fd, permissions_for(existing)) != 0)
        ok = false;
    file_ = ok ? fdopen(fd, "wb") : nullptr;
    if (file_ == nullptr) {
        fail();
        close(fd);
        return false;
    }
    return true;
}

bool OutputTarget::finish()
{
    if (file_ == nullptr)
        return false;
    FILE *file = file_;
    file_ = nullptr;
    if (temporary_.empty()) {
        // A target replaced in place is put on the disk as a renamed one
        // would be.  A failed flush at close (a full device, say) means the
        // file is not whole.
        if (replacedInPlace_ && (std::fflush(file) != 0 || fsync(fileno(file)) != 0))
            fail();
        if (std::fclose(file) != 0)
            fail();
        return !failed_;
    }
    // Each step runs even after a failure; the first failure's errno is kept.
    if (std::fflush(file) != 0)
        fail();
    if (fsync(fileno(file)) != 0)
        fail();
    if (std::fclose(file) != 0)
        fail();
    if (!failed_ && rename(temporary_.c_str(), target_.c_str()) != 0)
        fail();
    if (failed_) {
        remove_listed_temporary(temporary_);
    } else {
        unlist_temporary(temporary_);
    }
    temporary_.clear();
    return !failed_;
}
