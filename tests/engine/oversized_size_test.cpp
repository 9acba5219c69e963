// An entry whose local header records a compressed size far larger than the
// data that follows it: every decoder stops once the real input has ended,
// fails, leaves no output, and writes at most one window more than the data
// could produce on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "engine/unshrink.h"
#include "platform/host.h"
#include "tests/engine/entry_testing.h"
#include "tests/support/bitwriter.h"
#include "tools/compress/implode.h"
#include "tools/compress/reduce.h"
#include "tools/compress/shrink.h"

using engine::kSlideSize;

using namespace testing_support;
using namespace entry_testing;

namespace {

// Deflate's fixed literal codes (RFC 1951, 3.2.6): a block of literals, no end.
Bytes FixedLiteralsWithoutEnd(const Bytes& content) {
    BitWriter bw;
    bw.Bits(1, 1).Bits(1, 2);  // BFINAL, fixed codes
    for (uint8_t b : content) {
        if (b < 144)
            bw.Code(0x30u + b, 8);
        else
            bw.Code(0x190u + (b - 144u), 9);
    }
    return bw.Finish();
}

struct Case {
    const char* name;
    uint16_t method;
    uint16_t flags;
    Bytes data;  // the whole compressed stream; the archive gets its first half
};

}  // namespace

// Half of each stream. A short one ends inside the first input block, whose
// stale contents (its unused part included) a decoder that runs on would see
// again and again.
class RecordedSizeBeyondData : public ::testing::TestWithParam<size_t> {};

TEST_P(RecordedSizeBeyondData, EveryMethodFailsWithoutRunningOn) {
    HostDefaultsGuard hooks;
    const Bytes content = TextBytes(GetParam(), 12);
    implode::Options coded;
    implode::Options raw;
    raw.literalTree = false;
    raw.largeDictionary = false;
    reduce::Options factor1, factor4;
    factor1.factor = 1;
    factor4.factor = 4;
    const Case cases[] = {
        {"stored", 0, 0, content},
        {"shrunk", 1, 0, shrink::Compress(content.data(), content.size())},
        {"reduced, factor 1", 2, 0, reduce::Compress(content.data(), content.size(), factor1)},
        {"reduced, factor 4", 5, 0, reduce::Compress(content.data(), content.size(), factor4)},
        {"imploded, 8 KB, literal tree", 6, implode::EntryFlags(coded),
         implode::Compress(content.data(), content.size(), coded)},
        {"imploded, 4 KB, raw literals", 6, implode::EntryFlags(raw),
         implode::Compress(content.data(), content.size(), raw)},
        {"deflated, stored blocks", 8, 0, DeflateStored(content, 5000)},
        {"deflated, fixed codes", 8, 0, FixedLiteralsWithoutEnd(content)},
    };
    // Far beyond the file, and just beyond the data's own block.
    const uint32_t recordedSizes[] = {0x7FFFFFF0u, 0};
    for (const Case& c : cases) {
        for (uint32_t recorded : recordedSizes) {
            const Bytes half(c.data.begin(), c.data.begin() + static_cast<long>(c.data.size() / 2));
            const uint32_t size = recorded != 0 ? recorded : static_cast<uint32_t>(half.size() + 3000);
            SCOPED_TRACE(std::string(c.name) + ", recorded size " + std::to_string(size));
            TempDir dir;
            CurrentDirGuard cwd;
            zipw::Entry e = zipw::Compressed("x.bin", c.method, half, content, c.flags);
            e.localCompressedSize = size;
            const Archive a = WriteArchive(dir, {e});
            // What the data holds, and one window beyond it.
            host::SetWriteLimit(content.size() + 32768);
            const std::string out = dir / "out.bin";
            const UnzipResult r = Unzip(a.path, out);
            EXPECT_FALSE(host::WriteLimitReached()) << ResultName(r);
            host::SetWriteLimit(0);
            EXPECT_TRUE(r == urReadError || r == urBadArchive || r == urCrcError) << ResultName(r);
            Bytes got;
            EXPECT_FALSE(ReadAll(out, got));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ContentSizes, RecordedSizeBeyondData, ::testing::Values(size_t{300}, size_t{40000}));

// The reader serves its old block again once the file has ended; here the
// block's unused part is zeros, which shrink reads as literal 0 codes for
// ever. The decoder must stop at the end of the input, not at the recorded
// size's bit budget.
TEST(RecordedSizeBeyondData, UnshrinkStopsWhenTheBlockIsServedAgain) {
    HostDefaultsGuard hooks;
    TempDir dir;
    // One literal code: 'a' in 9 bits, as a file that ends with it.
    const Bytes content = {'a'};
    const Bytes packed = {'a', 0};
    const std::string archive = dir / "data.bin";
    const std::string out = dir / "out.bin";
    WriteAll(archive, packed);

    EngineState s;
    std::vector<uint8_t> slide(kSlideSize, 0);
    s.Slide = slide.data();
    ASSERT_EQ(host::OpenForRead(archive.c_str(), s.ArchiveFile), host::kErrNone);
    ASSERT_EQ(host::CreateForWrite(out.c_str(), s.OutputFile), host::kErrNone);
    s.CompressedSize = 0x7FFFFFF0;
    s.RunningCrc = 0xFFFFFFFFu;
    host::SetWriteLimit(1 << 20);
    EXPECT_EQ(UnshrinkEntry(s), urReadError);
    EXPECT_FALSE(host::WriteLimitReached());
    s.OutputFile.Close();
    Bytes got;
    ASSERT_TRUE(ReadAll(out, got));
    EXPECT_LE(got.size(), content.size() + kSlideSize);
}
