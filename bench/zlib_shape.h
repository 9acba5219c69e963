// zlib's inflate and CRC-32 as the core benchmark runs them.
#pragma once

#include <cstddef>
#include <cstdint>

// Inflates the raw deflate stream at dataOffset of the file `path` the way
// the engine reads: 2048-byte reads, a 32 KB output window written to
// /dev/null. Returns the CRC-32 of the output when withCrc, else 0.
uint32_t RunZlib(const char* path, int64_t dataOffset, bool withCrc);
// zlib's crc32() over a buffer, 32 KB at a time.
uint32_t ZlibCrc(const uint8_t* data, size_t size);
