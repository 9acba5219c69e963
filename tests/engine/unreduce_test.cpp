// Unreduce (methods 2 to 5): the shared fixtures, round trips through our
// compressor, and hand-made streams for the corners of the format.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "engine/unreduce.h"
#include "engine/unzip.h"
#include "platform/host.h"
#include "platform/host_testing.h"
#include "tests/engine/entry_testing.h"
#include "tests/support/bitwriter.h"
#include "tests/support/testing.h"
#include "tools/compress/reduce.h"
#include "tools/zipwriter.h"

using engine::kSlideSize;

using namespace testing_support;
using entry_testing::Extracted;
using entry_testing::ExtractOne;

namespace {

int IndexBitsOf(size_t n) {
    int bits = 1;
    while ((size_t{1} << bits) < n) ++bits;
    return bits;
}

// A hand-made reduced stream and, beside it, the output it must decode to
// (copies reaching before the first byte give zeros).
class Stream {
public:
    Stream(int factor, std::map<int, Bytes> sets = {}) : factor_(factor), sets_(std::move(sets)) {
        for (int s = 255; s >= 0; --s) {
            const Bytes& members = Members(s);
            bits_.Bits(static_cast<uint32_t>(members.size()), 6);  // count
            for (uint8_t m : members) bits_.Bits(m, 8);             // members in order
        }
    }

    // A byte code of 8 raw bits (after flag 1 when the set of the byte
    // before is not empty); not yet an output byte.
    void Raw(uint8_t c) {
        if (!Members(last_).empty()) bits_.Bits(1, 1);
        bits_.Bits(c, 8);
        last_ = c;
    }
    // A byte code picking entry i of the set of the byte before: flag 0 and
    // the index; entries past the members hold 0.
    void Index(uint32_t i) {
        const Bytes& members = Members(last_);
        bits_.Bits(0, 1);
        bits_.Bits(i, IndexBitsOf(members.size()));
        last_ = i < members.size() ? members[i] : 0;
    }
    // One output byte (144 as DLE 0).
    void Literal(uint8_t c) {
        Raw(c);
        if (c == unreduce::kDle) Raw(0);
        expected_.push_back(c);
    }
    void Literals(const Bytes& text) {
        for (uint8_t c : text) Literal(c);
    }
    // DLE V [extra length] distance byte.
    void Copy(uint32_t length, uint32_t distance) {
        const uint32_t mask = unreduce::ReduceLengthMask[factor_];
        const uint32_t len = length - 3;
        const uint32_t v = ((distance - 1) >> 8) << unreduce::ReduceDistanceShift[factor_] | std::min(len, mask);
        ASSERT_NE(v, 0u) << "a copy of 3 from 256 or closer cannot be sent";
        Raw(unreduce::kDle);
        Raw(static_cast<uint8_t>(v));
        if (len >= mask) Raw(static_cast<uint8_t>(len - mask));
        Raw(static_cast<uint8_t>((distance - 1) & 0xFF));
        for (uint32_t i = 0; i < length; ++i) {
            const size_t at = expected_.size();
            expected_.push_back(at >= distance ? expected_[at - distance] : 0);
        }
    }
    // The model's output, for steps written with Raw/Index.
    void Expect(const Bytes& bytes) { expected_.insert(expected_.end(), bytes.begin(), bytes.end()); }

    Bytes Data() const { return bits_.Finish(); }
    const Bytes& Expected() const { return expected_; }
    int Method() const { return factor_ + 1; }

private:
    const Bytes& Members(int s) const {
        static const Bytes kNone;
        auto it = sets_.find(s);
        return it == sets_.end() ? kNone : it->second;
    }

