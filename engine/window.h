// WARNING: internal to the engine (and its tests). The sliding window that
// inflate, explode and unreduce decode into: the first `size` bytes of Slide
// (a power of two: 32768 for inflate and explode, 16384 for unreduce),
// written out through FlushOutput whenever it fills, and read back by the
// matches of the decoders' back-references.
//
// A match copies `length` bytes from `distance` bytes back (at most the
// window's size), one byte after the other in increasing order, so that a
// source that overlaps the bytes being written repeats the pattern (distance
// 1 repeats the last byte). A source that lies before the window's start
// continues at its end (the previous window's bytes); before the first
// flush, what lies before the entry's first byte reads as zeros, whatever
// Slide held.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/engine_state.h"

// The two copies of a match that can happen without a flush. A decoder's
// hottest loop may call them on its own locals.
namespace window_copy {

// Behind `to`, ending at least 8 bytes before the window's end.
inline void CopyBehind(uint8_t* to, uint32_t distance, uint32_t length) {
    const uint8_t* from = to - distance;
    if (distance >= 8) {
        // Eight bytes at a time reads only bytes already final. The up to
        // seven bytes written past the match are put back: a distance near
        // the window's size may still read them.
        // Most matches are short: the first one or two words come before
        // the loop.
        uint64_t after, word;
        std::memcpy(&after, to + length, sizeof after);
        std::memcpy(&word, from, sizeof word);
        std::memcpy(to, &word, sizeof word);
        if (length > 8) {
            std::memcpy(&word, from + 8, sizeof word);
            std::memcpy(to + 8, &word, sizeof word);
            for (uint32_t i = 16; i < length; i += 8) {
                std::memcpy(&word, from + i, sizeof word);
                std::memcpy(to + i, &word, sizeof word);
            }
        }
        std::memcpy(to + length, &after, sizeof after);
    } else if (distance == 1) {
        std::memset(to, from[0], length);
    } else {
        for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    }
}

// From a source that wraps to the end of a window of `size` bytes (a power
// of two), to `pos`, with room for the match before the window's end.
inline void CopyAround(uint8_t* slide, uint32_t size, uint32_t pos, uint32_t distance,
                       uint32_t length) {
    const uint32_t source = (pos - distance) & (size - 1);
    uint8_t* to = slide + pos;
    if (distance == 1) {
        std::memset(to, slide[source], length);
    } else if (source > pos && source - pos >= length && source + length <= size) {
        std::memcpy(to, slide + source, length);  // wholly ahead, no overlap
    } else {
        for (uint32_t i = 0; i < length; ++i) to[i] = slide[(source + i) & (size - 1)];
    }
}

}  // namespace window_copy

class SlideWindow {
public:
    // A window at the start of an entry. Inflate also takes one up again in
    // the middle of its window for each block (`pos`), and then lets Slide's
    // own zeros, cleared for the entry, stand for what lies before its start
    // (`firstWindow` false): the same bytes.
    SlideWindow(EngineState& s, uint32_t size, uint32_t pos = 0, bool firstWindow = true)
        : s_(s), slide_(s.Slide), size_(size), pos_(pos), nothingFlushed_(firstWindow) {}

    uint32_t Position() const { return pos_; }
    uint32_t Room() const { return size_ - pos_; }

    // False when the full window could not be written.
    bool Put(uint8_t byte) {
        slide_[pos_++] = byte;
        return pos_ < size_ || Wrap();
    }

    // Appends n bytes (n <= Room()); false when a full window could not be
    // written.
    bool Append(const uint8_t* bytes, uint32_t n) {
        std::memcpy(slide_ + pos_, bytes, n);
        pos_ += n;
        return pos_ < size_ || Wrap();
    }

    // Whether a match of `length` bytes behind the position fits before the
    // window's end with room to spare for CopyInside.
    bool FitsInside(uint32_t distance, uint32_t length) const {
        return distance <= pos_ && pos_ + length + kSlack <= size_;
    }
    // The copy when FitsInside: no wrap, no flush.
    void CopyInside(uint32_t distance, uint32_t length) {
        window_copy::CopyBehind(slide_ + pos_, distance, length);
        pos_ += length;
    }

    // Any match; false when a full window could not be written on the way.
    bool Copy(uint32_t distance, uint32_t length) {
        if (FitsInside(distance, length)) {
            CopyInside(distance, length);
            return true;
        }
        return CopyInChunks((pos_ - distance) & (size_ - 1), length);
    }

    // Writes what the window holds (also nothing); false when that failed.
    bool Finish() { return FlushOutput(s_, static_cast<uint16_t>(pos_)); }

private:
    // What CopyInside may write past a match's end.
    static constexpr uint32_t kSlack = 8;

    bool Wrap() {
        if (!FlushOutput(s_, static_cast<uint16_t>(size_))) return false;
        pos_ = 0;
        nothingFlushed_ = false;
        return true;
    }

    // Chunks that end where the source or the destination reaches the
    // window's end, so no index passes it and the full window is written
    // between two chunks.
    bool CopyInChunks(uint32_t source, uint32_t length) {
        while (length > 0) {
            source &= size_ - 1;
            uint32_t chunk = size_ - (source > pos_ ? source : pos_);
            if (chunk > length) chunk = length;
            length -= chunk;
            uint8_t* to = slide_ + pos_;
            if (nothingFlushed_ && pos_ <= source) {
                std::memset(to, 0, chunk);  // before the entry's first byte
            } else if (source < pos_ && pos_ - source >= chunk) {
                std::memcpy(to, slide_ + source, chunk);
            } else if (source > pos_) {
                std::memmove(to, slide_ + source, chunk);  // reads ahead of the writes
            } else {
                const uint8_t* from = slide_ + source;  // overlapping: the pattern repeats
                for (uint32_t i = 0; i < chunk; ++i) to[i] = from[i];
            }
            pos_ += chunk;
            source += chunk;
            if (pos_ == size_ && !Wrap()) return false;
        }
        return true;
    }

    EngineState& s_;
    uint8_t* slide_;
    uint32_t size_;
    uint32_t pos_;
    bool nothingFlushed_;
};
