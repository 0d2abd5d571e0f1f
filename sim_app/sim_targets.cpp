/*
 * Gives each path or descriptor a key by device and inode, so that two names of one file compare
 * equal, and checks a run's targets with these keys before work starts. target_problem does the
 * look-up and yields both the problem and the key; the other path functions wrap it and keep one
 * of the two. run_targets_problem checks the folders first, then the streams, and compares keys
 * last. A key tells what was on the disk when it was made.
 */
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
    // A folder counts as a stream here too, which target_problem must undo when it builds a new
    // file's key.
    key.stream = !S_ISREG(status.st_mode);
    key.device = static_cast<uint64_t>(status.st_dev);
    key.inode = static_cast<uint64_t>(status.st_ino);
    return key;
}

std::string folder_of(const std::string &path)
{
    // "out/x.wav" gives "out", "x.wav" gives "." and "/x.wav" gives "/", where cutting at the
    // slash would leave nothing.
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

std::string write_problem(const std::string &path, const char *what, int error)
{
    return std::string("Could not write the ") + what + " \"" + path + "\" (" +
           std::strerror(error) + ").";
}

}  // namespace

std::string target_problem(const std::string &path, const char *what, FileKey &key,
                           FolderMemo *memo)
{
    // Cleared first, so that a key from an earlier path does not outlive a failed look-up.
    key = FileKey();
    // lstat first: a name that is no link is what stat finds, and a name
    // that lstat cannot find stat cannot either; only a link needs both.
    struct stat status;
    std::string target = path;
    if (lstat(path.c_str(), &status) == 0) {
        // For a link, stat overwrites status with the file it leads to, so the key is that file's
        // and not the link's.
        if (!S_ISLNK(status.st_mode) || stat(path.c_str(), &status) == 0) {
            key = key_of(status);
            return S_ISDIR(status.st_mode) ? write_problem(path, what, EISDIR) : std::string();
        }
        // The link leads to no file that stat can reach. Writing would create the name it points
        // to, so the folder and name below come from target, while messages still show the path as
        // given.
        if (!resolve_links(path.c_str(), target))
            return write_problem(path, what, ELOOP);
    }
    FolderMemo here;
    FolderMemo &looked = memo != nullptr ? *memo : here;
    const std::string folderPath = folder_of(target);
    // A failed look-up is remembered as well, so many names in a missing folder cost one stat.
    // Folders are compared as text: "out" and "./out" are looked up separately.
    if (!looked.found || looked.path != folderPath) {
        looked.path = folderPath;
        looked.found = true;
        looked.error = stat(folderPath.c_str(), &looked.status) == 0 ? 0 : errno;
    }
    const struct stat &folder = looked.status;
    if (looked.error != 0)
        return write_problem(path, what, looked.error);
    // Reached by a path such as "a.wav/x.wav", where a.wav is a regular file.
    if (!S_ISDIR(folder.st_mode))
        return write_problem(path, what, ENOTDIR);
    const std::string name = name_of(target);
    if (name.empty() || name == "." || name == "..")
        return write_problem(path, what, EISDIR);
    key = key_of(folder);
    // key_of marked the folder as a stream. Left so, replaceable() would be false for a file yet
    // to be made, and the comparison with the input would be skipped.
    key.stream = false;
    // The name keeps the new file's key apart from that of the folder itself, whose name is empty.
    key.name = name;
    return std::string();
}

uint64_t file_key_fingerprint(const FileKey &key)
{
    // splitmix64's finalizer over the device, the inode and the name's
    // FNV-1a hash in turn.
    const auto mix = [](uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9u;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebu;
        return x ^ (x >> 31);
    };
    uint64_t name = 0xcbf29ce484222325u;
    for (const char c : key.name) {
        // Widening a signed char directly would set the upper bits for bytes above 127.
        name ^= static_cast<unsigned char>(c);
        name *= 0x100000001b3u;
    }
    // mix(0) is 0, so the added constant keeps device 0 from starting the chain at zero.
    uint64_t h = mix(key.device + 0x9e3779b97f4a7c15u);
    h = mix(h ^ key.inode);
    // Like the comparisons below, the hash leaves out stream. Equal hashes do not prove equal
    // keys; operator== has to decide.
    return mix(h ^ name ^ (key.known ? 1u : 0u));
}

bool FileKey::operator<(const FileKey &other) const
{
    // Unlike operator==, this treats two unknown keys as equivalent, and it sorts them before the
    // known ones.
    return std::tie(known, device, inode, name) <
           std::tie(other.known, other.device, other.inode, other.name);
}

bool FileKey::operator==(const FileKey &other) const
{
    // An unknown key equals nothing, not even itself, so two failed look-ups are never taken for
    // one file.
    return known && other.known && device == other.device && inode == other.inode &&
           name == other.name;
}

FileKey descriptor_key(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 ? key_of(status) : FileKey();
}

namespace {

FileKey path_key(const std::string &path)
{
    FileKey key;
    // The problem is dropped, so what it would call the file does not matter; a failed look-up
    // shows as an unknown key.
    target_problem(path, "", key);
    return key;
}

}  // namespace

FileKey named_input_key(const std::string &path, FolderMemo &memo)
{
    FileKey key;
    target_problem(path, "", key, &memo);
    return key;
}

FileKey input_key(const std::string &path)
{
    // A missing input still gets a key from its folder and name, so it can match an output of the
    // same name.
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
    // This catches more than "-": with standard output redirected to out.wav, the path out.wav is
    // standard output too.
    return standardOutput.known && output_key(path) == standardOutput;
}

std::string target_folder_problem(const std::string &path, const char *what)
{
    if (path == "-")
        return std::string();
    FileKey key;
    return target_problem(path, what, key);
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
    // Only a replaceable file is refused, since one socket or terminal may serve as both input and
    // output.
    if (output.replaceable() && output == input)
        return "The output \"" + request.output + "\" is an input of this run.";
    if (reported) {
        const FileKey report = output_key(request.report);
        // The match with the output has no such exception: audio and report would mix even on a
        // stream.
        if ((report.replaceable() && report == input) || report == output)
            return "The report \"" + request.report + "\" is an input or the output of this run.";
    }
    return std::string();
}