    int factor_;
    std::map<int, Bytes> sets_;
    BitWriter bits_;
    uint8_t last_ = 0;
    Bytes expected_;
};

// Writes one entry of `method` holding `data`, with the CRC of `content` and
// `declaredSize` (default: content's size) as its uncompressed size, and
// extracts it.
Extracted ExtractEntry(const TempDir& dir, int method, const Bytes& data, const Bytes& content,
                       int64_t declaredSize = -1, bool descriptor = false) {
    zipw::Entry e = zipw::Compressed("e.bin", static_cast<uint16_t>(method), data, content);
    if (declaredSize >= 0) e.uncompressedSize = static_cast<uint32_t>(declaredSize);
    e.descriptor = descriptor;
    return ExtractOne(dir, e);
}

Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + seed + (i >> 5)) % 251);
    return b;
}


}  // namespace

// Every reduced entry of the shared corpus: the intact ones give the content
// the Reduce-enabled oracles agree on, the damaged ones a CRC error and no file.
TEST(Unreduce, FixturesMatchManifest) {
    TempDir dir;
    CurrentDirGuard cwd;
    int good = 0, damaged = 0;
    for (const entry_testing::ManifestEntry& row : entry_testing::ManifestEntries({2, 3, 4, 5})) {
        entry_testing::CheckManifestEntry(row, dir, {urCrcError});
        if (row.unzipVerdict == "ok") {
            ++good;
        } else {
            ++damaged;
            EXPECT_EQ(row.unzipVerdict, "crc-error");
        }
    }
    EXPECT_GT(good, 0);
    EXPECT_GT(damaged, 0);
}

struct RoundTripInput {
    const char* name;
    std::function<Bytes()> make;
};

// Our compressor through the engine, for each factor.
TEST(Unreduce, RoundTripsThroughOurCompressor) {
    const RoundTripInput inputs[] = {
        {"empty", [] { return Bytes{}; }},
        {"one byte", [] { return Bytes{'A'}; }},
        {"one DLE", [] { return Bytes{unreduce::kDle}; }},
        {"16383 text", [] { return TextBytes(16383, 1); }},
        {"16384 text", [] { return TextBytes(16384, 2); }},
        {"16385 text", [] { return TextBytes(16385, 3); }},
        {"32768 text", [] { return TextBytes(32768, 4); }},
        {"49153 text", [] { return TextBytes(49153, 5); }},
        {"3 MB text", [] { return TextBytes(3 << 20, 6); }},
        {"random", [] { return RandomBytes(70000, 7); }},
        {"all DLE", [] { return Bytes(20000, unreduce::kDle); }},
        {"zeros", [] { return Bytes(300000, 0); }},
        {"short period", [] { return Pattern(100000, 9); }},
        {"DLE-rich text", [] {
             Bytes b = TextBytes(60000, 10);
             for (size_t i = 0; i < b.size(); i += 5) b[i] = unreduce::kDle;
             return b;
         }},
    };
    TempDir dir;
    CurrentDirGuard cwd;
    for (const auto& input : inputs) {
        const Bytes content = input.make();
        for (int factor = 1; factor <= 4; ++factor) {
            SCOPED_TRACE(std::string(input.name) + ", factor " + std::to_string(factor));
            reduce::Options options;
            options.factor = factor;
            const Bytes packed = reduce::Compress(content.data(), content.size(), options);
            const Extracted o = ExtractEntry(dir, reduce::Method(options), packed, content);
            ASSERT_EQ(o.result, urOk);
            EXPECT_TRUE(o.content == content);
        }
    }
}

// Text is smaller for it, and the sets are in use; random data without DLE
// (whose literal form "144 0" makes {0} worth a set after 144) leaves all 256
// sets empty (192 zero bytes of counts), as does switching them off.
TEST(Unreduce, CompressorChoosesFollowerSetsByCost) {
    TempDir dir;
    CurrentDirGuard cwd;
    const Bytes text = TextBytes(200000, 11);
    Bytes random = RandomBytes(50000, 12);
    for (auto& b : random)
        if (b == unreduce::kDle) b = 0;
    reduce::Options options;
    const Bytes packedText = reduce::Compress(text.data(), text.size(), options);
    EXPECT_LT(packedText.size(), text.size() / 2);
    EXPECT_NE(Bytes(packedText.begin(), packedText.begin() + 192), Bytes(192, 0));

    const Bytes packedRandom = reduce::Compress(random.data(), random.size(), options);
    ASSERT_GE(packedRandom.size(), 192u);
    EXPECT_EQ(Bytes(packedRandom.begin(), packedRandom.begin() + 192), Bytes(192, 0));

    options.followerSets = false;
    const Bytes raw = reduce::Compress(text.data(), text.size(), options);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 192), Bytes(192, 0));
    const Extracted o = ExtractEntry(dir, reduce::Method(options), raw, text);
    ASSERT_EQ(o.result, urOk);
    EXPECT_TRUE(o.content == text);
}

