// WARNING: internal to the engine (and its tests). Callers use engine/unzip.h.
//
// The engine keeps all of its working state in one EngineState; the program
// has exactly one (TheEngine()), but every routine takes it as a parameter so
// a test can drive a fresh one.
//
// How the decoders read their input: engine/bit_reader.h.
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

namespace engine {
constexpr int32_t kSlideSize = 32768;
constexpr int32_t kInputBlock = 2048;
// The sizes a local header leaves to its data descriptor are taken as this.
constexpr int32_t kPlaceholderSize = 0x7FFFFF9B;
}  // namespace engine

class ReadAhead;

struct EngineState {
    uint8_t* Slide = nullptr;         // the 32 KB output window, owned by UnzipEntry
    bool Busy = false;                // an extraction is under way
    uint32_t LastActivityTick = 0;    // tick count at the start of the last PumpMessages
    uint8_t InputBuffer[engine::kInputBlock] = {};
    int16_t InputPos = 0;             // next byte to deliver
    int32_t InputCount = -1;          // index of the last valid byte; -1: empty
    uint16_t ProgressWindow = 0;      // 16-bit window handle, 0 for none
    int16_t ProgressCommand = 0;      // command id, or the abort key's code
    uint16_t OutPos = 0;              // inflate's write position in Slide
    int32_t SlideFlushed = 0;         // the largest count flushed from Slide in this entry
    uint32_t BitBuffer = 0;
    uint8_t BitCount = 0;
    host::File ArchiveFile;
    // An UnzipSession's archive, read through its buffer; ArchiveFile then
    // stays closed. Null otherwise.
    ReadAhead* Ahead = nullptr;
    host::File OutputFile;
    int64_t CompressedSize = 0;       // within 32 bits unless WideSizes
    int64_t BytesConsumed = 0;        // likewise
    int32_t UncompressedSize = 0;
    int16_t LastPercent = 0;
    uint32_t RunningCrc = 0;
    uint16_t EntryFlags = 0;
    bool Aborted = false;
    bool InputEnded = false;
    // The sizes came from the central directory at 64 bits (UnzipSession):
    // the input limit and the consumed count are not cut to 32 bits.
    bool WideSizes = false;
    // Decode and check only: FlushOutput folds the bytes into the CRC and
    // writes nothing, but keeps up to CaptureRoom of the first bytes in
    // Capture when that is set.
    bool DiscardOutput = false;
    uint8_t* Capture = nullptr;
    int32_t CaptureRoom = 0;
    int32_t Captured = 0;
};

// The program's one engine state.
EngineState& TheEngine();

namespace engine {
// The 17 masks 2^n - 1, n = 0..16.
constexpr std::array<uint16_t, 17> MakeMaskBits() {
    std::array<uint16_t, 17> m{};
    for (int n = 0; n <= 16; ++n) m[n] = static_cast<uint16_t>((1u << n) - 1u);
    return m;
}
inline constexpr std::array<uint16_t, 17> MaskBits = MakeMaskBits();
static_assert(MaskBits[16] == 0xFFFF && MaskBits[1] == 1 && MaskBits[0] == 0, "MaskBits");
}  // namespace engine

// The archive's bytes, through the session's buffer when there is one; as
// host::File's Seek and Read.
bool SeekArchive(EngineState& s, int64_t position);
int32_t ReadArchive(EngineState& s, void* into, int32_t n);
void RefillInput(EngineState& s);
void UpdateCrc(EngineState& s, const uint8_t* data, int32_t count);
bool FlushOutput(EngineState& s, uint16_t count);
// The same for bytes held elsewhere than Slide.
bool WriteOutput(EngineState& s, const uint8_t* data, int32_t count);
void PumpMessages(EngineState& s);
void ReportProgress(EngineState& s);
