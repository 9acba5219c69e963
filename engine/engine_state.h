// WARNING: internal to the engine (and its tests). Callers use engine/unzip.h.
//
// The engine keeps all of its working state in one EngineState; the program
// has exactly one (TheEngine()), but every routine takes it as a parameter so
// a test can drive a fresh one.
//
// Reading the compressed input
// ----------------------------
// Compressed bytes come from ArchiveFile in blocks of 2048 (RefillInput) into
// InputBuffer. A byte is available exactly when InputPos <= InputCount; after
// every refill InputPos is 0 and InputCount at most 2047.
//
// The bit reader is LSB-first, as deflate's: bit 0 of BitBuffer is the next
// unread bit. To read a field of k bits (k <= 16):
//
//     NeedBits(s, k);                       // at least k bits in BitBuffer
//     v = s.BitBuffer & MaskBits[k];        // take them
//     DropBits(s, k);                       // consume what was used
//
// A Huffman decoder looks at k bits and drops only the length of the code it
// found. NeedBits adds whole bytes only while fewer bits than asked are
// present, so BitCount never exceeds 23. ReadInputByte bypasses BitBuffer: use
// it only where the format is byte-aligned.
//
// Running out of input never jumps anywhere: past the end (or on a read
// failure) RefillInput sets InputEnded and serves the old block again; each
// decoder tests InputEnded at its own checkpoints and returns urReadError.
//
// Writing the output
// ------------------
// Decoders fill Slide (32768 bytes) from 0 upward and hand the filled part to
// FlushOutput, which writes it and folds it into RunningCrc.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "engine/crc32.h"
#include "engine/unzip.h"
#include "platform/host.h"

constexpr int32_t kSlideSize = 32768;
constexpr int32_t kInputBlock = 2048;
// The sizes a local header leaves to its data descriptor are taken as this.
constexpr int32_t kPlaceholderSize = 0x7FFFFF9B;

struct EngineState {
    uint8_t* Slide = nullptr;         // the 32 KB output window, owned by UnzipEntry
    bool Busy = false;                // an extraction is under way
    uint32_t LastActivityTick = 0;    // tick count at the start of the last PumpMessages
    uint8_t InputBuffer[kInputBlock] = {};
    int16_t InputPos = 0;             // next byte to deliver
    int32_t InputCount = -1;          // index of the last valid byte; -1: empty
    uint16_t ProgressWindow = 0;      // 16-bit window handle, 0 for none
    int16_t ProgressCommand = 0;      // command id, or the abort key's code
    uint16_t OutPos = 0;              // inflate's write position in Slide
    uint32_t BitBuffer = 0;
    uint8_t BitCount = 0;
    host::File ArchiveFile;
    host::File OutputFile;
    int32_t CompressedSize = 0;
    int32_t BytesConsumed = 0;
    int32_t UncompressedSize = 0;
    int16_t LastPercent = 0;
    uint32_t RunningCrc = 0;
    uint16_t EntryFlags = 0;
    bool Aborted = false;
    bool InputEnded = false;
};

// The program's one engine state.
EngineState& TheEngine();

// The 17 masks 2^n - 1, n = 0..16.
constexpr std::array<uint16_t, 17> MakeMaskBits() {
    std::array<uint16_t, 17> m{};
    for (int n = 0; n <= 16; ++n) m[n] = static_cast<uint16_t>((1u << n) - 1u);
    return m;
}
inline constexpr std::array<uint16_t, 17> MaskBits = MakeMaskBits();
static_assert(MaskBits[16] == 0xFFFF && MaskBits[1] == 1 && MaskBits[0] == 0, "MaskBits");

void RefillInput(EngineState& s);
void UpdateCrc(EngineState& s, const uint8_t* data, int32_t count);
bool FlushOutput(EngineState& s, uint16_t count);
void PumpMessages(EngineState& s);
void ReportProgress(EngineState& s);

inline void ReadInputByte(EngineState& s, uint8_t& b) {
    if (s.InputPos > s.InputCount) RefillInput(s);
    b = s.InputBuffer[s.InputPos++];
}

inline void NeedBits(EngineState& s, uint8_t n) {
    assert(n <= 16 && s.BitCount <= 23);
    while (s.BitCount < n) {
        if (s.InputPos > s.InputCount) RefillInput(s);
        s.BitBuffer |= static_cast<uint32_t>(s.InputBuffer[s.InputPos++]) << s.BitCount;
        s.BitCount = static_cast<uint8_t>(s.BitCount + 8);
    }
}

inline void DropBits(EngineState& s, uint8_t n) {
    assert(n <= s.BitCount);  // never more than are present
    s.BitBuffer >>= n;
    s.BitCount = static_cast<uint8_t>(s.BitCount - n);
}

// Convention 1 of every decoder: start with empty input and bit buffers.
inline void ResetInput(EngineState& s) {
    s.InputPos = 0;
    s.InputCount = -1;
}
inline void ResetBits(EngineState& s) {
    s.BitCount = 0;
    s.BitBuffer = 0;
}
