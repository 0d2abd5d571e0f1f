/*
 * Maps the outcome of a failed read or write to a short phrase, by fixed wording where the cause
 * is known and by the system's own errno text otherwise.
 */
#include "run/failure_reasons.h"

#include "audio_in/input_copy.h"

#include <cerrno>
#include <cstring>

std::string read_failure_reason(const char *path, ReadFailure failure, int error)
{
    switch (failure) {
    case ReadFailure::kUnreadable: return std::strerror(error);
    case ReadFailure::kIsDirectory: return "is a directory";
    case ReadFailure::kNotAudio:
        // The path is only compared with "-" to pick the wording, since standard input is not a
        // file the user named.
        return std::strcmp(path, "-") == 0 ? "standard input holds no audio libsndfile can read"
                                           : "not an audio file libsndfile can read";
    case ReadFailure::kNoLayout: return "the file declares no channels or a sample rate of 0";
    case ReadFailure::kTooManySamples: return "the file holds more than 1073741823 samples";
    case ReadFailure::kCutShort:
        return "the file is cut short: it holds less audio than it declares";
    case ReadFailure::kUndecodable: return "the audio data cannot be decoded to its end";
    case ReadFailure::kNoMemory: return "not enough memory to hold the samples";
    case ReadFailure::kNoScratch:
        // The errno text is added in parentheses only when there is one; 0 leaves the sentence
        // without it.
        return std::string("it can be read only once, and no copy could be kept in the "
                           "temporary folder") +
               (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string());
    case ReadFailure::kCopyTooLong:
        // Shifting by 30 turns bytes into whole GiB, rounding down.
        return "it can be read only once, and holds more than the " +
               std::to_string(kMaxInputCopyBytes >> 30) + " GiB of it that can be kept";
    case ReadFailure::kNone: break;
    }
    // Reached for kNone: no failure gives an empty reason.
    return std::string();
}

std::string write_failure_reason(int error)
{
    // These errnos get wording about folders; the rest fall to strerror.
    switch (error) {
    case 0: return std::string();
    case ENOENT: return "the folder does not exist";
    case ENOTDIR: return "a part of the path is not a folder";
    case EISDIR: return "is a directory";
    default: return std::strerror(error);
    }
}
