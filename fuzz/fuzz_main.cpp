// The libFuzzer entry point of one harness, chosen at compile time.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return KIV_FUZZ_TARGET(data, size);
}
