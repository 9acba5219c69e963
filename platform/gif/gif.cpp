// Format notes (GIF89a, the CompuServe document of 1990):
//   header "GIF87a" or "GIF89a"; logical screen: width, height (16-bit LE),
//   flags (0x80 global colour table, low 3 bits n: 2^(n+1) colours),
//   background index, aspect; then the global colour table (RGB triplets).
//   Blocks follow until the trailer 0x3B:
//     0x21 0xF9  graphic control: 4 bytes (flags: disposal in bits 2-4,
//                transparency in bit 0; delay 16-bit; transparent index), 0
//     0x21 0xFF  application: 11 bytes of name ("NETSCAPE2.0"), then sub-blocks;
//                sub-block 1 holds the loop count (16-bit, 0 = for ever)
//     0x21 other comments and plain text: skipped sub-blocks
//     0x2C       image: left, top, width, height, flags (0x80 local colour
//                table, 0x40 interlaced), the local table, the LZW minimum
//                code size, then the compressed data in sub-blocks
//   Sub-blocks are a length byte (1-255) and that many bytes; 0 ends them.
//   LZW codes are packed from the least significant bit, start one bit wider
//   than the minimum code size, and grow by one bit when the next free code
//   reaches the current width's limit, up to 12 bits. Codes 2^min (clear) and
//   2^min + 1 (end) are reserved. A full table (4096 codes) stops growing until
//   the next clear code.
#include "platform/gif/gif.h"

#include <algorithm>
#include <array>

