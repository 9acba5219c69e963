// Unreduce: the Reducing method of PKZIP 0.9 (ZIP methods 2 to 5, factors 1 to 4).
//
// Format notes (APPNOTE.TXT, "Reducing"):
// - The data starts with 256 follower sets, for the preceding bytes 255 down
//   to 0: a 6-bit count N, then N bytes, the likely followers of that byte.
// - Then one byte code per decoded byte, against the set of the byte decoded
//   before it (0 before the first): with an empty set, 8 bits; otherwise a
//   flag bit, 1 for 8 literal bits, 0 for an index into the set of
//   FollowerIndexBits[N] bits. An index past the set's members gives 0.
// - The decoded bytes are then expanded: DLE (144) followed by 0 is one 144;
//   DLE followed by V starts a copy whose length is the low bits of V (plus
//   one more byte when they are all ones) plus 3, and whose distance is the
//   high bits of V times 256, plus the next byte, plus 1.
// - Nothing marks the end: decoding stops once the recorded size is output.
// Every bit pattern is some valid byte, so damage shows only in the CRC.
//
// The history is a 16 KB window at the start of Slide, written out whenever
// it fills. Until the first time it is written, a copy that reaches before the
// first output byte yields zeros for that part.
#include "engine/unreduce.h"

#include <array>
#include <cstring>

#include "engine/bit_reader.h"
#include "engine/window.h"

using namespace unreduce;

namespace {

constexpr int kFollowerStride = 64;  // a 6-bit count allows at most 63 members
constexpr int kFollowerEntries = 256 * kFollowerStride;
constexpr int32_t kWindow = 16384;  // four times the largest distance, 4096

// Index bits of a byte code, by the size N of the follower set: the bits
// needed to write N - 1, but 1 for a set of one member. Entry 0 is never used
// (an empty set reads no index); 64 entries, since the count has 6 bits.
constexpr std::array<uint8_t, kFollowerStride> MakeFollowerIndexBits() {
    std::array<uint8_t, kFollowerStride> bits{};
    bits[0] = 8;
    for (int n = 1; n < kFollowerStride; ++n) {
        uint8_t b = 1;
        while ((1 << b) < n) ++b;
        bits[n] = b;
    }
    return bits;
}
constexpr std::array<uint8_t, kFollowerStride> FollowerIndexBits = MakeFollowerIndexBits();
static_assert(FollowerIndexBits[1] == 1 && FollowerIndexBits[2] == 1 && FollowerIndexBits[3] == 2 &&
                  FollowerIndexBits[4] == 2 && FollowerIndexBits[5] == 3 &&
                  FollowerIndexBits[16] == 4 && FollowerIndexBits[17] == 5 &&
                  FollowerIndexBits[32] == 5 && FollowerIndexBits[33] == 6 &&
                  FollowerIndexBits[63] == 6,
              "FollowerIndexBits");

// The index mask of a set of n members; 0 for the empty set, whose byte
// codes hold no index (so the member looked up aside stays inside its set).
constexpr std::array<uint8_t, kFollowerStride> MakeIndexMask() {
    std::array<uint8_t, kFollowerStride> mask{};
    for (int n = 1; n < kFollowerStride; ++n)
        mask[n] = static_cast<uint8_t>(engine::MaskBits[FollowerIndexBits[n]]);
    return mask;
}
constexpr std::array<uint8_t, kFollowerStride> kIndexMask = MakeIndexMask();
static_assert(kIndexMask[0] == 0 && kIndexMask[1] == 1 && kIndexMask[63] == 63, "kIndexMask");

// The follower table, and beside it the decoder's own view of the sets: for
// each set, its 64 entries looked up by every 6-bit value (the index bits the
// set reads, the rest ignored), and the bits a member's code takes. With them
// a byte code costs two independent look-ups, not a chain of three.
// Freed, like the follower table, on every way out of UnreduceEntry.
class FollowerTable {
public:
    explicit FollowerTable(UnreduceModule& m) : m_(m) {}
    ~FollowerTable() { m_.FollowerSets = nullptr; }
    FollowerTable(const FollowerTable&) = delete;
    FollowerTable& operator=(const FollowerTable&) = delete;

    bool Allocate() {
        static_assert(kSetsBytes == 32768, "256 sets of 64 16-bit entries");
        table_.reset(static_cast<uint8_t*>(host::TryAlloc(kBytes)));
        if (!table_) return false;
        std::memset(table_.get(), 0, kSetsBytes);
        m_.FollowerSets = reinterpret_cast<uint16_t*>(table_.get());
        return true;
    }