struct StreamCase {
    const char* name;
    int factor;
    std::function<void(Stream&)> write;
    std::map<int, Bytes> sets = {};
};

// Hand-made streams: each decodes to what its model says, CRC and all.
TEST(Unreduce, HandMadeStreams) {
    Bytes members63;
    for (int i = 1; i <= 63; ++i) members63.push_back(static_cast<uint8_t>(i));
    const StreamCase cases[] = {
        {"all sets empty: 8 raw bits per byte, no flag", 1,
         [](Stream& s) { s.Literals({'K', 'I', 'V', 0, 255}); }},
        {"set of one member: index 0 is the member, index 1 gives 0; the first byte uses set 0", 2,
         [](Stream& s) {
             s.Index(0);  // 'X'; the set of 'X' is empty
             s.Raw(0);    // 8 raw bits, no flag
             s.Index(1);  // past the single member
             s.Raw('X');  // flag 1: raw, though 'X' is a member
             s.Expect({'X', 0, 0, 'X'});
         },
         {{0, {'X'}}}},
        {"set of 63 members: 6 index bits, index 63 gives 0", 3,
         [](Stream& s) {
             s.Index(62);  // member 63
             s.Raw(0);
             s.Index(63);
             s.Expect({63, 0, 0});
         },
         {{0, members63}}},
        {"a member that is DLE starts a copy command", 4,
         [](Stream& s) {
             s.Literals({'a', 'b'});
             s.Index(0);  // DLE, from the set of 'b'
             s.Raw(0);    // DLE 0: one 144
             s.Expect({unreduce::kDle});
         },
         {{'b', {unreduce::kDle}}}},
        {"DLE 0 is one 144", 1, [](Stream& s) { s.Literals({'a', unreduce::kDle, 'b', unreduce::kDle}); }},
        {"factor 1: V 0x7E copies 129 bytes", 1,
         [](Stream& s) {
             s.Literals({'a', 'b'});
             s.Copy(129, 2);
         }},
        {"factor 1: V 0x7F adds an extra length byte", 1,
         [](Stream& s) {
             s.Literal('a');
             s.Copy(0x7F + 10 + 3, 1);
         }},
        {"factor 1: longest copy (385) from the largest distance (512)", 1,
         [](Stream& s) {
             s.Literals(Pattern(600, 1));
             s.Copy(385, 512);
         }},
        {"factor 2: longest copy (321) from 1024", 2,
         [](Stream& s) {
             s.Literals(Pattern(1100, 2));
             s.Copy(321, 1024);
         }},
        {"factor 3: extra length 0 and a copy of 3 from 257", 3,
         [](Stream& s) {
             s.Literals(Pattern(2100, 3));
             s.Copy(0x1F + 3, 2048);
             s.Copy(3, 257);
         }},
        {"factor 4: longest copy (273) from 4096", 4,
         [](Stream& s) {
             s.Literals(Pattern(4200, 4));
             s.Copy(273, 4096);
         }},
        {"copy partly before the first byte: zeros, then the pattern", 1,
         [](Stream& s) {
             s.Literal('A');
             s.Copy(5, 3);  // "A" then 0 0 A 0 0
         }},
        {"copy wholly before the first byte gives zeros", 4,
         [](Stream& s) {
             s.Literals({'A', 'B'});
             s.Copy(40, 3000);
         }},
        {"copy crossing the end of the 16 KB window", 1,
         [](Stream& s) {
             s.Literals(Pattern(16380, 5));
             s.Copy(10, 5);
             s.Literal('z');
         }},
        {"long copy crossing the window end from far back", 4,
         [](Stream& s) {
             s.Literals(Pattern(16300, 6));
             s.Copy(273, 4000);
         }},
        {"after the first write the window's old bytes are history, not zeros", 4,
         [](Stream& s) {
             s.Literals(Pattern(16384 + 10, 7));
             s.Copy(200, 4000);  // from the previous 16 KB
             s.Copy(20, 1);      // a run
         }},
        {"window filled exactly by literals, then a copy", 2,
         [](Stream& s) {
             s.Literals(Pattern(16384, 8));
             s.Copy(100, 1000);
         }},
    };
    TempDir dir;
    CurrentDirGuard cwd;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(c.factor, c.sets);
        c.write(s);
        const Extracted o = ExtractEntry(dir, s.Method(), s.Data(), s.Expected());
        ASSERT_EQ(o.result, urOk);
        EXPECT_TRUE(o.content == s.Expected()) << "got " << o.content.size() << " bytes, want "
                                              << s.Expected().size();
    }
}

