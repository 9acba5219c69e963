// Unshrink: ZIP method 1 (see engine/unshrink.h for the format and layout).
#include "engine/unshrink.h"

#include <cstring>

#include "engine/bit_reader.h"

using engine::kSlideSize;
using engine::kPlaceholderSize;
using engine::MaskBits;

using namespace unshrink;

namespace {

constexpr int32_t kControlCode = 256;
constexpr int32_t kMaxCodeSize = 13;
constexpr int32_t kWidenCommand = 1;
constexpr int32_t kClearCommand = 2;
// Bit 15 of a prefix entry: set in a free code's (negative) link. A clear
// takes it off the entries of parents, which wipes it from the link of a free
// code that a code in use names (only damage makes one).
constexpr uint16_t kMark = 0x8000;
constexpr uint16_t kLeafBits = 0xC000;  // bit 14 too: the trace of a wiped link

bool WriteBatch(EngineState& s, UnshrinkState& u) {
    const int32_t n = u.BatchCount;
    u.BatchCount = 0;
    return WriteOutput(s, u.Batch, n);
}

// Passes the first `count` bytes of EmitBuffer on, to the batch when there
// is one.
bool PassOn(EngineState& s, UnshrinkState& u, int32_t count) {
    if (!u.Batch) return FlushOutput(s, static_cast<uint16_t>(count));
    std::memcpy(u.Batch + u.BatchCount, u.EmitBuffer, static_cast<size_t>(count));
    u.BatchCount += count;
    return u.BatchCount + kEmitBufferSize <= kBatchSize || WriteBatch(s, u);
}

// Outputs StringStack[from..8192] as EmitByte would, a run at a time.
bool EmitStackRuns(EngineState& s, UnshrinkState& u, int32_t from) {
    const uint8_t* p = u.StringStack + from;
    int32_t left = kStackTop + 1 - from;
    int32_t count = u.EmitCount;
    while (left > 0) {
        const int32_t room = kEmitBufferSize - count;
        const int32_t n = left < room ? left : room;
        std::memcpy(u.EmitBuffer + count, p, static_cast<size_t>(n));
        p += n;
        left -= n;
        count += n;
        if (count == kEmitBufferSize) {
            count = 0;
            u.EmitCount = 0;
            if (!PassOn(s, u, kEmitBufferSize)) return false;
        }
    }
    u.EmitCount = static_cast<int16_t>(count);
    return true;
}

// The same; a string that fits in the buffer's room (the usual case: strings
// are short) goes in byte by byte, inside the decoder's loop.
inline bool EmitStack(EngineState& s, UnshrinkState& u, int32_t from) {
    const int32_t length = kStackTop + 1 - from;
    const int32_t count = u.EmitCount;
    if (count + length >= kEmitBufferSize) return EmitStackRuns(s, u, from);
    const uint8_t* p = u.StringStack + from;
    uint8_t* out = u.EmitBuffer + count;
    for (int32_t i = 0; i < length; ++i) out[i] = p[i];
    u.EmitCount = static_cast<int16_t>(count + length);
    return true;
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

// A damaged stream can make a chain run through a free code, past the table
// (a link whose mark a clear wiped) or round in a loop: every step is checked,
// and the stack bounds the length, so nothing outside the regions is touched.
// The walk is the decoder's hot loop: a chain of dependent loads, so the
// tables are addressed by code directly, and the loop is inlined into the
// decoder's.
inline UnzipResult WalkAndEmit(EngineState& s, UnshrinkState& u, int32_t code, int32_t previous,
                           uint8_t& firstByte) {
    const uint8_t* const prefixOf = u.PrefixTable - 2 * kFirstCode;  // still inside Slide
    const uint8_t* const suffixOf = u.SuffixTable - kFirstCode;
    uint8_t* const stack = u.StringStack;
    intptr_t index = kStackTop;
    intptr_t current = code;
    if (PrefixOf(u, code) < 0) {
        stack[kStackTop] = firstByte;
        index = kStackTop - 1;
        current = previous;
    }
    for (;;) {
        if (static_cast<uintptr_t>(current - kFirstCode) >= static_cast<uintptr_t>(kCodeCount))
            break;  // a literal, or out of range
        if (index <= 0) return urBadArchive;  // keeps a slot for the first byte
        stack[index--] = suffixOf[current];
        int16_t entry;
        std::memcpy(&entry, prefixOf + 2 * current, sizeof entry);
        current = entry;
    }
    if (current < 0 || current > kControlCode) return urBadArchive;
    firstByte = static_cast<uint8_t>(current);
    stack[index] = firstByte;
    return EmitStack(s, u, static_cast<int32_t>(index)) ? urOk : urWriteError;
}

}  // namespace

UnzipResult OutputString(EngineState& s, UnshrinkState& u, int32_t code, int32_t previous,
                     uint8_t& firstByte) {
    return WalkAndEmit(s, u, code, previous, firstByte);
}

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
    for (int32_t c = kFirstCode; c <= kLastSlot; ++c) SetPrefix(u, c, static_cast<int16_t>(-(c + 1)));
    u.FreeHead = kFirstCode;
    u.EmitCount = 0;
}

bool EmitByte(EngineState& s, UnshrinkState& u, uint8_t b) {
    u.EmitBuffer[u.EmitCount] = b;
    u.EmitCount = static_cast<int16_t>(u.EmitCount + 1);
    if (u.EmitCount < kEmitBufferSize) return true;
    u.EmitCount = 0;
    return PassOn(s, u, kEmitBufferSize);
}

