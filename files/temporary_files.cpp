#include "files/temporary_files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// A run has one named temporary file at a time; a few slots leave room.
constexpr int kSlots = 4;

// Written only with the signals blocked; read by the handler.
char gPaths[kSlots][PATH_MAX];
volatile sig_atomic_t gInUse[kSlots];

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Blocks the handled signals for the lifetime of the object, so that the
// list never changes under the handler.
class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kSignals)
            sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;

private:
    sigset_t saved_;
};

// Async-signal-safe: unlink, signal and raise only.
void remove_and_end(int signalNumber)
{
    for (int i = 0; i < kSlots; ++i) {
        if (gInUse[i])
            unlink(gPaths[i]);
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

int slot_of(const std::string &path)
{
    for (int i = 0; i < kSlots; ++i) {
        if (gInUse[i] && path == gPaths[i])
            return i;
    }
    return -1;
}

}  // namespace

void remove_temporary_files_on_signals()
{
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals)
        sigaddset(&action.sa_mask, s);
    for (int s : kSignals) {
        struct sigaction old {};
        // A signal ignored by whoever started the process stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(s, &action, nullptr);
    }
    // A write past the file-size limit then fails with EFBIG, which the
    // writer handles like a full disk, instead of ending the process with a
    // temporary file left behind.
    signal(SIGXFSZ, SIG_IGN);
}

int create_listed_temporary(std::string &pattern)
{
    if (pattern.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const SignalsBlocked blocked;
    int slot = -1;
    for (int i = 0; i < kSlots && slot < 0; ++i) {
        if (!gInUse[i])
            slot = i;
    }
    if (slot < 0) {
        errno = EMFILE;
        return -1;
    }
    const int fd = mkstemp(&pattern[0]);
    if (fd >= 0) {
        std::memcpy(gPaths[slot], pattern.c_str(), pattern.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        gInUse[slot] = 1;
    }
    return fd;
}

void remove_listed_temporary(const std::string &path)
{
    const int error = errno;
    const SignalsBlocked blocked;
    unlink(path.c_str());
    const int slot = slot_of(path);
    if (slot >= 0)
        gInUse[slot] = 0;
    errno = error;
}

void unlist_temporary(const std::string &path)
{
    const SignalsBlocked blocked;
    const int slot = slot_of(path);
    if (slot >= 0)
        gInUse[slot] = 0;
}

ScratchFile::~ScratchFile()
{
    if (fd_ >= 0)
        close(fd_);
}

bool ScratchFile::create(const std::string &folder)
{
    std::string pattern = folder + "/.vocoder-scratch.XXXXXX";
    const SignalsBlocked blocked;
    fd_ = mkstemp(&pattern[0]);
    if (fd_ < 0)
        return false;
    unlink(pattern.c_str());
    return true;
}

bool ScratchFile::write(const float *samples, uint64_t count)
{
    const auto *bytes = reinterpret_cast<const char *>(samples);
    uint64_t left = count * sizeof(float);
    while (left > 0) {
        const ssize_t n = ::write(fd_, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        left -= static_cast<uint64_t>(n);
    }
    return true;
}

bool ScratchFile::rewind()
{
    return lseek(fd_, 0, SEEK_SET) == 0;
}

bool ScratchFile::read(float *samples, uint64_t count)
{
    auto *bytes = reinterpret_cast<char *>(samples);
    uint64_t left = count * sizeof(float);
    while (left > 0) {
        const ssize_t n = ::read(fd_, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = 0;
            return false;
        }
        bytes += n;
        left -= static_cast<uint64_t>(n);
    }
    return true;
}

std::string scratch_folder()
{
    const char *folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

int create_unnamed_file(const std::string &folder)
{
    std::string pattern = folder + "/.vocoder-scratch.XXXXXX";
    const SignalsBlocked blocked;
    const int fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd >= 0)
        unlink(pattern.c_str());
    return fd;
}
