// WARNING: internal to the engine (and its tests). Callers use engine/unzip.h.
//
// Unshrink (ZIP method 1): LZW with codes of 9 to 13 bits whose dictionary is
// never emptied, only partially cleared (its leaf codes freed for reuse).
//
// Format notes (APPNOTE, "Shrinking")
// -----------------------------------
// Codes are read LSB-first with no alignment, 9 bits wide at the start. The
// first code is a literal whose low 8 bits are output. After it, codes 0-255
// are literals, 257-8191 name dictionary strings, and 256 escapes a command
// read at the same width: 1 widens the codes by one bit, 2 frees every leaf
// code (no other code's prefix). Nothing marks the end: the stream stops when
// fewer bits than a code remain of the entry's compressed size.
//
// The whole dictionary lives in Slide, in four regions that fill it exactly:
//
//     offset  size    region
//     0       767     EmitBuffer    output waiting for FlushOutput
//     767     15872   PrefixTable   16-bit prefix entry of code c at c - 257
//     16639   7936    SuffixTable   suffix byte of code c at c - 257
//     24575   8193    StringStack   one string, built from index 8192 down
//
// A prefix entry is 0-8191 for a code in use; a free code's entry holds the
// negated number of the next free code, so the free list is threaded through
// the table (FreeHead 8193: nothing free). The prefix entries are not aligned
// (offset 767), so they are reached through memcpy.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"

// The dictionary's numbers and the regions' offsets in Slide.
namespace unshrink {

constexpr int32_t kEmitBufferSize = 767;
constexpr int32_t kFirstCode = 257;    // first dictionary code
constexpr int32_t kLastSlot = 8192;    // last table slot (a 13-bit code never names it)
constexpr int32_t kNoFreeCode = 8193;  // FreeHead when no code is free
constexpr int32_t kCodeCount = kLastSlot - kFirstCode + 1;  // 7936
constexpr int32_t kPrefixOffset = kEmitBufferSize;
constexpr int32_t kSuffixOffset = kPrefixOffset + 2 * kCodeCount;
constexpr int32_t kStackOffset = kSuffixOffset + kCodeCount;
constexpr int32_t kStackTop = 8192;    // StringStack index of a string's last byte
// The output batch: room for 42 whole emit buffers, written at once.
constexpr int32_t kBatchSize = 42 * kEmitBufferSize;
static_assert(kSuffixOffset == 16639 && kStackOffset == 24575, "unshrink regions");
static_assert(kStackOffset + kStackTop + 1 == engine::kSlideSize, "the regions fill Slide exactly");

}  // namespace unshrink

// The decoder's state shared by UnshrinkEntry, EmitByte, FlushEmitBuffer and
// ClearLeafCodes: the four regions of Slide and the two counters.
struct UnshrinkState {
    uint8_t* EmitBuffer = nullptr;
    uint8_t* PrefixTable = nullptr;  // 7936 unaligned 16-bit entries
    uint8_t* SuffixTable = nullptr;
    uint8_t* StringStack = nullptr;
    int16_t FreeHead = unshrink::kFirstCode;   // first free code, 257 to 8193
    int16_t EmitCount = 0;           // bytes in EmitBuffer, 0 to 766 between calls
    // Where full emit buffers gather before they are written, so the output
    // goes out in large writes rather than 767 bytes at a time (the same
    // bytes in the same order); null: each is written at once.
    uint8_t* Batch = nullptr;
    int32_t BatchCount = 0;
};

// Points the regions into s.Slide and sets up an empty dictionary: every code
// free, listed in ascending order, nothing buffered.
void InitUnshrink(EngineState& s, UnshrinkState& u);

int16_t PrefixOf(const UnshrinkState& u, int32_t code);
void SetPrefix(UnshrinkState& u, int32_t code, int16_t entry);

// Buffers one output byte; a full buffer (767 bytes) goes to the batch or,
// without one, to FlushOutput. False when a write failed.
bool EmitByte(EngineState& s, UnshrinkState& u, uint8_t b);
// Writes what the buffer and the batch hold; false when the write failed.
bool FlushEmitBuffer(EngineState& s, UnshrinkState& u);
// Outputs the string that `code` (257-8191) names. A free code is the one
// the compressor defined with this very code: the previous string followed
// by its own first byte. Sets `firstByte` to the string's first byte.
// urBadArchive for a chain that no stream of a working compressor makes
// (through a free code, beyond the table, longer than StringStack).
// Declared here for its test: the deepest chains, which the stack must hold,
// take a stream of tens of megabytes to build through the decoder.
UnzipResult OutputString(EngineState& s, UnshrinkState& u, int32_t code, int32_t previous,
                     uint8_t& firstByte);
// The partial clear: frees every code below FreeHead that is no other code's
// prefix; the freed codes head the free list, in ascending order.
void ClearLeafCodes(UnshrinkState& u);

// Decodes a method-1 entry into the output file (an UnzipResult).
UnzipResult UnshrinkEntry(EngineState& s);
