// The engine's stream primitives: block reader, output flush, CRC, message
// pump and progress.
#include "engine/engine_state.h"
#include "engine/read_ahead.h"

#include <cstdint>
#include <cstring>

using engine::kInputBlock;

EngineState& TheEngine() {
    static EngineState state;
    return state;
}

bool SeekArchive(EngineState& s, int64_t position) {
    return s.Ahead ? s.Ahead->Seek(position) : s.ArchiveFile.Seek(position);
}

int32_t ReadArchive(EngineState& s, void* into, int32_t n) {
    return s.Ahead ? s.Ahead->Read(into, n) : s.ArchiveFile.Read(into, n);
}

void RefillInput(EngineState& s) {
    // Two bytes of margin past the recorded size; beyond it damaged data must
    // not make the engine read on through the rest of the archive. A size
    // from a local header wraps as a 32-bit sum would (a recorded size of
    // 0x7FFFFFFE or more ends the input at once) without relying on signed
    // overflow; a size from the directory is taken at full width.
    const int64_t limit =
        s.WideSizes ? s.CompressedSize + 2
                    : static_cast<int32_t>(static_cast<uint32_t>(s.CompressedSize) + 2u);
    if (s.BytesConsumed > limit) {
        s.InputEnded = true;
        s.InputCount = kInputBlock - 1;
        s.InputPos = 0;
        return;
    }
    PumpMessages(s);
    ReportProgress(s);
    int32_t got = ReadArchive(s, s.InputBuffer, kInputBlock);
    if (got <= 0) {
        // Counted as a full block; the old contents stand in for it.
        got = kInputBlock;
        s.InputEnded = true;
    }
    // A 32-bit count saturates rather than overflows: failed refills of an
    // entry whose recorded size is near 2 GB could otherwise pass INT32_MAX.
    const int64_t consumed = s.BytesConsumed + got;
    s.BytesConsumed = !s.WideSizes && consumed > INT32_MAX ? INT32_MAX : consumed;
    s.InputCount = got - 1;
    s.InputPos = 0;
}

void UpdateCrc(EngineState& s, const uint8_t* data, int32_t count) {
    if (count <= 0) return;
    s.RunningCrc = crc32::Update(s.RunningCrc, data, static_cast<std::size_t>(count));
}

bool FlushOutput(EngineState& s, uint16_t count) {
    if (count > s.SlideFlushed) s.SlideFlushed = count;
    return WriteOutput(s, s.Slide, count);
}

bool WriteOutput(EngineState& s, const uint8_t* data, int32_t count) {
    bool ok = true;
    if (count > 0 && !s.DiscardOutput) ok = s.OutputFile.Write(data, count) == count;
    if (s.Capture && count > 0) {
        const int32_t n = count < s.CaptureRoom - s.Captured ? count : s.CaptureRoom - s.Captured;
        std::memcpy(s.Capture + s.Captured, data, static_cast<std::size_t>(n));
        s.Captured += n;
    }
    UpdateCrc(s, data, count);
    return ok;
}

void PumpMessages(EngineState& s) {
    s.LastActivityTick = host::TickCount();
    host::PumpMessages(s.ProgressWindow);
}

void ReportProgress(EngineState& s) {
    if (s.CompressedSize == 0) return;
    uint16_t percent;
    if (s.BytesConsumed <= 1000000)
        percent = static_cast<uint16_t>(s.BytesConsumed * 100 / s.CompressedSize);
    else  // the 32-bit product could overflow here
        percent = static_cast<uint16_t>(static_cast<int64_t>(
            static_cast<double>(s.BytesConsumed) * 100.0 / static_cast<double>(s.CompressedSize)));
    if (percent > 100) percent = 100;
    if (static_cast<int16_t>(percent) == s.LastPercent) return;
    s.LastPercent = static_cast<int16_t>(percent);
    if (s.ProgressWindow != 0) {
        uint16_t word = percent;
        host::SendProgress(s.ProgressWindow, s.ProgressCommand, &word);
        s.Aborted = word == 0xFFFF;
    } else if (s.ProgressCommand != 0) {
        s.Aborted = host::KeyIsDown(s.ProgressCommand);
    }
}
