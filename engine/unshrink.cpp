// Unshrink: ZIP method 1 (see engine/unshrink.h for the format and layout).
#include "engine/unshrink.h"

#include <cstring>

namespace {

constexpr int32_t kControlCode = 256;
constexpr int32_t kMaxCodeSize = 13;
constexpr int32_t kWidenCommand = 1;
constexpr int32_t kClearCommand = 2;
constexpr uint16_t kMark = 0x8000;      // bit 15: leaf mark during a clear
constexpr uint16_t kLeafBits = 0xC000;  // bit 14 too: a link whose mark was wiped

inline uint16_t ReadCode(EngineState& s, uint8_t codeSize, uint16_t mask) {
    NeedBits(s, codeSize);
    const uint16_t code = static_cast<uint16_t>(s.BitBuffer & mask);
    DropBits(s, codeSize);
    return code;
}

// Outputs StringStack[from..8192] as EmitByte would, a run at a time.
bool EmitStack(EngineState& s, UnshrinkState& u, int32_t from) {
    const uint8_t* p = u.StringStack + from;
    int32_t left = kStackTop + 1 - from;
    while (left > 0) {
        int32_t room = kEmitBufferSize - u.EmitCount;
        int32_t n = left < room ? left : room;
        std::memcpy(u.EmitBuffer + u.EmitCount, p, static_cast<size_t>(n));
        p += n;
        left -= n;
        u.EmitCount = static_cast<int16_t>(u.EmitCount + n);
        if (u.EmitCount == kEmitBufferSize) {
            u.EmitCount = 0;
            if (!FlushOutput(s, kEmitBufferSize)) return false;
        }
    }
    return true;
}

// Outputs the string that `code` (257-8191) names. A free code is the one the
// compressor defined with this very code: the previous string followed by
// its own first byte. Sets `firstByte` to the string's first byte.
//
// A damaged stream can make a chain run through a free code, past the table
// (a link whose mark a clear wiped) or round in a loop: every step is checked,
// and the stack bounds the length, so nothing outside the regions is touched.
int32_t OutputString(EngineState& s, UnshrinkState& u, int32_t code, int32_t previous,
                     uint8_t& firstByte) {
    int32_t index = kStackTop;
    int32_t current = code;
    if (PrefixOf(u, code) < 0) {
        u.StringStack[kStackTop] = firstByte;
        index = kStackTop - 1;
        current = previous;
    }
    for (;;) {
        const uint32_t slot = static_cast<uint32_t>(current - kFirstCode);
        if (slot >= static_cast<uint32_t>(kCodeCount)) break;  // a literal, or out of range
        if (index <= 0) return urBadArchive;  // keeps a slot for the first byte
        u.StringStack[index--] = u.SuffixTable[slot];
        current = PrefixOf(u, current);
    }
    if (current < 0 || current > kControlCode) return urBadArchive;
    firstByte = static_cast<uint8_t>(current);
    u.StringStack[index] = firstByte;
    return EmitStack(s, u, index) ? urOk : urWriteError;
}

// Defines FreeHead as `previous` + `suffix`. The free list ascends, so a link
// that does not lead further up is damage; false then.
bool AddCode(UnshrinkState& u, int32_t previous, uint8_t suffix) {
    const int32_t code = u.FreeHead;
    const int32_t next = -PrefixOf(u, code);
    if (next <= code || next > kNoFreeCode) return false;
    u.FreeHead = static_cast<int16_t>(next);
    SetPrefix(u, code, static_cast<int16_t>(previous));
    u.SuffixTable[code - kFirstCode] = suffix;
    return true;
}

}  // namespace

int16_t PrefixOf(const UnshrinkState& u, int32_t code) {
    int16_t entry;
    std::memcpy(&entry, u.PrefixTable + 2 * (code - kFirstCode), sizeof entry);
    return entry;
}

void SetPrefix(UnshrinkState& u, int32_t code, int16_t entry) {
    std::memcpy(u.PrefixTable + 2 * (code - kFirstCode), &entry, sizeof entry);
}

