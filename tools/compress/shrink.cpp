// The shrink compressor (format notes in shrink.h).
#include "tools/compress/bitwriter.h"
#include "tools/compress/shrink.h"

#include <cstdint>
#include <vector>

namespace shrink {
namespace {

constexpr int kControlCode = 256;
constexpr int kFirstCode = 257;
// The highest code this encoder defines. The decoder's table has one more
// slot (unshrink::kLastSlot, 8192), which no 13-bit code can name; decoders
// differ on whether it is ever defined (and so on whether its prefix
// survives a clear), so this encoder clears before the decoder would define it.
constexpr int kHighestCode = 8191;
constexpr int kWidenCommand = 1;
constexpr int kClearCommand = 2;

// The dictionary as the decoder keeps it, plus a (prefix, byte) -> code index.
class Encoder {
public:
    Encoder(std::vector<uint8_t>& out, Stats& stats)
        : bits_(out), stats_(stats), child_(static_cast<size_t>(kHighestCode + 1) * 256, 0),
          prefix_(kHighestCode + 1, -1), suffix_(kHighestCode + 1, 0), children_(kHighestCode + 1, 0) {
        for (int c = kFirstCode; c <= kHighestCode; ++c) free_.push_back(c);
    }

    // The code of `prefix` followed by `b`, or 0.
    int Find(int prefix, uint8_t b) const { return child_[Slot(prefix, b)]; }
    bool Full() const { return next_ == free_.size(); }

    void Send(int code) {
        while (code >= (1 << codeSize_)) {
            Put(kControlCode);
            Put(kWidenCommand);
            ++codeSize_;
        }
        Put(static_cast<uint32_t>(code));
    }

    // Takes the lowest free code for `prefix` + `b`, as the decoder will.
    void Add(int prefix, uint8_t b) {
        const int code = free_[next_++];
        prefix_[code] = prefix;
        suffix_[code] = b;
        child_[Slot(prefix, b)] = static_cast<uint16_t>(code);
        if (prefix >= kFirstCode) ++children_[prefix];
    }

    // Sends a partial clear and frees the leaves as the decoder does. Called
    // with the dictionary full, so the new free list is the freed codes alone.
    void Clear() {
        Put(kControlCode);
        Put(kClearCommand);
        ++stats_.clears;
        std::vector<int> freed;
        for (int c = kFirstCode; c <= kHighestCode; ++c)
            if (prefix_[c] >= 0 && children_[c] == 0) freed.push_back(c);
        for (int c : freed) {
            const int p = prefix_[c];
            // A duplicate string may have taken over the index slot since.
            uint16_t& slot = child_[Slot(p, suffix_[c])];
            if (slot == c) slot = 0;
            if (p >= kFirstCode) --children_[p];
            prefix_[c] = -1;
        }
        free_.assign(free_.begin() + static_cast<std::ptrdiff_t>(next_), free_.end());
        free_.insert(free_.begin(), freed.begin(), freed.end());
        next_ = 0;
    }

    void Finish() {
        bits_.Finish();
        stats_.maxCodeSize = codeSize_;
    }

private:
    static size_t Slot(int prefix, uint8_t b) { return static_cast<size_t>(prefix) * 256 + b; }
    void Put(uint32_t value) { bits_.Put(value, codeSize_); }

    compress::BitWriter bits_;
    Stats& stats_;
    int codeSize_ = 9;
    std::vector<uint16_t> child_;     // (prefix, byte) -> code, 0 for none
    std::vector<int> prefix_;         // -1 for a free code
    std::vector<uint8_t> suffix_;
    std::vector<uint16_t> children_;  // codes in use whose prefix this is
    std::vector<int> free_;           // ascending; free_[next_] is the decoder's FreeHead
    size_t next_ = 0;
};

}  // namespace

std::vector<uint8_t> Compress(const uint8_t* data, std::size_t size, Stats* stats) {
    std::vector<uint8_t> out;
    Stats local;
    Stats& st = stats ? *stats : local;
    st = Stats{};
    if (size == 0) return out;
    Encoder enc(out, st);
    int current = data[0];
    bool clearDue = false;  // the dictionary is full: send one literal, then clear
    for (std::size_t i = 1; i < size; ++i) {
        const uint8_t b = data[i];
        if (!clearDue) {
            const int longer = enc.Find(current, b);
            if (longer != 0) {
                current = longer;
                continue;
            }
        }
        enc.Send(current);
        if (clearDue) enc.Clear();
        enc.Add(current, b);
        clearDue = enc.Full();
        current = b;
    }
    enc.Send(current);
    enc.Finish();
    return out;
}

}  // namespace shrink
