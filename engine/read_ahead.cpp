// ReadAhead: a file read a buffer at a time.
#include "engine/read_ahead.h"

#include <cstring>

ReadAhead::ReadAhead(host::File& file, int32_t bufferSize)
    : file_(file),
      size_(bufferSize),
      bytes_(static_cast<uint8_t*>(host::TryAlloc(static_cast<std::size_t>(bufferSize)))) {}

// Seek only records the position; the file itself is moved later, in Read, and only when a read
// must reach it, so seeks that land inside the buffer cost no system call.
bool ReadAhead::Seek(int64_t position) {
    if (position < 0) return false;
    position_ = position;
    return true;
}

int32_t ReadAhead::Read(void* into, int32_t n) {
    auto* out = static_cast<uint8_t*>(into);
    int32_t done = 0;
    while (done < n) {
        // Served from the buffer when the position lies in [start_, start_ + length_); with start_
        // 4096 and length_ 8192, position 5000 copies from bytes_[904].
        if (position_ >= start_ && position_ < start_ + length_) {
            const int32_t at = static_cast<int32_t>(position_ - start_);
            const int32_t count = length_ - at < n - done ? length_ - at : n - done;
            std::memcpy(out + done, bytes_.get() + at, static_cast<std::size_t>(count));
            done += count;
            position_ += count;
            continue;
        }
        // A read as long as the buffer gains nothing from it: straight to the caller.
        const bool direct = !bytes_ || n - done >= size_;
        // The file is sought only when it stands elsewhere; a failed seek leaves its position
        // unknown.
        if (filePosition_ != position_ && !file_.Seek(position_)) {
            filePosition_ = -1;
            return done > 0 ? done : -1;
        }
        filePosition_ = position_;
        const int32_t got =
            direct ? file_.Read(out + done, n - done) : file_.Read(bytes_.get(), size_);
        if (got <= 0) {
            if (got < 0) filePosition_ = -1;
            // Bytes already copied are returned first, so the error or end shows on the next call.
            return done > 0 ? done : got;
        }
        filePosition_ += got;
        if (direct) {
            position_ += got;
            return done + got;
        }
        // The loop then copies from the refilled buffer.
        start_ = position_;
        length_ = got;
    }
    return done;
}