void InitUnshrink(EngineState& s, UnshrinkState& u) {
    std::memset(s.Slide, 0, kSlideSize);
    u.EmitBuffer = s.Slide;
    u.PrefixTable = s.Slide + kPrefixOffset;
    u.SuffixTable = s.Slide + kSuffixOffset;
    u.StringStack = s.Slide + kStackOffset;
    for (int32_t c = kFirstCode; c <= kLastCode; ++c) SetPrefix(u, c, static_cast<int16_t>(-(c + 1)));
    u.FreeHead = kFirstCode;
    u.EmitCount = 0;
}

bool EmitByte(EngineState& s, UnshrinkState& u, uint8_t b) {
    u.EmitBuffer[u.EmitCount] = b;
    u.EmitCount = static_cast<int16_t>(u.EmitCount + 1);
    if (u.EmitCount < kEmitBufferSize) return true;
    u.EmitCount = 0;
    return FlushOutput(s, kEmitBufferSize);
}

bool FlushEmitBuffer(EngineState& s, UnshrinkState& u) {
    return FlushOutput(s, static_cast<uint16_t>(u.EmitCount));
}

void ClearLeafCodes(UnshrinkState& u) {
    const int32_t top = u.FreeHead - 1;
    for (int32_t c = kFirstCode; c <= top; ++c)
        SetPrefix(u, c, static_cast<int16_t>(static_cast<uint16_t>(PrefixOf(u, c)) | kMark));
    for (int32_t c = kFirstCode; c <= top; ++c) {
        const int32_t parent = static_cast<uint16_t>(PrefixOf(u, c)) & ~kMark;
        // Above the table only after damage (a wiped link): nothing to unmark.
        if (parent >= kFirstCode && parent <= kLastCode)
            SetPrefix(u, parent, static_cast<int16_t>(static_cast<uint16_t>(PrefixOf(u, parent)) & ~kMark));
    }
    int32_t first = 0;
    int32_t last = 0;
    for (int32_t c = kFirstCode; c <= top; ++c) {
        if ((static_cast<uint16_t>(PrefixOf(u, c)) & kLeafBits) == 0) continue;
        if (last != 0)
            SetPrefix(u, last, static_cast<int16_t>(-c));
        else
            first = c;
        last = c;
    }
    if (last == 0) return;  // no leaf: the list stays as it was
    SetPrefix(u, last, static_cast<int16_t>(-(top + 1)));
    u.FreeHead = static_cast<int16_t>(first);
}

int32_t UnshrinkEntry(EngineState& s) {
    if (s.CompressedSize == kPlaceholderSize) return urUnsupported;
    ResetInput(s);
    ResetBits(s);
    s.OutPos = 0;
    UnshrinkState u;
    InitUnshrink(s, u);
    uint8_t codeSize = 9;
    uint16_t mask = MaskBits[codeSize];

    // Counted in 64 bits so that no compressed size overflows it. Fewer bits
    // than one code (an empty entry has none) decode to nothing.
    int64_t budget = static_cast<int64_t>(s.CompressedSize) * 8;
    if (budget < codeSize) return urOk;
    int32_t previous = ReadCode(s, codeSize, mask);
    uint8_t firstByte = static_cast<uint8_t>(previous);
    if (!EmitByte(s, u, firstByte)) return urWriteError;
    budget -= codeSize;

    while (!s.Aborted && codeSize <= budget) {
        const int32_t code = ReadCode(s, codeSize, mask);
        budget -= codeSize;
        if (code == kControlCode) {
            // The command is read even when the budget is spent.
            const int32_t command = ReadCode(s, codeSize, mask);
            budget -= codeSize;
            if (command == kWidenCommand) {
                if (++codeSize > kMaxCodeSize) return urBadArchive;
                mask = MaskBits[codeSize];
            } else if (command == kClearCommand) {
                ClearLeafCodes(u);
            } else {
                return urBadArchive;
            }
            continue;
        }
        if (code < kControlCode) {
            firstByte = static_cast<uint8_t>(code);
            if (!EmitByte(s, u, firstByte)) return urWriteError;
        } else {
            const int32_t r = OutputString(s, u, code, previous, firstByte);
            if (r != urOk) return r;
        }
        if (u.FreeHead <= kLastCode && !AddCode(u, previous, firstByte)) return urBadArchive;
        previous = code;
    }
    if (s.Aborted) return urUserAbort;
    return FlushEmitBuffer(s, u) ? urOk : urWriteError;
}
