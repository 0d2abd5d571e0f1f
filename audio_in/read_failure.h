// Why a read failed, as the reader and the copy of a once-only input report
// it: for a person's eyes only (the run's messages do not distinguish).
#ifndef AUDIO_IN_READ_FAILURE_H
#define AUDIO_IN_READ_FAILURE_H

enum class ReadFailure {
    kNone,
    kUnreadable,      // the path cannot be opened, or reading its bytes fails (errno)
    kIsDirectory,     // the path names a folder
    kNotAudio,        // libsndfile finds no audio it can read in the bytes
    kNoLayout,        // no channels or a zero sample rate
    kTooManySamples,  // more than kMaxReadSamples
    kCutShort,        // the data chunk claims more bytes than the file holds
    kUndecodable,     // the samples cannot be decoded to the end
    kNoMemory,
    kNoScratch,    // an input read only once could not be copied (errno)
    kCopyTooLong,  // an input read only once holds more than kMaxInputCopyBytes
};

#endif