namespace gif {

namespace {

constexpr int kMaxCodes = 4096;             // 12-bit codes
constexpr std::size_t kMaxPixels = 1 << 22;   // canvas bound: 4 Mpixels
constexpr std::size_t kMaxTotal = 1 << 25;    // composed frames bound: 32 Mpixels

class Reader {
public:
    Reader(const uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    bool Has(std::size_t k) const { return n_ - p_ >= k; }
    bool AtEnd() const { return p_ >= n_; }
    uint8_t U8() { return d_[p_++]; }
    uint16_t U16() {
        uint16_t v = static_cast<uint16_t>(d_[p_] | (d_[p_ + 1] << 8));
        p_ += 2;
        return v;
    }
    const uint8_t* Here() const { return d_ + p_; }
    void Skip(std::size_t k) { p_ += k; }

    // Appends the data of a run of sub-blocks to `out` (when not null);
    // false when the file ends inside the run.
    bool SubBlocks(std::vector<uint8_t>* out) {
        for (;;) {
            if (!Has(1)) return false;
            uint8_t len = U8();
            if (len == 0) return true;
            if (!Has(len)) return false;
            if (out) out->insert(out->end(), Here(), Here() + len);
            Skip(len);
        }
    }

private:
    const uint8_t* d_;
    std::size_t n_;
    std::size_t p_ = 0;
};

struct Control {
    int disposal = 0;
    bool transparent = false;
    uint8_t transparentIndex = 0;
    uint16_t delay = 0;
};

// Decodes LZW data into `indices` (which has the frame's pixel count). Returns
// false on a code that cannot occur; data that ends early leaves the remaining
// pixels at kNoPixel.
constexpr int kNoPixel = -1;

bool DecodeLzw(const std::vector<uint8_t>& data, int minCodeSize, std::vector<int>& indices) {
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    std::array<uint16_t, kMaxCodes> prefix{};
    std::array<uint8_t, kMaxCodes> suffix{};
    std::array<uint16_t, kMaxCodes> length{};
    for (int c = 0; c < clear; ++c) {
        suffix[c] = static_cast<uint8_t>(c);
        length[c] = 1;
    }
    int width = minCodeSize + 1;
    int next = clear + 2;
    int prev = -1;
    std::size_t out = 0;
    const std::size_t total = indices.size();

    uint32_t bits = 0;
    int bitCount = 0;
    std::size_t in = 0;

    // Writes the string of `code` at the output position (clipped to the frame).
    auto emit = [&](int code) {
        std::size_t len = length[code];
        for (std::size_t k = len; k-- > 0;) {
            if (out + k < total) indices[out + k] = suffix[code];
            code = prefix[code];
        }
        out += len;
    };
    auto firstOf = [&](int code) {
        while (length[code] > 1) code = prefix[code];
        return suffix[code];
    };

    while (out < total) {
        while (bitCount < width && in < data.size()) {
            bits |= static_cast<uint32_t>(data[in++]) << bitCount;
            bitCount += 8;
        }
        if (bitCount < width) break;  // data ends early
        int code = static_cast<int>(bits & ((1u << width) - 1));
        bits >>= width;
        bitCount -= width;

        if (code == clear) {
            width = minCodeSize + 1;
            next = clear + 2;
            prev = -1;
            continue;
        }
        if (code == end) break;
        if (prev < 0) {
            if (code > clear) return false;
            emit(code);
            prev = code;
            continue;
        }
        if (code < next) {
            if (next < kMaxCodes) {
                prefix[next] = static_cast<uint16_t>(prev);
                suffix[next] = firstOf(code);
                length[next] = static_cast<uint16_t>(length[prev] + 1);
                ++next;
            }
            emit(code);
        } else if (code == next && next < kMaxCodes) {
            // The string being defined by this very code: prev + first of prev.
            prefix[next] = static_cast<uint16_t>(prev);
            suffix[next] = firstOf(prev);
            length[next] = static_cast<uint16_t>(length[prev] + 1);
            ++next;
            emit(code);
        } else {
            return false;
        }
        prev = code;
        if (next == (1 << width) && width < 12) ++width;
    }
    return true;
}

// Row of the frame that the k-th decoded row fills.
int InterlacedRow(int k, int height) {
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        int rows = (height - kStart[pass] + kStep[pass] - 1) / kStep[pass];
        if (rows < 0) rows = 0;
        if (k < rows) return kStart[pass] + k * kStep[pass];
        k -= rows;
    }
    return -1;
}

struct Palette {
    std::vector<uint32_t> colours;  // 0xFFRRGGBB
};

void ReadPalette(Reader& r, int flags, Palette& p) {
    int count = 2 << (flags & 7);
    p.colours.resize(count);
    for (int i = 0; i < count; ++i) {
        const uint8_t* c = r.Here();
        p.colours[i] = 0xFF000000u | (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2];
        r.Skip(3);
    }
}

}  // namespace

bool Decode(const uint8_t* data, std::size_t size, Animation& out, std::string& error) {
    out = Animation{};
    Reader r(data, size);
    if (!r.Has(13) || std::string(reinterpret_cast<const char*>(data), 3) != "GIF") {
        error = "not a GIF file";
        return false;
    }
    r.Skip(6);
    out.width = r.U16();
    out.height = r.U16();
    const uint8_t screenFlags = r.U8();
    r.Skip(2);  // background index, aspect: the canvas starts transparent
    if (out.width == 0 || out.height == 0 ||
        std::size_t(out.width) * std::size_t(out.height) > kMaxPixels) {
        error = "bad logical screen size";
        return false;
    }
    Palette global;
    if (screenFlags & 0x80) {
        if (!r.Has(std::size_t(3) * (2 << (screenFlags & 7)))) {
            error = "file ends in the global colour table";
            return false;
        }
        ReadPalette(r, screenFlags, global);
    }

    const std::size_t screen = std::size_t(out.width) * out.height;
    std::vector<uint32_t> canvas(screen, 0);
    std::vector<uint32_t> saved;
    Control control;
    auto truncated = [&](const char* what) {
        if (!out.frames.empty()) return true;  // keep the complete frames
        error = what;
        return false;
    };

    while (!r.AtEnd()) {
        const uint8_t block = r.U8();
        if (block == 0x3B) break;
        if (block == 0x21) {
            if (!r.Has(1)) return truncated("file ends in an extension");
            const uint8_t label = r.U8();
            if (label == 0xF9) {
                std::vector<uint8_t> body;
                if (!r.SubBlocks(&body)) return truncated("file ends in a graphic control");
                if (body.size() >= 4) {
                    control.disposal = (body[0] >> 2) & 7;
                    control.transparent = (body[0] & 1) != 0;
                    control.delay = static_cast<uint16_t>(body[1] | (body[2] << 8));
                    control.transparentIndex = body[3];
                }
            } else if (label == 0xFF) {
                if (!r.Has(1) || !r.Has(1u + r.Here()[0])) return truncated("file ends in an extension");
                const uint8_t len = r.U8();
                std::string name(reinterpret_cast<const char*>(r.Here()), len);
                r.Skip(len);
                std::vector<uint8_t> body;
                if (!r.SubBlocks(&body)) return truncated("file ends in an extension");
                if ((name == "NETSCAPE2.0" || name == "ANIMEXTS1.0") && body.size() >= 3 &&
                    body[0] == 1)
                    out.loopCount = body[1] | (body[2] << 8);
            } else if (!r.SubBlocks(nullptr)) {
                return truncated("file ends in an extension");
            }
            continue;
        }
        if (block != 0x2C) {
            if (!out.frames.empty()) break;  // trailing garbage after real frames
            error = "unknown block";
            return false;
        }

        if (!r.Has(9)) return truncated("file ends in an image descriptor");
        const int left = r.U16(), top = r.U16(), w = r.U16(), h = r.U16();
        const uint8_t flags = r.U8();
        Palette local;
        if (flags & 0x80) {
            if (!r.Has(std::size_t(3) * (2 << (flags & 7))))
                return truncated("file ends in a local colour table");
            ReadPalette(r, flags, local);
        }
        const Palette& palette = (flags & 0x80) ? local : global;
        if (palette.colours.empty()) {
            error = "image without a colour table";
            return false;
        }
        if (!r.Has(1)) return truncated("file ends before the image data");
        const int minCodeSize = r.U8();
        if (minCodeSize < 1 || minCodeSize > 8) {
            error = "bad LZW minimum code size";
            return false;
        }
        std::vector<uint8_t> lzw;
        if (!r.SubBlocks(&lzw)) return truncated("file ends in the image data");
        if ((out.frames.size() + 1) * screen > kMaxTotal) {
            error = "too many frames";
            return false;
        }
        if (std::size_t(w) * std::size_t(h) > kMaxPixels) {
            error = "bad image size";
            return false;
        }
        std::vector<int> indices(std::size_t(w) * h, kNoPixel);
        if (!DecodeLzw(lzw, minCodeSize, indices)) {
            error = "bad LZW code";
            return false;
        }

        if (control.disposal == 3) saved = canvas;
        const bool interlaced = (flags & 0x40) != 0;
        for (int k = 0; k < h; ++k) {
            const int row = interlaced ? InterlacedRow(k, h) : k;
            const int y = top + row;
            if (y >= out.height) continue;
            for (int x = 0; x < w; ++x) {
                const int X = left + x;
                if (X >= out.width) break;
                const int index = indices[std::size_t(k) * w + x];
                if (index == kNoPixel) continue;
                if (control.transparent && index == control.transparentIndex) continue;
                if (std::size_t(index) >= palette.colours.size()) continue;
                canvas[std::size_t(y) * out.width + X] = palette.colours[index];
            }
        }
        out.frames.push_back(Frame{canvas, control.delay});

        // What the next frame starts from.
        if (control.disposal == 2) {
            for (int y = top; y < std::min(top + h, out.height); ++y)
                for (int x = left; x < std::min(left + w, out.width); ++x)
                    canvas[std::size_t(y) * out.width + x] = 0;
        } else if (control.disposal == 3) {
            canvas = saved;
        }
        control = Control{};
    }
    if (out.frames.empty()) {
        error = "no image in the file";
        return false;
    }
    return true;
}

}  // namespace gif
