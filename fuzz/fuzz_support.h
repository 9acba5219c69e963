// Shared by the fuzz harnesses: a private scratch folder per process, and the
// wrapping of fuzzer bytes into a one-entry archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/zipwriter.h"

namespace fuzz {

// The process's scratch folder (on /dev/shm when there), made on first use.
const std::string& ScratchDir();

// Writes `entry` as a one-entry archive in the scratch folder and extracts
// it with UnzipEntry. A failed entry must leave no output behind (the process
// aborts otherwise); after urOk, `output` (when given) receives the bytes.
int32_t ExtractOneEntry(const zipw::Entry& entry, zipw::Bytes* output = nullptr);

// Decodes `data` as the compressed bytes of one entry of `method`. The first
// byte picks the variant (flag bits for explode, data descriptor, a recorded
// compressed size beyond the data, ...), the next four the recorded
// uncompressed size (kept small so outputs stay bounded); the rest is the
// entry's data. Returns the UnzipResult.
int32_t DecodeAsEntry(const uint8_t* data, size_t size, uint16_t method);

// Variant bit: the local header records a compressed size larger than the
// data (bit 0 then picks how much larger); the decoder must stop at the end
// of the file without running on.
constexpr uint8_t kOversized = 0x20;

}  // namespace fuzz

// One function per harness, so the ordinary tests can replay regression inputs.
int FuzzWalk(const uint8_t* data, size_t size);
int FuzzExtract(const uint8_t* data, size_t size);
int FuzzStored(const uint8_t* data, size_t size);
int FuzzInflate(const uint8_t* data, size_t size);
int FuzzExplode(const uint8_t* data, size_t size);
int FuzzUnshrink(const uint8_t* data, size_t size);
int FuzzUnreduce(const uint8_t* data, size_t size);
