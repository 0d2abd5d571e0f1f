/* Preloaded into the program by the output-safety tests (LD_PRELOAD): it
 * stands between the program and the C library's fsync and rename.
 *
 *   IO_TRACE_LOG=path          each call appends one line to `path`:
 *                              "fsync NAME" (the file the descriptor has
 *                              open, as /proc/self/fd shows it) or
 *                              "rename FROM TO", in the order of the calls.
 *   IO_TRACE_FSYNC_ERRNO=n     every fsync fails with errno n instead of
 *                              reaching the disk.
 *
 * Built without sanitizers: it is loaded ahead of their runtime. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void append_line(const char *line, size_t length)
{
    const char *log = getenv("IO_TRACE_LOG");
    if (log == NULL || *log == '\0')
        return;
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    /* One write a line, so that the lines of a call stay whole. */
    if (write(fd, line, length) < 0) {
        /* nothing to do: the test sees the line missing */
    }
    close(fd);
}

int fsync(int fd)
{
    const int saved = errno;
    char link[64];
    char name[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, name, sizeof name - 1);
    name[n > 0 ? n : 0] = '\0';
    char line[4200];
    const int length = snprintf(line, sizeof line, "fsync %s\n", name);
    if (length > 0)
        append_line(line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
    errno = saved;

    const char *failure = getenv("IO_TRACE_FSYNC_ERRNO");
    if (failure != NULL && *failure != '\0') {
        errno = atoi(failure);
        return -1;
    }
    int (*real_fsync)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    if (real_fsync == NULL) {
        errno = ENOSYS;
        return -1;
    }
    return real_fsync(fd);
}

int rename(const char *from, const char *to)
{
    const int saved = errno;
    char line[8300];
    const int length = snprintf(line, sizeof line, "rename %s %s\n", from, to);
    if (length > 0)
        append_line(line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
    errno = saved;

    int (*real_rename)(const char *, const char *) =
        (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    if (real_rename == NULL) {
        errno = ENOSYS;
        return -1;
    }
    return real_rename(from, to);
}
