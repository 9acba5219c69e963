/*
 * Test helpers that keep each test apart from the others and give it data. The guard classes save
 * or reset state in their constructors and put it back in their destructors, so a test that fails
 * part way still cleans up. The file helpers report failure through a return value or an error
 * code instead of throwing. Generated data is built from a seeded std::mt19937, so the same seed
 * always gives the same bytes. The fixture readers report a missing or unreadable fixture as a
 * non-fatal gtest failure, and the SHA-256 digest lets tests compare file contents with the
 * manifest's hashes.
 */
#include "tests/support/testing.h"
#include "platform/host_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace testing_support {

namespace {
// Added to each folder name, so two folders made in one process with the same random number still
// get different names; it is atomic so that tests on several threads each draw their own number.
std::atomic<unsigned> gCounter{0};
}

TempDir::TempDir() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    std::random_device rd;
    // create_directory returns false when the name is already taken, so the loop keeps trying new
    // names until it creates one.
    for (;;) {
        fs::path candidate = base / ("kivtest-" + std::to_string(rd()) + "-" +
                                     std::to_string(gCounter++));
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.string();
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Read-only files left by attribute tests must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // Errors go into ec, so a failed removal is silent and the destructor never throws.
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& name) const {
    // The name goes through Native first, so "a/b" gets the host's separator between its parts.
    return path_ + host::kSep + Native(name);
}

CurrentDirGuard::CurrentDirGuard() {
    std::error_code ec;
    // Errors go into ec instead of throwing, in both the constructor and the destructor.
    saved_ = fs::current_path(ec).string();
}

CurrentDirGuard::~CurrentDirGuard() {
    std::error_code ec;
    fs::current_path(saved_, ec);
}

std::string Native(std::string path) {
    // Both kinds of slash are mapped, so a path written with either one becomes native.
    for (char& c : path)
        if (c == '/' || c == '\\') c = host::kSep;
    return path;
}

bool ReadAll(const std::string& path, Bytes& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    // istreambuf_iterator reads the raw bytes without any formatting, and out is replaced rather
    // than appended to.
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

bool WriteAll(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Reports the stream state after the write, so a short or failed write returns false.
    return static_cast<bool>(f);
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::vector<std::string> ListTree(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Example: for folder/a/b.txt this gives "a/b.txt", and for the folder folder/a it gives
        // "a/" after the next line; after sorting, "a/" comes before "a/b.txt".
        std::string name = it->path().lexically_relative(folder).generic_string();
        if (it->is_directory(ec)) name += '/';
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string CurrentDir() {
    std::error_code ec;
    return fs::current_path(ec).string();
}

HostDefaultsGuard::HostDefaultsGuard() {
    // Reset both here and in the destructor, so the test starts from the defaults whatever the
    // test before it left, and leaves none of its own changes behind.
    host::ResetHooks();
    host::ClearFaults();
}

HostDefaultsGuard::~HostDefaultsGuard() {
    host::ResetHooks();
    host::ClearFaults();
}

Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    // Each byte is the low 8 bits of one draw.
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

Bytes TextBytes(size_t n, uint32_t seed) {
    static const char* kWords[] = {"the", "quiz", "of", "KIV", "module", "Velkor", "and",
                                   "question", "answer", "score", "player", "a", "is", "to",
                                   "installation", "en", "cours", "picture", "music", "level"};
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n);
    size_t column = 0;
    while (b.size() < n) {
        const char* w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        for (const char* p = w; *p && b.size() < n; ++p) b.push_back(static_cast<uint8_t>(*p));
        // Each word counts as 6 columns whatever its length: after 12 words the column is 72,
        // which is over 70, so a newline follows and the count starts again. The last word is cut
        // off at n, and a separator is added only while there is room for it.
        column += 6;
        if (b.size() < n) b.push_back(column > 70 ? '\n' : ' ');
        if (column > 70) column = 0;
    }
    return b;
}

std::string FixturesDir() {
    std::string dir = KIV_FIXTURES_DIR;
    if (!IsFolder(dir)) {
        const char* ci = std::getenv("CI");
        // ADD_FAILURE does not stop the test, so the path is still returned.
        ADD_FAILURE() << "the shared fixtures are missing: " << dir
                      << (ci && std::string(ci) == "true" ? " (CI must have ../shared)" : "");
    }
    return dir;
}

std::vector<std::vector<std::string>> FixtureTable(const std::string& name) {
    std::vector<std::vector<std::string>> rows;
    Bytes text;
    if (!ReadAll(FixturesDir() + host::kSep + name, text)) {
        ADD_FAILURE() << "cannot read " << name << " of the shared fixtures";
        return rows;
    }
    std::istringstream lines(std::string(text.begin(), text.end()));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cols;
        std::istringstream fields(line);
        // std::getline drops an empty field at the end of a line, so "a\tb\t" gives two fields.
        for (std::string col; std::getline(fields, col, '\t');) cols.push_back(col);
        rows.push_back(std::move(cols));
    }
    return rows;
}

namespace {

// SHA-256 (FIPS 180-4), for comparing with the manifest's content hashes.
struct Sha256 {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    static constexpr uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    static uint32_t Rot(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    // Hashes one 64-byte block: it reads sixteen big-endian words, expands them to 64 schedule
    // words, runs 64 rounds and adds the result into h.
    void Block(const uint8_t* p) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
                   uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = Rot(w[i - 15], 7) ^ Rot(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = Rot(w[i - 2], 17) ^ Rot(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = hh + (Rot(e, 6) ^ Rot(e, 11) ^ Rot(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (Rot(a, 2) ^ Rot(a, 13) ^ Rot(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
    }
};

}  // namespace

std::string Sha256Hex(const Bytes& data) {
    Sha256 s;
    size_t n = data.size();
    size_t i = 0;
    // Full blocks are hashed directly from the input; only the rest is copied into tail for
    // padding.
    for (; i + 64 <= n; i += 64) s.Block(data.data() + i);
    uint8_t tail[128] = {};
    size_t rest = n - i;
    for (size_t j = 0; j < rest; ++j) tail[j] = data[i + j];
    tail[rest] = 0x80;
    // The rest needs one 0x80 byte and an 8-byte big-endian bit count. A rest of 55 bytes needs 64
    // bytes in all, so one block is enough; a rest of 56 needs a second block. Empty input gives
    // one block of padding alone.
    size_t total = rest + 9 <= 64 ? 64 : 128;
    uint64_t bits = static_cast<uint64_t>(n) * 8;
    for (int j = 0; j < 8; ++j) tail[total - 1 - j] = static_cast<uint8_t>(bits >> (8 * j));
    s.Block(tail);
    if (total == 128) s.Block(tail + 64);
    char hex[65];
    // Each call writes 8 hex digits and a NUL, 9 bytes; the last NUL lands in hex[64], which is
    // why the array holds 65.
    for (int j = 0; j < 8; ++j) std::snprintf(hex + 8 * j, 9, "%08x", s.h[j]);
    return std::string(hex, 64);
}

void RecordEntry(void* context, const char* name, int32_t result) {
    // context must point to an EntryReports; the two vectors grow together, so index i of each
    // belongs to the same entry.
    auto* r = static_cast<EntryReports*>(context);
    r->names.push_back(name);
    r->results.push_back(result);
}

}  // namespace testing_support
