// Build-time packer of the installer's payload: writes a ZIP archive of the
// given files, in the given order, as an MS-DOS PKZIP 2 would: every entry
// deflated (zlib's raw deflate at its best level), named by the file's name
// without its folder, no extra fields, no comments, no data descriptors, and
// every entry stamped with the one given time, whatever the files' own times
// (git does not keep them), so that the same sources give the same bytes.
// The time is seconds since 1970 UTC, written as that UTC date and time: the
// stamp does not depend on the build machine's time zone.
//   pack-payload TIME OUTPUT.zip FILE...
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kVersion = 20;          // 2.0: deflate; high byte 0: MS-DOS
constexpr uint16_t kFlagMaximum = 0x0002;  // deflated at the best level
constexpr uint16_t kMethodDeflated = 8;
constexpr uint32_t kAttributeArchive = 0x20;

struct Entry {
    std::string name;
    uint32_t dosTime = 0;  // date in the high word, time in the low word
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
    uint32_t localOffset = 0;
};

void Put16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// DOS stamps start in 1980 and count seconds in twos.
uint32_t DosTime(time_t when) {
    std::tm local{};
    gmtime_r(&when, &local);
    if (local.tm_year < 80) {
        return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
    }
    const uint32_t date = static_cast<uint32_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 |
                                                local.tm_mday);
    const uint32_t time = static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 |
                                                local.tm_sec / 2);
    return date << 16 | time;
}

bool Deflate(const Bytes& in, Bytes& out) {
    z_stream z{};
    // Negative window bits: raw deflate, no zlib header or trailer.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    out.resize(deflateBound(&z, static_cast<uLong>(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return status == Z_STREAM_END;
}

void PutHeaderCommon(Bytes& out, const Entry& e) {
    Put16(out, kVersion);  // version needed to extract
    Put16(out, kFlagMaximum);
    Put16(out, kMethodDeflated);
    Put32(out, e.dosTime);
    Put32(out, e.crc);
    Put32(out, e.compressedSize);
    Put32(out, e.size);
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);  // extra field length
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: pack-payload TIME OUTPUT.zip FILE...\n";
        return 2;
    }
    char* end = nullptr;
    const long long when = std::strtoll(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || when < 0) {
        std::cerr << "pack-payload: TIME must be seconds since 1970, not " << argv[1] << "\n";
        return 2;
    }
    const uint32_t stamp = DosTime(static_cast<time_t>(when));
    Bytes archive;
    std::vector<Entry> entries;
    for (int i = 3; i < argc; ++i) {
        const std::string path = argv[i];
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::cerr << "pack-payload: cannot read " << path << "\n";
            return 1;
        }
        const Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        Bytes packed;
        if (!Deflate(data, packed)) {
            std::cerr << "pack-payload: cannot deflate " << path << "\n";
            return 1;
        }
        Entry e;
        e.name = BaseName(path);
        e.dosTime = stamp;
        e.crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        e.compressedSize = static_cast<uint32_t>(packed.size());
        e.size = static_cast<uint32_t>(data.size());
        e.localOffset = static_cast<uint32_t>(archive.size());

        Put32(archive, 0x04034b50);
        PutHeaderCommon(archive, e);
        archive.insert(archive.end(), e.name.begin(), e.name.end());
        archive.insert(archive.end(), packed.begin(), packed.end());
        entries.push_back(e);
    }

    const auto directoryOffset = static_cast<uint32_t>(archive.size());
    for (const Entry& e : entries) {
        Put32(archive, 0x02014b50);
        Put16(archive, kVersion);  // version made by
        PutHeaderCommon(archive, e);
        Put16(archive, 0);  // comment length
        Put16(archive, 0);  // disk number
        Put16(archive, 0);  // internal attributes
        Put32(archive, kAttributeArchive);
        Put32(archive, e.localOffset);
        archive.insert(archive.end(), e.name.begin(), e.name.end());
    }
    const auto directorySize = static_cast<uint32_t>(archive.size()) - directoryOffset;
    Put32(archive, 0x06054b50);
    Put16(archive, 0);  // this disk
    Put16(archive, 0);  // disk of the directory
    Put16(archive, static_cast<uint32_t>(entries.size()));
    Put16(archive, static_cast<uint32_t>(entries.size()));
    Put32(archive, directorySize);
    Put32(archive, directoryOffset);
    Put16(archive, 0);  // comment length

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    if (!out) {
        std::cerr << "pack-payload: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