bool FlushEmitBuffer(EngineState& s, UnshrinkState& u) {
    if (!PassOn(s, u, u.EmitCount)) return false;
    return !u.Batch || WriteBatch(s, u);
}

// The parents are found in one pass over the codes below FreeHead and kept as
// a bitmap beside the table, so the leaves come out of it a word of 64 codes
// at a time and are linked as they are found, in ascending order; the codes
// freed and the table left behind are those of marking and unmarking bit 15
// of every entry. A code freed by a clear is a leaf: no code below FreeHead
// names it as prefix, or its own entry has bit 15 or 14 set (a free code
// below FreeHead, or a link that an earlier clear unmarked: only damage makes
// either).
void ClearLeafCodes(UnshrinkState& u) {
    const int32_t top = u.FreeHead - 1;
    if (top < kFirstCode) return;
    // The table addressed by code: an entry's address stays inside Slide.
    uint8_t* const entryOf = u.PrefixTable - 2 * kFirstCode;
    constexpr int32_t kWords = kLastSlot / 64 + 1;
    uint64_t parents[kWords] = {};  // bit c: some code below FreeHead names c
    uint64_t damaged[kWords] = {};  // bit c: c's entry has bit 15 or 14 set
    for (int32_t c = kFirstCode; c <= top; ++c) {
        uint16_t entry;
        std::memcpy(&entry, entryOf + 2 * c, sizeof entry);
        const uint32_t parent = entry & ~kMark;
        if (parent <= static_cast<uint32_t>(top)) {
            parents[parent / 64] |= uint64_t{1} << (parent % 64);
            continue;
        }
        // A free code's link, a wiped link, or a code in use whose prefix is
        // free or beyond the table: that free code's link loses bit 15, as
        // the marking would leave it.
        if ((entry & kLeafBits) != 0) damaged[c / 64] |= uint64_t{1} << (c % 64);
        if (parent <= static_cast<uint32_t>(kLastSlot)) {
            uint16_t link;
            std::memcpy(&link, entryOf + 2 * parent, sizeof link);
            link = static_cast<uint16_t>(link & ~kMark);
            std::memcpy(entryOf + 2 * parent, &link, sizeof link);
        }
    }
    // Each leaf's entry is written when the next one is found; the first
    // one's goes to `head`.
    int16_t head = 0;
    uint8_t* link = reinterpret_cast<uint8_t*>(&head);
    for (int32_t w = kFirstCode / 64; w <= top / 64; ++w) {
        uint64_t leaves = ~parents[w] | damaged[w];
        if (w == kFirstCode / 64) leaves &= ~uint64_t{0} << (kFirstCode % 64);
        if (w == top / 64) leaves &= ~uint64_t{0} >> (63 - top % 64);
        while (leaves != 0) {
            const int32_t c = w * 64 + __builtin_ctzll(leaves);
            leaves &= leaves - 1;
            const int16_t next = static_cast<int16_t>(-c);
            std::memcpy(link, &next, sizeof next);
            link = entryOf + 2 * c;
        }
    }
    if (head == 0) return;  // no leaf: the list stays as it was
    const int16_t end = static_cast<int16_t>(-(top + 1));
    std::memcpy(link, &end, sizeof end);
    u.FreeHead = static_cast<int16_t>(-head);
}

UnzipResult UnshrinkEntry(EngineState& s) {
    if (s.CompressedSize == kPlaceholderSize) return urUnsupported;
    ResetInput(s);
    ResetBits(s);
    s.OutPos = 0;
    UnshrinkState u;
    InitUnshrink(s, u);
    // Only speed depends on the batch: without memory for it, each full emit
    // buffer is written at once.
    host::Owned<uint8_t> batch(static_cast<uint8_t*>(host::TryAlloc(kBatchSize)));
    u.Batch = batch.get();
    uint8_t codeSize = 9;
    uint16_t mask = MaskBits[codeSize];

    // Counted in 64 bits so that no compressed size overflows it. Fewer bits
    // than one code (an empty entry has none) decode to nothing.
    int64_t budget = static_cast<int64_t>(s.CompressedSize) * 8;
    if (budget < codeSize) return urOk;
    BitReader in(s);
    auto readCode = [&] {
        in.Need(codeSize);
        const int32_t code = static_cast<int32_t>(in.Peek() & mask);
        in.Drop(codeSize);
        return code;
    };
    int32_t previous = readCode();
    uint8_t firstByte = static_cast<uint8_t>(previous);
    if (!EmitByte(s, u, firstByte)) return urWriteError;
    budget -= codeSize;

    // The budget alone would go on decoding the last block served again
    // once the input has ended (a recorded size far beyond the data).
    while (!in.Halted() && codeSize <= budget) {
        const int32_t code = readCode();
        budget -= codeSize;
        if (code == kControlCode) {
            // The command is read even when the budget is spent.
            const int32_t command = readCode();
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
            const UnzipResult r = WalkAndEmit(s, u, code, previous, firstByte);
            if (r != urOk) return r;
        }
        if (u.FreeHead <= kLastSlot && !AddCode(u, previous, firstByte)) return urBadArchive;
        previous = code;
    }
    if (s.Aborted) return urUserAbort;
    if (!FlushEmitBuffer(s, u)) return urWriteError;
    return s.InputEnded ? urReadError : urOk;
}