// The recorded size ends decoding, wherever in the stream that falls.
TEST(Unreduce, RecordedSizeEndsDecoding) {
    TempDir dir;
    CurrentDirGuard cwd;
    {
        SCOPED_TRACE("size 0: the sets are read, nothing is output");
        Stream s(1, {{0, {'q'}}});
        const Extracted o = ExtractEntry(dir, s.Method(), s.Data(), {});
        EXPECT_EQ(o.result, urOk);
        EXPECT_TRUE(o.exists);
        EXPECT_TRUE(o.content.empty());
    }
    {
        SCOPED_TRACE("a last copy longer than what remains is copied whole");
        Stream s(1);
        s.Literals({'a', 'b'});
        s.Copy(10, 2);
        const Extracted o = ExtractEntry(dir, s.Method(), s.Data(), s.Expected(), 5);
        EXPECT_EQ(o.result, urOk);
        EXPECT_TRUE(o.content == s.Expected());
    }
    {
        SCOPED_TRACE("bytes after the recorded size are not decoded");
        Stream s(1);
        s.Literals({'a', 'b', 'c', 'd'});
        const Bytes want{'a', 'b'};
        const Extracted o = ExtractEntry(dir, s.Method(), s.Data(), want, 2);
        EXPECT_EQ(o.result, urOk);
        EXPECT_TRUE(o.content == want);
    }
}

// Input that ends before the recorded size: a read error, and the failed
// output is removed.
TEST(Unreduce, InputEndingEarlyIsAReadError) {
    TempDir dir;
    CurrentDirGuard cwd;
    const Bytes content = TextBytes(50000, 13);
    reduce::Options options;
    Bytes packed = reduce::Compress(content.data(), content.size(), options);
    struct Cut {
        const char* name;
        size_t keep;
    };
    for (const Cut cut : {Cut{"inside the follower sets", 100}, Cut{"inside the byte codes", packed.size() / 2},
                          Cut{"sets only", 192}}) {
        SCOPED_TRACE(cut.name);
        const Bytes part(packed.begin(), packed.begin() + static_cast<long>(std::min(cut.keep, packed.size())));
        const Extracted o = ExtractEntry(dir, reduce::Method(options), part, content);
        EXPECT_EQ(o.result, urReadError);
        EXPECT_FALSE(o.exists);
    }
    {
        // Sizes left to a data descriptor: decoding runs on to the end of the file.
        SCOPED_TRACE("placeholder size of a data descriptor");
        const Extracted o = ExtractEntry(dir, reduce::Method(options), packed, content, -1, true);
        EXPECT_EQ(o.result, urReadError);
        EXPECT_FALSE(o.exists);
    }
}

struct FaultCase {
    const char* name;
    host::Op op;
    int nth;
    int32_t want;
};

