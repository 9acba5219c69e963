// Reads a file through a buffer, so that a walk over many small entries of
// one archive (each a local header and a little data, one after the other)
// costs one system call per buffer instead of a seek and a read or two per
// entry. Positions are absolute file positions, as host::File's.
#pragma once

#include <cstdint>

#include "platform/host.h"

class ReadAhead {
public:
    // Reads `file`, which must outlive it, `bufferSize` bytes at a time.
    // Without its buffer (out of memory) every read goes to the file directly.
    ReadAhead(host::File& file, int32_t bufferSize);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Moves the read position; false for a negative one, as host::File::Seek.
    bool Seek(int64_t position);
    // Reads up to n bytes from the read position: the count read (0 at the
    // end of the file), or -1 when the file fails before any byte came.
    int32_t Read(void* into, int32_t n);

private:
    host::File& file_;
    const int32_t size_;
    host::Owned<uint8_t> bytes_;
    int64_t start_ = 0;          // file position of bytes_[0]
    int32_t length_ = 0;         // bytes of the buffer that hold the file's
    int64_t position_ = 0;       // where the next Read starts
    int64_t filePosition_ = -1;  // where the file itself stands; -1 unknown
};
