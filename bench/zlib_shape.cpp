// zlib's side of the core benchmark, apart from the engine's headers (zlib's
// crc32() and the engine's crc32 namespace cannot meet in one file).
#include "bench/zlib_shape.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>

// zlib's inflate in the engine's shape: 2048-byte reads, a 32 KB window.
uint32_t RunZlib(const char* path, int64_t dataOffset, bool withCrc) {
    const int in = open(path, O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    lseek(in, dataOffset, SEEK_SET);
    z_stream z{};
    inflateInit2(&z, -15);
    uint8_t input[2048];
    static uint8_t window[32768];
    uint32_t crc = 0;
    z.next_out = window;
    z.avail_out = sizeof window;
    int r = Z_OK;
    while (r == Z_OK) {
        if (z.avail_in == 0) {
            const ssize_t got = read(in, input, sizeof input);
            if (got <= 0) break;
            z.next_in = input;
            z.avail_in = static_cast<uInt>(got);
        }
        r = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out == 0 || r == Z_STREAM_END) {
            const uInt n = sizeof window - z.avail_out;
            if (write(out, window, n) != static_cast<ssize_t>(n)) std::fprintf(stderr, "zlib: write\n");
            if (withCrc) crc = static_cast<uint32_t>(crc32(crc, window, n));
            z.next_out = window;
            z.avail_out = sizeof window;
        }
    }
    if (r != Z_STREAM_END) std::fprintf(stderr, "zlib: decoding failed (%d)\n", r);
    inflateEnd(&z);
    close(in);
    close(out);
    return crc;
}

uint32_t ZlibCrc(const uint8_t* data, size_t size) {
    uint32_t crc = 0;
    for (size_t p = 0; p < size; p += 32768) {
        const size_t n = size - p < 32768 ? size - p : 32768;
        crc = static_cast<uint32_t>(crc32(crc, data + p, static_cast<uInt>(n)));
    }
    return crc;
}
