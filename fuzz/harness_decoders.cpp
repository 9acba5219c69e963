// One harness per method decoder: the fuzzer's bytes become one entry.
#include <cstdio>
#include <cstdlib>

#include <zlib.h>

#include "engine/unzip.h"
#include "fuzz/fuzz_support.h"

namespace {

// zlib's reading of `data` as a raw deflate stream: true when the stream ends
// within the data and 1 MiB of output; `used` tells how many bytes it took.
bool ZlibInflate(const uint8_t* data, size_t size, zipw::Bytes& out, size_t& used) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.resize(1 << 20);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const bool ended = inflate(&z, Z_FINISH) == Z_STREAM_END;
    out.resize(z.total_out);
    used = z.total_in;
    inflateEnd(&z);
    return ended;
}

}  // namespace

int FuzzStored(const uint8_t* data, size_t size) { return fuzz::DecodeAsEntry(data, size, 0), 0; }
int FuzzUnshrink(const uint8_t* data, size_t size) { return fuzz::DecodeAsEntry(data, size, 1), 0; }
int FuzzExplode(const uint8_t* data, size_t size) { return fuzz::DecodeAsEntry(data, size, 6), 0; }

// Beside the crash checks, zlib is the oracle: whatever stream zlib decodes to
// its end, the engine must decode to the same bytes. (The streams zlib
// rejects and the engine accepts are the classic decoder's: a distance before
// the start reads zeros, a first repeat code repeats length 0, an incomplete
// distance code stands.)
int FuzzInflate(const uint8_t* data, size_t size) {
    fuzz::DecodeAsEntry(data, size, 8);
    if (size < 5) return 0;
    zipw::Bytes expected;
    size_t used = 0;
    if (!ZlibInflate(data + 5, size - 5, expected, used)) return 0;
    // Only the stream's bytes: with a data descriptor, the descriptor must
    // follow the last block directly.
    zipw::Entry e = zipw::Compressed("f", 8, zipw::Bytes(data + 5, data + 5 + used), expected);
    e.descriptor = (data[0] & 0x08) != 0;
    zipw::Bytes got;
    const int32_t r = fuzz::ExtractOneEntry(e, &got);
    if (r != urOk || got != expected) {
        std::fprintf(stderr, "inflate disagrees with zlib: result %d, %zu bytes where zlib made %zu\n",
                     r, got.size(), expected.size());
        std::abort();
    }
    return 0;
}

int FuzzUnreduce(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Methods 2 to 5: reduced with factors 1 to 4, picked by the variant byte.
    return fuzz::DecodeAsEntry(data, size, static_cast<uint16_t>(2 + (data[0] >> 6))), 0;
}
