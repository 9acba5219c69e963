// The decoding core on one deflated entry, side by side with zlib's inflate
// fed the way the engine reads (2048-byte input blocks from the file, output
// through a 32 KB window written to /dev/null) and with libdeflate (whole
// buffer in memory), each with and without its CRC-32.
//
//   inflate_core ARCHIVE [RUNS]       medians of RUNS alternated runs (default 7)
//   inflate_core ARCHIVE --once WHAT  one decode (WHAT: ours, zlib, zlib-crc,
//                                     libdeflate, libdeflate-crc) for callgrind;
//                                     the decoding happens inside Run<What>()
//
// The archive's first entry must be deflated with its sizes in the local
// header (Info-ZIP zip writes it so for a file).
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/crc32.h"
#include "engine/engine_state.h"
#include "engine/inflate.h"
#include "bench/zlib_shape.h"
#include "zipformat/records.h"

using engine::kSlideSize;

namespace {

struct Entry {
    std::string path;
    int64_t dataOffset = 0;
    uint32_t compressedSize = 0, size = 0, crc = 0;
};

bool ReadEntry(const char* path, Entry& e) {
    using zipformat::LocalHeader;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t bytes[LocalHeader::kSize];
    const bool read = std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes;
    std::fclose(f);
    if (!read) return false;
    zipformat::LeCursor cursor(bytes);
    const LocalHeader h = LocalHeader::Read(cursor);
    if (h.signature != zipformat::kLocalHeaderSignature || h.method != 8) return false;
    e.path = path;
    e.crc = h.crc;
    e.compressedSize = h.compressedSize;
    e.size = h.uncompressedSize;
    e.dataOffset = static_cast<int64_t>(h.DataOffset());
    return e.compressedSize != 0;
}

// CPU time of the process (user + system): the machine may be shared and
// busy, and waiting for a processor is no part of a decoder's cost.
double CpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The engine's inflate, as UnzipEntry runs it: fresh state and cleared window,
// the CRC folded in at every flush (it cannot be switched off).
__attribute__((noinline)) uint32_t RunOurs(const Entry& e) {
    auto s = std::make_unique<EngineState>();
    auto slide = std::make_unique<uint8_t[]>(kSlideSize);
    std::memset(slide.get(), 0, kSlideSize);
    s->Slide = slide.get();
    if (host::OpenForRead(e.path.c_str(), s->ArchiveFile) != host::kErrNone ||
        !s->ArchiveFile.Seek(e.dataOffset) ||
        host::CreateForWrite("/dev/null", s->OutputFile) != host::kErrNone)
        return 0;
    s->CompressedSize = static_cast<int32_t>(e.compressedSize);
    s->RunningCrc = 0xFFFFFFFFu;
    if (InflateEntry(*s) != urOk) std::fprintf(stderr, "ours: decoding failed\n");
    return ~s->RunningCrc;
}

std::vector<uint8_t> ReadCompressed(const Entry& e) {
    std::vector<uint8_t> data(e.compressedSize);
    const int in = open(e.path.c_str(), O_RDONLY);
    if (pread(in, data.data(), data.size(), e.dataOffset) != static_cast<ssize_t>(data.size()))
        std::fprintf(stderr, "cannot read the compressed data\n");
    close(in);
    return data;
}

// libdeflate, whole buffer to whole buffer (its fastest use).
__attribute__((noinline)) uint32_t RunLibdeflate(const std::vector<uint8_t>& in,
                                                 std::vector<uint8_t>& out, bool withCrc) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (libdeflate_deflate_decompress(d, in.data(), in.size(), out.data(), out.size(), nullptr) !=
        LIBDEFLATE_SUCCESS)
        std::fprintf(stderr, "libdeflate: decoding failed\n");
    libdeflate_free_decompressor(d);
    return withCrc ? libdeflate_crc32(0, out.data(), out.size()) : 0;
}

