#include "sim_app/sim_targets.h"

#include "audio_out/output_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>

namespace {

FileKey key_of(const struct stat &status)
{
    FileKey key;
    key.known = true;
    key.stream = !S_ISREG(status.st_mode);
    key.device = static_cast<uint64_t>(status.st_dev);
    key.inode = static_cast<uint64_t>(status.st_ino);
    return key;
}

std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string name_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The key of a named file: itself when it exists, else its folder and the
// name it will have there (after the links that OutputTarget follows).
FileKey path_key(const std::string &path)
{
    struct stat status;
    if (stat(path.c_str(), &status) == 0)
        return key_of(status);
    std::string target;
    if (!resolve_links(path.c_str(), target))
        return FileKey();
    const std::string name = name_of(target);
    struct stat folder;
    if (name.empty() || name == "." || name == ".." ||
        stat(folder_of(target).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return FileKey();
    FileKey key = key_of(folder);
    key.stream = false;
    key.name = name;
    return key;
}

std::string write_problem(const std::string &path, const char *what, int error)
{
    return std::string("Could not write the ") + what + " \"" + path + "\" (" +
           std::strerror(error) + ").";
}

}  // namespace

bool FileKey::operator<(const FileKey &other) const
{
    return std::tie(known, device, inode, name) <
           std::tie(other.known, other.device, other.inode, other.name);
}

bool FileKey::operator==(const FileKey &other) const
{
    return known && other.known && device == other.device && inode == other.inode &&
           name == other.name;
}

FileKey descriptor_key(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 ? key_of(status) : FileKey();
}

FileKey input_key(const std::string &path)
{
    return path == "-" ? descriptor_key(STDIN_FILENO) : path_key(path);
}

FileKey output_key(const std::string &path)
{
    return path == "-" ? descriptor_key(STDOUT_FILENO) : path_key(path);
}

bool writes_standard_output(const std::string &path)
{
    if (path == "-")
        return true;
    const FileKey standardOutput = descriptor_key(STDOUT_FILENO);
    return standardOutput.known && output_key(path) == standardOutput;
}

std::string target_folder_problem(const std::string &path, const char *what)
{
    if (path == "-")
        return std::string();
    struct stat status;
    if (stat(path.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode) ? write_problem(path, what, EISDIR) : std::string();
    std::string target;
    if (!resolve_links(path.c_str(), target))
        return write_problem(path, what, ELOOP);
    struct stat folder;
    if (stat(folder_of(target).c_str(), &folder) != 0)
        return write_problem(path, what, errno);
    if (!S_ISDIR(folder.st_mode))
        return write_problem(path, what, ENOTDIR);
    const std::string name = name_of(target);
    if (name.empty() || name == "." || name == "..")
        return write_problem(path, what, EISDIR);
    return std::string();
}

std::string run_targets_problem(const JobRequest &request)
{
    const bool reported = !request.report.empty();
    std::string problem = target_folder_problem(request.output, "output");
    if (problem.empty() && reported)
        problem = target_folder_problem(request.report, "report");
    if (!problem.empty())
        return problem;
    if (reported && writes_standard_output(request.output) &&
        writes_standard_output(request.report))
        return "The report cannot go to standard output when the audio does.";
    const FileKey input = input_key(request.input);
    const FileKey output = output_key(request.output);
    if (output.replaceable() && output == input)
        return "The output \"" + request.output + "\" is an input of this run.";
    if (reported) {
        const FileKey report = output_key(request.report);
        if ((report.replaceable() && report == input) || report == output)
            return "The report \"" + request.report + "\" is an input or the output of this run.";
    }
    return std::string();
}
