#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "engine/unzip.h"
#include "platform/host.h"
#include "tools/zipwriter.h"

namespace fs = std::filesystem;

namespace fuzz {

namespace {

// A copy the exit handler can still read once the string is destroyed.
char gScratchCopy[4096];

void RemoveScratch() {
    std::error_code ec;
    fs::remove_all(gScratchCopy, ec);
}

}  // namespace

const std::string& ScratchDir() {
    static const std::string dir = [] {
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path d = base / ("kivfuzz-" + std::to_string(::getpid()));
        fs::create_directories(d, ec);
        // libFuzzer ends a run with exit(), and a test process ends normally:
        // either way the folder goes. After a crash it stays, as evidence.
        std::snprintf(gScratchCopy, sizeof gScratchCopy, "%s", d.c_str());
        std::atexit(RemoveScratch);
        return d.string();
    }();
    return dir;
}

int32_t ExtractOneEntry(const zipw::Entry& entry, zipw::Bytes* output) {
    const std::string archive = ScratchDir() + "/entry.zip";
    const std::string out = ScratchDir() + "/out.bin";
    zipw::WriteFile(archive, zipw::Build({entry}));
    char cwd[4096];
    const bool haveCwd = ::getcwd(cwd, sizeof cwd) != nullptr;
    const int32_t r = UnzipEntry(archive.c_str(), out.c_str(), 0, 0, 0, 0);
    if (haveCwd && ::chdir(cwd) != 0) std::abort();
    if (r != urOk && fs::exists(out)) {
        std::fprintf(stderr, "failed entry (%d) left its output behind\n", r);
        std::abort();
    }
    if (r == urOk && output) zipw::ReadFile(out, *output);
    std::remove(out.c_str());
    return r;
}

int32_t DecodeAsEntry(const uint8_t* data, size_t size, uint16_t method) {
    if (size < 5) return urOk;
    const uint8_t variant = data[0];
    // Up to 1 MiB of output: enough for every window and table path.
    const uint32_t usize = (data[1] | data[2] << 8 | data[3] << 16 | (uint32_t(data[4]) << 24)) & 0xFFFFF;
    zipw::Entry e;
    e.name = "f";
    e.method = method;
    e.flags = static_cast<uint16_t>(variant & 0x06);  // explode: 8K window, literal tree
    e.data.assign(data + 5, data + size);
    e.uncompressedSize = usize;
    e.descriptor = (variant & 0x08) != 0;
    e.descriptorSignature = (variant & 0x10) == 0;
    if ((variant & kOversized) == 0) return ExtractOneEntry(e);

    // The local header records a compressed size larger than the data given:
    // far beyond the file, or just past the data's own input block. Whatever
    // the decoder makes of the data and the rest of the archive, it must stop
    // once the file has ended: no method makes more than 8192 bytes of one
    // input byte, and one window more may be in flight.
    e.localCompressedSize = (variant & 0x01) != 0 ? static_cast<uint32_t>(e.data.size() + 3000)
                                                  : 0x7FFFFFF0u;
    const uint64_t archiveBytes = zipw::Build({e}).size();
    host::SetWriteLimit(archiveBytes * 8192 + 2 * 32768);
    const int32_t r = ExtractOneEntry(e);
    const bool ranOn = host::WriteLimitReached();
    host::SetWriteLimit(0);
    if (ranOn) {
        std::fprintf(stderr, "recorded size beyond the data: the decoder ran on past the input\n");
        std::abort();
    }
    return r;
}

}  // namespace fuzz
