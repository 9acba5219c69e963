// One harness per method decoder: the fuzzer's bytes become one entry.
#include "fuzz/fuzz_support.h"

int FuzzStored(const uint8_t* data, size_t size) { return fuzz::DecodeAsEntry(data, size, 0), 0; }
int FuzzUnshrink(const uint8_t* data, size_t size) { return fuzz::DecodeAsEntry(data, size, 1), 0; }
int FuzzExplode(const uint8_t* data, size_t size) { return fuzz::DecodeAsEntry(data, size, 6), 0; }
int FuzzInflate(const uint8_t* data, size_t size) { return fuzz::DecodeAsEntry(data, size, 8), 0; }

int FuzzUnreduce(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Methods 2 to 5: reduced with factors 1 to 4, picked by the variant byte.
    return fuzz::DecodeAsEntry(data, size, static_cast<uint16_t>(2 + (data[0] >> 6))), 0;
}
