/*
 * Turns one byte string into a vocoding run and judges the result. run_fuzz_case cuts the bytes
 * into two in-memory files, counts their frames with read_wave_file, takes the settings from one
 * selector byte and passes the paths to run_vocoding. After a success the output's size and header
 * are compared with those frame counts; then the output is deleted and its folder must be empty.
 * The first rule broken is the one reported.
 */
#include "fuzz_case.h"

#include "audio_in/wave_reader.h"
#include "run/settings.h"
#include "run/vocoding_run.h"

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// An anonymous in-memory file holding `size` bytes, opened by path through
// /proc/self/fd like any file on disk.
class MemoryFile {
public:
    MemoryFile(const char *name, const uint8_t *data, size_t size)
        : fd_(memfd_create(name, MFD_CLOEXEC))
    {
        size_t done = 0;
        while (fd_ >= 0 && done < size) {
            // A write may take fewer bytes than asked, so each pass resumes at `done`.
            const ssize_t n = write(fd_, data + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // A copy would close the same descriptor a second time.
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    bool ok() const { return fd_ >= 0; }
    const char *path() const { return path_.c_str(); }

private:
    int fd_;
    std::string path_;
};

// Returns 0 for a file the reader refuses and leaves `channels` untouched, so malformed input
// passes the frame cap and still reaches run_vocoding.
uint64_t frames_in(const char *path, uint32_t &channels)
{
    SampleBuffer buffer;
    if (!read_wave_file(path, buffer))
        return 0;
    channels = buffer.channelCount;
    return buffer.frameCount;
}

// A file that cannot be opened gives no bytes, which check_output reports as a wrong size, since
// it expects at least 44.
std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::vector<uint8_t> bytes;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    return bytes;
}

// The caller must ensure that at + 3 lies inside `b`; check_output tests the size first.
uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// Names in the output's folder other than . and ..
int entries_in(const std::string &folder)
{
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            ++count;
    }
    closedir(dir);
    return count;
}

std::string check_output(const std::string &outputPath, uint64_t frames, uint32_t channels)
{
    const std::vector<uint8_t> bytes = file_bytes(outputPath);
    // For example, 100 frames of 2 channels make 400 data bytes: a file of 444, with 400 stored at
    // offset 40 and 436 at offset 4.
    const uint64_t dataBytes = frames * channels * 2;
    if (bytes.size() != 44 + dataBytes)
        return "success with an output of " + std::to_string(bytes.size()) + " bytes, expected " +
               std::to_string(44 + dataBytes);
    if (le32(bytes, 40) != dataBytes || le32(bytes, 4) != 36 + dataBytes)
        return "success with header sizes that do not match the frames";
    return "";
}

}  // namespace

FuzzOutcome run_fuzz_case(const uint8_t *data, size_t size, const std::string &outputPath)
{
    FuzzOutcome outcome;
    if (size < kFuzzHeaderBytes)
        return outcome;
    const size_t body = size - kFuzzHeaderBytes;
    // The + 1 lets the carrier take the whole body and avoids a modulo by zero when the body is
    // empty. With a body of 10, a stored 15 gives 15 % 11 = 4: 4 carrier bytes, 6 modulator bytes.
    const size_t split = (size_t(data[0]) | size_t(data[1]) << 8) % (body + 1);
    const uint8_t selector = data[2];
    MemoryFile carrierFile("carrier", data + kFuzzHeaderBytes, split);
    MemoryFile modulatorFile("modulator", data + kFuzzHeaderBytes + split, body - split);
    if (!carrierFile.ok() || !modulatorFile.ok())
        return outcome;
    outcome.carrierPath = carrierFile.path();
    outcome.modulatorPath = modulatorFile.path();

    uint32_t carrierChannels = 0;
    uint32_t modulatorChannels = 0;
    const uint64_t carrierFrames = frames_in(carrierFile.path(), carrierChannels);
    const uint64_t modulatorFrames = frames_in(modulatorFile.path(), modulatorChannels);
    if (carrierFrames > kFuzzMaxFrames || modulatorFrames > kFuzzMaxFrames)
        return outcome;

    static const double kShifts[4] = {1.0, 0.25, 2.0, 4.0};
    Settings settings;
    settings.carrierPath = carrierFile.path();
    settings.modulatorPath = modulatorFile.path();
    settings.outputPath = outputPath.c_str();
    // For example, selector 0xB5 gives 9 bands, 2 filters per band, shift 0.25 and reaction time
    // 0.002.
    settings.bandCount = 4 + (selector & 0x0Fu);
    settings.filtersPerBand = 1 + ((selector >> 4) & 1u);
    settings.formantShift = kShifts[(selector >> 5) & 3u];
    settings.reactionTime = (selector & 0x80u) != 0 ? 0.002 : 0.03;

    outcome.ran = true;
    outcome.status = run_vocoding(settings);
    std::fflush(stdout);

    const size_t slash = outputPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : outputPath.substr(0, slash);
    if (outcome.status == kExitSuccess) {
        // The shorter input sets the expected length, and the carrier alone sets the channel
        // count.
        const uint64_t frames = carrierFrames < modulatorFrames ? carrierFrames : modulatorFrames;
        outcome.problem = check_output(outputPath, frames, carrierChannels);
    } else if (outcome.status != kExitFailure) {
        outcome.problem = "exit status " + std::to_string(outcome.status);
    }
    unlink(outputPath.c_str());
    // A folder that cannot be opened counts as -1, so it is reported here too.
    if (outcome.problem.empty() && entries_in(folder) != 0)
        outcome.problem = "files left in the output folder";
    return outcome;
}
