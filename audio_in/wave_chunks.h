// The chunk walk over RIFF, RIFX, RF64 and Wave64 headers that finds a data
// chunk claiming more bytes than the file holds.
#ifndef AUDIO_IN_WAVE_CHUNKS_H
#define AUDIO_IN_WAVE_CHUNKS_H

#include <cstdint>
#include <cstdio>

// Walks the chunks of a RIFF, RIFX, RF64 or Wave64 file of `fileLength`
// bytes and tells whether its data chunk claims more bytes than follow its
// header in the file (a cut-off download, a lying size).  libsndfile quietly
// shortens such a chunk to what is there; the reader refuses the file
// instead, as it does any file whose samples cannot all be read.  Any other
// layout gives false: libsndfile has already judged it.  The walk reads
// `file` from offset 0 and leaves its position anywhere.
//
// A RIFF or RIFX data size of 0x7FFFF000 or 0xFFFFFFFF is no claim but the
// placeholder of a writer that could not go back to its header (a pipe):
// such data runs to the end of the file, and the walk gives false.  A size
// of 0 is an empty data chunk, and any other size is held to the file.
//
// RIFF and RIFX: 4-byte tag, 32-bit size of the body (little- or big-endian),
// bodies padded to even length.  RF64: a data chunk sized 0xFFFFFFFF takes
// its 64-bit size from the ds64 chunk before it.  Wave64: 16-byte GUIDs,
// 64-bit sizes that count the 24-byte chunk header, chunks aligned to 8.
// A chunk before the data chunk that runs past the end, a Wave64 size below
// its own header, or more than 4096 chunks end the walk with false.
bool data_chunk_overruns(FILE *file, uint64_t fileLength);

// True when `path` is a regular file whose data chunk is cut short.  Other
// kinds of file (a pipe, say) are not opened a second time, and a file that
// cannot be opened gives false.
bool data_cut_short(const char *path);

#endif