// The engine's CRC alone over the output, 32 KB at a time as FlushOutput does.
__attribute__((noinline)) uint32_t RunOurCrc(const std::vector<uint8_t>& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t p = 0; p < data.size(); p += 32768)
        crc = crc32::Update(crc, data.data() + p, std::min<size_t>(32768, data.size() - p));
    return ~crc;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Entry e;
    if (argc < 2 || !ReadEntry(argv[1], e)) {
        std::fprintf(stderr, "usage: inflate_core ARCHIVE [RUNS | --once WHAT]\n"
                             "(the first entry must be deflated, sizes in its local header)\n");
        return 2;
    }
    const std::vector<uint8_t> compressed = ReadCompressed(e);
    std::vector<uint8_t> output(e.size);

    if (argc == 4 && std::strcmp(argv[2], "--once") == 0) {
        const std::string what = argv[3];
        uint32_t crc = 0;
        if (what == "ours") crc = RunOurs(e);
        else if (what == "zlib") RunZlib(e.path.c_str(), e.dataOffset, false);
        else if (what == "zlib-crc") crc = RunZlib(e.path.c_str(), e.dataOffset, true);
        else if (what == "libdeflate") RunLibdeflate(compressed, output, false);
        else if (what == "libdeflate-crc") crc = RunLibdeflate(compressed, output, true);
        else return 2;
        if (crc != 0 && crc != e.crc) std::fprintf(stderr, "%s: CRC mismatch\n", what.c_str());
        std::printf("%u\n", e.size);
        return 0;
    }

    const int runs = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 7;
    RunLibdeflate(compressed, output, false);   // the output, for the CRC-only runs
    struct Row {
        const char* name;
        std::vector<double> times;
    } rows[] = {{"ours (CRC included)", {}},   {"zlib inflate, no CRC", {}},
                {"zlib inflate + crc32", {}},  {"libdeflate, no CRC", {}},
                {"libdeflate + crc32", {}},    {"our CRC alone", {}},
                {"zlib crc32 alone", {}}};
    bool good = true;
    for (int r = 0; r < runs; ++r) {
        double t = CpuNow();
        good &= RunOurs(e) == e.crc;
        rows[0].times.push_back(CpuNow() - t);
        t = CpuNow();
        RunZlib(e.path.c_str(), e.dataOffset, false);
        rows[1].times.push_back(CpuNow() - t);
        t = CpuNow();
        good &= RunZlib(e.path.c_str(), e.dataOffset, true) == e.crc;
        rows[2].times.push_back(CpuNow() - t);
        t = CpuNow();
        RunLibdeflate(compressed, output, false);
        rows[3].times.push_back(CpuNow() - t);
        t = CpuNow();
        good &= RunLibdeflate(compressed, output, true) == e.crc;
        rows[4].times.push_back(CpuNow() - t);
        t = CpuNow();
        good &= RunOurCrc(output) == e.crc;
        rows[5].times.push_back(CpuNow() - t);
        t = CpuNow();
        good &= ZlibCrc(output.data(), output.size()) == e.crc;
        rows[6].times.push_back(CpuNow() - t);
    }
    const double mb = e.size / 1e6;
    std::printf("entry: %.1f MB from %.1f MB compressed, %d alternated runs, medians of CPU time\n", mb,
                e.compressedSize / 1e6, runs);
    const double zlibTime = Median(rows[1].times), zlibCrcTime = Median(rows[2].times);
    for (const auto& row : rows)
        std::printf("  %-24s %8.1f ms %8.1f MB/s\n", row.name, Median(row.times) * 1e3,
                    mb / Median(row.times));
    const double ours = Median(rows[0].times), oursNoCrc = ours - Median(rows[5].times);
    std::printf("  ours without its CRC (ours - our CRC alone): %.1f ms, %.1f MB/s\n", oursNoCrc * 1e3,
                mb / oursNoCrc);
    std::printf("ratios: ours+CRC / zlib+crc32 = %.2f; ours-CRC / zlib = %.2f; ours+CRC / libdeflate+crc32 = %.2f\n",
                ours / zlibCrcTime, oursNoCrc / zlibTime, ours / Median(rows[4].times));
    if (!good) std::printf("CRC MISMATCH in some run\n");
    return good ? 0 : 1;
}