    // After ReadFollowerSets.
    void Prepare() {
        uint8_t* byIndex = table_.get() + kSetsBytes;
        uint16_t* codeInfo = reinterpret_cast<uint16_t*>(byIndex + kFollowerEntries);
        for (int s = 0; s < 256; ++s) {
            const uint32_t n = m_.FollowerCounts[s];
            const uint16_t* set = m_.FollowerSets + s * kFollowerStride;
            for (uint32_t x = 0; x < kFollowerStride; ++x)
                byIndex[s * kFollowerStride + x] = static_cast<uint8_t>(set[x & kIndexMask[n]]);
            codeInfo[s] = static_cast<uint16_t>((n != 0 ? 1 : 0) | (1u + FollowerIndexBits[n]) << 8);
        }
    }
    // Entry s * 64 + x: the byte that index bits x give in the set of s.
    const uint8_t* ByIndex() const { return table_.get() + kSetsBytes; }
    // Entry s: bit 0 set when the set of s is not empty; bits 8 up: the bits
    // of a code that picks a member (flag and index).
    const uint16_t* CodeInfo() const {
        return reinterpret_cast<const uint16_t*>(table_.get() + kSetsBytes + kFollowerEntries);
    }

private:
    static constexpr size_t kSetsBytes = kFollowerEntries * sizeof(uint16_t);
    static constexpr size_t kBytes = kSetsBytes + kFollowerEntries + 256 * sizeof(uint16_t);

    UnreduceModule& m_;
    host::Owned<uint8_t> table_;
};

}  // namespace

void ReadFollowerSets(EngineState& s, UnreduceModule& m) {
    for (int set = 255; set >= 0; --set) {
        NeedBits(s, 6);
        m.FollowerCounts[set] = static_cast<uint8_t>(s.BitBuffer & 63);
        DropBits(s, 6);
        for (int j = 0; j < m.FollowerCounts[set]; ++j) {
            NeedBits(s, 8);
            m.FollowerSets[set * kFollowerStride + j] = static_cast<uint16_t>(s.BitBuffer & 0xFF);
            DropBits(s, 8);
        }
    }
}

UnzipResult UnreduceEntry(EngineState& s, UnreduceModule& m, int method) {
    if (method < 2 || method > 5) return urUnsupported;
    s.InputEnded = false;
    ResetBits(s);
    ResetInput(s);

    FollowerTable table(m);
    // Out of memory: the entry cannot be written, as when Slide cannot be had.
    if (!table.Allocate()) return urWriteError;
    m.ReduceFactor = method - 1;
    ReadFollowerSets(s, m);
    table.Prepare();

    const uint32_t lengthMask = ReduceLengthMask[m.ReduceFactor];
    const uint32_t distanceShift = ReduceDistanceShift[m.ReduceFactor];
    const uint32_t distanceMask = ReduceDistanceMask[m.ReduceFactor];
    const uint8_t* counts = m.FollowerCounts;
    const uint16_t* sets = m.FollowerSets;
    const uint8_t* byIndex = table.ByIndex();
    const uint16_t* codeInfo = table.CodeInfo();

    SlideWindow window(s, kWindow);
    BitReader bits(s);
    uint32_t last = 0;
    ReduceState state = rsLiteral;
    uint32_t v = 0, len = 0;
    int32_t remaining = s.UncompressedSize;

    while (remaining > 0 && !bits.Halted()) {
        // The byte code, against the follower set of the byte before.
        uint32_t c;
        if (bits.Ahead(9)) {
            // Both readings at once and a select between them: the flag bit
            // is as good as random, so a branch on it would often be wrong.
            const uint32_t x = bits.Peek();
            const uint32_t info = codeInfo[last];
            const uint32_t member = byIndex[last * kFollowerStride + ((x >> 1) & 63)];
            const uint32_t hasSet = info & 1;
            const uint32_t literal = (x & 1) | (hasSet ^ 1);
            const uint32_t raw = (x >> hasSet) & 0xFF;
            c = literal ? raw : member;
            bits.Drop(literal ? 8 + hasSet : info >> 8);
        } else if (counts[last] == 0) {
            bits.Need(8);
            c = bits.Peek() & 0xFF;
            bits.Drop(8);
        } else {
            bits.Need(1);
            const uint32_t literal = bits.Peek() & 1;
            bits.Drop(1);
            if (literal) {
                bits.Need(8);
                c = bits.Peek() & 0xFF;
                bits.Drop(8);
            } else {
                const uint32_t k = FollowerIndexBits[counts[last]];
                bits.Need(k);
                const uint32_t i = bits.Peek() & engine::MaskBits[k];
                bits.Drop(k);
                c = sets[last * kFollowerStride + i] & 0xFF;
            }
        }
        last = c;

        bool written = true;
        switch (state) {
        case rsLiteral:
            if (c == kDle) {
                state = rsAfterDle;
            } else {
                --remaining;
                written = window.Put(static_cast<uint8_t>(c));
            }
            break;
        case rsAfterDle:
            if (c == 0) {
                --remaining;
                written = window.Put(kDle);
                state = rsLiteral;
            } else {
                v = c;
                len = v & lengthMask;
                state = len == lengthMask ? rsExtraLength : rsDistance;
            }
            break;
        case rsExtraLength:
            len += c;
            state = rsDistance;
            break;
        case rsDistance: {
            const uint32_t length = len + 3;
            const uint32_t distance = ((v >> distanceShift) & distanceMask) * 256 + c + 1;
            remaining -= static_cast<int32_t>(length);
            written = window.Copy(distance, length);
            state = rsLiteral;
            break;
        }
        }
        if (!written) return urWriteError;
    }
    bits.Release();

    if (s.Aborted) return urUserAbort;
    if (!window.Finish()) return urWriteError;
    return s.InputEnded ? urReadError : urOk;
}

UnzipResult UnreduceEntry(EngineState& s, int method) {
    UnreduceModule module;
    return UnreduceEntry(s, module, method);
}
