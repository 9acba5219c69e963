// A shrink compressor (ZIP method 1), for round-trip tests and benchmarks;
// the installer never compresses anything.
//
// Format notes (APPNOTE.TXT, "Shrinking"): LZW over bytes. Codes are packed
// least significant bit first, 9 bits wide at the start; 0-255 are literals,
// 257 up name dictionary strings, 256 escapes a command at the same width
// (1: one bit wider, up to 13; 2: partial clear). The decoder defines one code
// per code read after the first (previous string + first byte of this one),
// always the lowest free code; a partial clear frees every code that is no
// other code's prefix and puts the freed codes, ascending, at the head of the
// free list.
//
// This encoder widens the codes only when a code to send needs it and clears
// only when its dictionary (codes 257 to 8191) is full. The code sent just
// before a clear stays the decoder's "previous code", and the first code
// defined after the clear extends it; were it a dictionary code, the clear
// could free it (it is often a leaf) and that definition would hang off a
// free code. So once the dictionary is full the next string sent is cut to
// one literal byte, which no clear can free, and the clear follows it, before
// the decoder defines anything more. That also keeps the decoder from ever
// defining slot 8192 (which no 13-bit code names): decoders that have the
// slot and decoders that stop at 8191 then free the same codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace shrink {

// What Compress did, for tests and the command-line tool.
struct Stats {
    int maxCodeSize = 9;  // widest code sent
    int clears = 0;       // partial clears sent
};

// The compressed data of an entry holding `size` bytes at `data` (empty for
// empty input).
std::vector<uint8_t> Compress(const uint8_t* data, std::size_t size, Stats* stats = nullptr);

}  // namespace shrink
