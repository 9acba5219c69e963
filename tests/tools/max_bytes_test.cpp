// kiv-unzip against zip bombs. --max-bytes: past the cap the entry fails,
// its output is removed and the run ends with status 1. Overlapping entries:
// only the first is extracted, the others are reported, status 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>
#include <zlib.h>

#include "tests/support/command.h"
#include "tests/support/testing.h"
#include "tests/support/zip_pieces.h"
#include "tools/zipwriter.h"

using namespace testing_support;

namespace {

// Raw deflate (no zlib wrapper), as a ZIP entry holds it.
Bytes Deflate(const Bytes& in) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

CommandRun KivUnzip(const std::string& args) { return RunCommand(std::string(KIV_UNZIP) + " " + args); }

TEST(MaxBytes, CapsWhatABombWrites) {
    TempDir dir;
    // Two 4 MiB entries of zeros, a few KB each in the archive.
    const Bytes zeros(4 << 20, 0);
    const Bytes packed = Deflate(zeros);
    ASSERT_LT(packed.size(), 10000u);
    ASSERT_TRUE(WriteAll(dir / "bomb.zip", zipw::Build({zipw::Compressed("a.bin", 8, packed, zeros),
                                                       zipw::Compressed("b.bin", 8, packed, zeros)})));
    const long long entry = 4 << 20;
    struct Case {
        const char* what;
        std::string options;
        int status;
        bool a, b;               // files left
        const char* mentions;    // in the output
    };
    const Case cases[] = {
        {"no cap", "", 0, true, true, nullptr},
        {"cap exactly the total", "--max-bytes " + std::to_string(2 * entry), 0, true, true, nullptr},
        {"cap inside the second entry", "--max-bytes " + std::to_string(entry + 1000), 1, true, false,
         "b.bin: write error"},
        {"cap inside the first entry", "--max-bytes 100", 1, false, false, "a.bin: write error"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir / ("out" + std::to_string(n++));
        const CommandRun r = KivUnzip(c.options + " -q -d " + out + " " + (dir / "bomb.zip"));
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(Exists(out + "/a.bin"), c.a);
        EXPECT_EQ(Exists(out + "/b.bin"), c.b);
        if (c.a) {
            Bytes got;
            EXPECT_TRUE(ReadAll(out + "/a.bin", got));
            EXPECT_TRUE(got == zeros);
        }
        if (c.mentions) {
            EXPECT_NE(r.out.find(c.mentions), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("cap of"), std::string::npos) << r.out;
        }
    }
    // -t writes nothing, so no cap is reached.
    EXPECT_EQ(KivUnzip("-q --max-bytes 100 -t " + (dir / "bomb.zip")).status, 0);
    // A cap must be a positive number.
    for (const char* bad : {"0", "-5", "many", "12k"})
        EXPECT_EQ(KivUnzip(std::string("--max-bytes ") + bad + " -t " + (dir / "bomb.zip")).status, 2) << bad;
}

}  // namespace

// The bomb made of one kernel: 40 directory records, one local header.
TEST(Overlaps, ReportedWithStatusOne) {
    TempDir dir;
    const Bytes zeros(4 << 20, 0);
    zip_pieces::Pieces p(zipw::Build({zipw::Compressed("k00.bin", 8, Deflate(zeros), zeros)}));
    for (int i = 1; i < 40; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "k%02d.bin", i);
        p.records.push_back(zip_pieces::Pieces::Renamed(p.records[0], name));
    }
    ASSERT_TRUE(WriteAll(dir / "bomb.zip", p.Join()));
    const CommandRun r = KivUnzip("-q -d " + (dir / "out") + " " + (dir / "bomb.zip"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("k39.bin: not extracted: overlaps an earlier entry"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": 1 file, 0 folders, 0 links extracted; 39 failed, 0 skipped"), std::string::npos) << r.out;
    EXPECT_EQ(ListTree(dir / "out"), std::vector<std::string>{"k00.bin"});
}