// Failed allocation of the follower table and failed writes, mid-entry and at
// the end, end the entry with a write error; nothing crashes.
TEST(Unreduce, FaultsEndWithWriteError) {
    TempDir dir;
    CurrentDirGuard cwd;
    const Bytes content = TextBytes(40000, 14);  // two full windows and a part
    reduce::Options options;
    const Bytes packed = reduce::Compress(content.data(), content.size(), options);
    const FaultCase cases[] = {
        {"follower table allocation", host::Op::Alloc, 2, urWriteError},
        {"first window write", host::Op::Write, 1, urWriteError},
        {"last, partial window write", host::Op::Write, 3, urWriteError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host::FailNth(c.op, c.nth);
        const Extracted o = ExtractEntry(dir, reduce::Method(options), packed, content);
        host::ClearFaults();
        EXPECT_EQ(o.result, c.want);
    }
    // The same entry without faults, to show the cases above failed for their fault.
    EXPECT_EQ(ExtractEntry(dir, reduce::Method(options), packed, content).result, urOk);
}

// A progress window asking to stop ends the decoder with urUserAbort.
TEST(Unreduce, ProgressWindowStops) {
    TempDir dir;
    CurrentDirGuard cwd;
    const Bytes content = RandomBytes(60000, 15);  // about 30 input blocks
    reduce::Options options;
    const Bytes packed = reduce::Compress(content.data(), content.size(), options);
    zipw::Entry e = zipw::Compressed("e.bin", reduce::Method(options), packed, content);
    const std::string archive = dir / "p.zip";
    ASSERT_TRUE(WriteAll(archive, zipw::Build({e})));
    struct Seen {
        int calls = 0;
    } seen;
    host::RegisterProgressReceiver(
        77,
        [](void* context, int16_t, uint16_t* word) {
            ++static_cast<Seen*>(context)->calls;
            if (*word >= 50 && *word < 100) *word = 0xFFFF;
        },
        &seen);
    const std::string out = dir / "p.bin";
    const int32_t r = UnzipEntry(archive.c_str(), out.c_str(), 0, 0, 77, 1);
    host::UnregisterProgressReceiver(77);
    EXPECT_EQ(r, urUserAbort);
    EXPECT_GT(seen.calls, 1);
    EXPECT_FALSE(Exists(out));
}

// The decoder driven directly on a window full of stale bytes (UnzipEntry
// hands it a zeroed one): zeros before the first output byte come from the
// decoder itself, and only until the window is first written.
TEST(Unreduce, ZerosBeforeTheFirstByteDoNotComeFromTheWindow) {
    TempDir dir;
    Stream s(4);
    s.Literals({'A', 'B'});
    s.Copy(40, 3000);                  // wholly before the first byte
    s.Literals(Pattern(16384, 16));    // the window is written once
    s.Copy(100, 4000);                 // now from the previous window's bytes
    const Bytes data = s.Data();
    ASSERT_TRUE(WriteAll(dir / "stream.bin", data));

    EngineState engine;
    std::vector<uint8_t> slide(kSlideSize, 0xAA);
    engine.Slide = slide.data();
    engine.CompressedSize = static_cast<int32_t>(data.size());
    engine.UncompressedSize = static_cast<int32_t>(s.Expected().size());
    engine.RunningCrc = 0xFFFFFFFFu;
    ASSERT_EQ(host::OpenForRead((dir / "stream.bin").c_str(), engine.ArchiveFile), host::kErrNone);
    ASSERT_EQ(host::CreateForWrite((dir / "out.bin").c_str(), engine.OutputFile), host::kErrNone);
    EXPECT_EQ(UnreduceEntry(engine, s.Method()), urOk);
    engine.ArchiveFile.Close();
    engine.OutputFile.Close();
    engine.Slide = nullptr;

    Bytes got;
    ASSERT_TRUE(ReadAll(dir / "out.bin", got));
    EXPECT_TRUE(got == s.Expected());
}
