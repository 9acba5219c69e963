// Harness inputs made with our own compressors (and zlib's deflate), for the
// seed corpora and for the ordinary tests' replay of every harness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/zipwriter.h"

namespace fuzz {

struct SeedInput {
    std::string harness;  // walk, extract, stored, inflate, explode, unshrink, unreduce
    std::string name;
    zipw::Bytes bytes;
};

// A decoder harness's input: the variant byte, the recorded size, then the
// entry's data (see DecodeAsEntry).
zipw::Bytes Seed(uint8_t variant, size_t usize, const zipw::Bytes& data);

// Every explode variant, every reduce factor with and without follower sets,
// halves of streams recorded with a compressed size beyond their data,
// shrink streams, deflate at several levels and strategies, stored data, and
// archives mixing all of them (also with data descriptors) for the walk and
// the whole-archive extraction.
std::vector<SeedInput> CompressorSeeds();

}  // namespace fuzz
