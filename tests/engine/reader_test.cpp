// The stream primitives on a fresh EngineState: block reader, bit reader,
// output flush and CRC, message pump, progress arithmetic and the abort key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/bit_reader.h"
#include "engine/engine_state.h"
#include "tests/engine/entry_testing.h"
#include "platform/host_testing.h"

using engine::kSlideSize;
using engine::kPlaceholderSize;
using engine::MaskBits;

using namespace testing_support;

namespace {

constexpr uint16_t kWindow = 9;

// A fresh state reading `data` from a file, as UnzipEntry leaves it before a
// decoder starts; notifications to kWindow are recorded.
class Reader : public ::testing::Test {
protected:
    void Open(const Bytes& data, int32_t compressedSize) {
        s.ArchiveFile.Close();
        data_ = data;
        path_ = dir_ / "input.bin";
        ASSERT_TRUE(WriteAll(path_, data));
        ASSERT_EQ(host::OpenForRead(path_.c_str(), s.ArchiveFile), host::kErrNone);
        s.CompressedSize = compressedSize;
        s.BytesConsumed = 0;
        s.InputEnded = false;
        ResetInput(s);
        ResetBits(s);
    }
    void OpenOutput() {
        slide_ = std::make_unique<uint8_t[]>(kSlideSize);
        s.Slide = slide_.get();
        out_ = dir_ / "output.bin";
        ASSERT_EQ(host::CreateForWrite(out_.c_str(), s.OutputFile), host::kErrNone);
    }
    Bytes Output() {
        s.OutputFile.Close();
        Bytes b;
        ReadAll(out_, b);
        return b;
    }
    void WatchProgress() {
        s.ProgressWindow = kWindow;
        s.ProgressCommand = 300;
        host::RegisterProgressReceiver(
            kWindow,
            [](void* self, int16_t command, uint16_t* word) {
                auto* r = static_cast<Reader*>(self);
                EXPECT_EQ(command, 300);
                r->sent.push_back(*word);
                if (r->answer) *word = r->answer;
            },
            this);
    }

    HostDefaultsGuard hooks_;
    TempDir dir_;
    std::string path_, out_;
    Bytes data_;
    std::unique_ptr<uint8_t[]> slide_;
    EngineState s;
    std::vector<uint16_t> sent;
    uint16_t answer = 0;
};

int gPumps = 0;
void CountPump() { ++gPumps; }

// ------------------------------------------------------------ RefillInput

TEST_F(Reader, RefillHonoursTheTwoByteMargin) {
    struct Row {
        int32_t consumed, size;
        bool reads;
    };
    const Row rows[] = {
        {0, 0, true},           // an empty entry still gets one block
        {102, 100, true},       // CompressedSize + 2: one more block
        {103, 100, false},      // CompressedSize + 3: no more
        {2147481000, kPlaceholderSize, true},
        {kPlaceholderSize + 2, kPlaceholderSize, true},
        {2147483550, kPlaceholderSize, false},
        {0, 0x7FFFFFFE, false},  // the limit wraps as a 32-bit sum
        {0, -5, false},          // a recorded size of 2^31 or more
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.consumed) + " of " + std::to_string(row.size));
        Open(RandomBytes(3000, 1), row.size);
        std::memset(s.InputBuffer, 0xEE, sizeof s.InputBuffer);
        s.BytesConsumed = row.consumed;
        gPumps = 0;
        host::SetPumpHook(CountPump);
        RefillInput(s);
        EXPECT_EQ(s.InputPos, 0);
        if (row.reads) {
            EXPECT_FALSE(s.InputEnded);
            EXPECT_EQ(s.InputCount, 2047);
            EXPECT_EQ(s.BytesConsumed, std::min<int64_t>(row.consumed + int64_t{2048}, INT32_MAX));
            EXPECT_EQ(std::memcmp(s.InputBuffer, data_.data(), 2048), 0);
            EXPECT_EQ(gPumps, 1);
        } else {
            EXPECT_TRUE(s.InputEnded);
            EXPECT_EQ(s.InputCount, 2047);  // the old block is served again
            EXPECT_EQ(s.BytesConsumed, row.consumed);
            EXPECT_EQ(s.InputBuffer[0], 0xEE);
            EXPECT_EQ(gPumps, 0);  // nothing pumped on the refused path
        }
    }
}

TEST_F(Reader, BlocksAreFullUntilTheLastShortOne) {
    Open(RandomBytes(5000, 2), 5000);
    const int32_t counts[] = {2047, 2047, 903};
    for (int32_t want : counts) {
        RefillInput(s);
        EXPECT_EQ(s.InputCount, want);
        EXPECT_FALSE(s.InputEnded);
    }
    EXPECT_EQ(s.BytesConsumed, 5000);
    EXPECT_EQ(std::memcmp(s.InputBuffer, data_.data() + 4096, 904), 0);
}

// A refill that reads nothing, at the end of the file or through a read
// error, counts a full block and serves the old one again.
TEST_F(Reader, EmptyOrFailedRefillCountsAFullBlock) {
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "read error" : "end of file");
        Open(RandomBytes(100, 3), 100000);
        RefillInput(s);
        ASSERT_EQ(s.InputCount, 99);
        if (fail) {
            host::FailNth(host::Op::Read, 1);
        } else {
            ASSERT_TRUE(s.ArchiveFile.Seek(100));
        }
        RefillInput(s);
        EXPECT_TRUE(s.InputEnded);
        EXPECT_EQ(s.BytesConsumed, 100 + 2048);
        EXPECT_EQ(s.InputCount, 2047);
        EXPECT_EQ(s.InputPos, 0);
        EXPECT_EQ(std::memcmp(s.InputBuffer, data_.data(), 100), 0);
        host::ClearFaults();
    }
}

TEST_F(Reader, ConsumedCountSaturatesInsteadOfOverflowing) {
    Open(RandomBytes(10, 4), 0x7FFFFFFD);  // limit 0x7FFFFFFF
    s.BytesConsumed = 0x7FFFFFFF - 100;
    ASSERT_TRUE(s.ArchiveFile.Seek(10));  // at the end: a counted 2048
    RefillInput(s);
    EXPECT_TRUE(s.InputEnded);
    EXPECT_EQ(s.BytesConsumed, 0x7FFFFFFF);
}

// An entry of 100,000 compressed bytes: before each further block the
// percentage of the blocks read so far, each value once, never above 100.
TEST_F(Reader, RefillsReportEachNewPercentageOnce) {
    Open(RandomBytes(110000, 5), 100000);  // the bytes behind the entry are read too
    WatchProgress();
    int blocks = 0;
    while (!s.InputEnded) {
        RefillInput(s);
        if (!s.InputEnded) ++blocks;
    }
    EXPECT_EQ(blocks, 49);  // 49 * 2048 = 100352 > 100000 + 2
    ASSERT_GE(sent.size(), 6u);
    EXPECT_EQ(std::vector<uint16_t>(sent.begin(), sent.begin() + 6),
              (std::vector<uint16_t>{2, 4, 6, 8, 10, 12}));
    std::vector<uint16_t> want;
    for (int64_t k = 1; k < 49; ++k) {
        const uint16_t p = static_cast<uint16_t>(k * 2048 * 100 / 100000);
        if (want.empty() || want.back() != p) want.push_back(p);
    }
    EXPECT_EQ(sent, want);
    EXPECT_EQ(sent.back(), 98);
}

// ------------------------------------------------------------ bit reader

TEST_F(Reader, NeedBits16WithSevenBitsReadsTwoBytes) {
    Open({0xAB, 0xCD, 0xEF}, 3);
    RefillInput(s);
    s.BitBuffer = 0x55;
    s.BitCount = 7;
    NeedBits(s, 16);
    EXPECT_EQ(s.BitCount, 23);
    EXPECT_EQ(s.InputPos, 2);
    EXPECT_EQ(s.BitBuffer, 0x55u | 0xABu << 7 | 0xCDu << 15);
    NeedBits(s, 16);  // enough bits: nothing read
    EXPECT_EQ(s.InputPos, 2);
    EXPECT_EQ(s.BitCount, 23);
}

TEST_F(Reader, BitsComeLeastSignificantFirst) {
    Open({0xB1, 0x03}, 2);  // 1011 0001, 0000 0011
    const uint32_t want[] = {1, 0, 0, 0, 1, 1, 0, 1, 1, 1};
    for (uint32_t bit : want) {
        NeedBits(s, 1);
        EXPECT_EQ(s.BitBuffer & MaskBits[1], bit);
        DropBits(s, 1);
    }
    EXPECT_EQ(s.BitCount, 6);
}

TEST_F(Reader, FieldsAcrossBlocksAndBytesAfterThem) {
    Bytes data = RandomBytes(4100, 6);
    Open(data, 4100);
    // Skip to two bytes before the first block's end, bit by bit.
    for (int i = 0; i < 2046; ++i) {
        NeedBits(s, 8);
        DropBits(s, 8);
    }
    NeedBits(s, 16);  // the last two bytes of block one
    EXPECT_EQ(s.BitBuffer & MaskBits[16], static_cast<uint32_t>(data[2046] | data[2047] << 8));
    DropBits(s, 16);
    NeedBits(s, 12);  // refills for the second block
    EXPECT_EQ(s.BitBuffer & MaskBits[12], static_cast<uint32_t>(data[2048] | (data[2049] & 0x0F) << 8));
    EXPECT_EQ(s.BytesConsumed, 4096);
    DropBits(s, 16);
    // ReadInputByte takes whole bytes past those in BitBuffer and leaves it alone.
    const uint32_t bits = s.BitBuffer;
    uint8_t b = 0;
    ReadInputByte(s, b);
    EXPECT_EQ(b, data[2050]);
    EXPECT_EQ(s.BitBuffer, bits);
}

TEST_F(Reader, ReadInputByteRefillsWhenEmpty) {
    Bytes data = RandomBytes(2049, 7);
    Open(data, 2049);
    uint8_t b = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        ReadInputByte(s, b);
        ASSERT_EQ(b, data[i]) << i;
    }
    EXPECT_EQ(s.BytesConsumed, 2049);
    EXPECT_FALSE(s.InputEnded);
}

// ------------------------------------------------------------ output and CRC

TEST_F(Reader, FlushOutputWritesAndFoldsTheCrc) {
    OpenOutput();
    s.RunningCrc = 0x12345678;
    EXPECT_TRUE(FlushOutput(s, 0));
    EXPECT_EQ(s.RunningCrc, 0x12345678u);

    Bytes piece = RandomBytes(kSlideSize, 8);
    std::memcpy(s.Slide, piece.data(), piece.size());
    s.RunningCrc = 0xFFFFFFFF;
    s.OutPos = 123;
    EXPECT_TRUE(FlushOutput(s, 32768));
    EXPECT_TRUE(FlushOutput(s, 3));
    EXPECT_EQ(s.OutPos, 123);  // the caller resets it
    Bytes want = piece;
    want.insert(want.end(), piece.begin(), piece.begin() + 3);
    EXPECT_EQ(~s.RunningCrc, crc32::Of(want.data(), want.size()));
    EXPECT_EQ(Output(), want);
}

TEST_F(Reader, FailedFlushStillCountsItsBytesInTheCrc) {
    OpenOutput();
    std::memcpy(s.Slide, "abcdef", 6);
    s.RunningCrc = 0xFFFFFFFF;
    host::FailNth(host::Op::Write, 1);
    EXPECT_FALSE(FlushOutput(s, 6));
    EXPECT_EQ(~s.RunningCrc, crc32::Of("abcdef", 6));
    EXPECT_TRUE(Output().empty());
}

TEST_F(Reader, UpdateCrcKnownValueAndEmptyCounts) {
    s.RunningCrc = 0xFFFFFFFF;
    UpdateCrc(s, reinterpret_cast<const uint8_t*>("123456789"), 0);
    UpdateCrc(s, reinterpret_cast<const uint8_t*>("123456789"), -4);
    EXPECT_EQ(s.RunningCrc, 0xFFFFFFFFu);
    UpdateCrc(s, reinterpret_cast<const uint8_t*>("1234"), 4);
    UpdateCrc(s, reinterpret_cast<const uint8_t*>("56789"), 5);
    EXPECT_EQ(~s.RunningCrc, 0xCBF43926u);  // the CRC-32 check value
}

// ------------------------------------------------------------ pump and progress

uint32_t gTick = 0;
uint32_t Tick() { return gTick; }

TEST_F(Reader, PumpMessagesRecordsTheTickAndRunsThePump) {
    host::SetTickSource(Tick);
    host::SetPumpHook(CountPump);
    gPumps = 0;
    gTick = 123456;
    PumpMessages(s);
    EXPECT_EQ(s.LastActivityTick, 123456u);
    EXPECT_EQ(gPumps, 1);
}

TEST_F(Reader, PercentageForms) {
    struct Row {
        int32_t consumed, size;
        int16_t last;
        std::vector<uint16_t> sent;  // what the window receives
    };
    const Row rows[] = {
        {1000000, 3000000, 0, {33}},    // 32-bit integers
        {1000001, 3000000, 0, {33}},    // floating point from here
        {2999999, 3000000, 0, {99}},    // truncated, not rounded
        {3000000, 3000000, 0, {100}},
        {3000002, 3000000, 0, {100}},   // read ahead: never above 100
        {5000, 3000, 0, {100}},
        {2147481600, kPlaceholderSize, 0, {99}},
        {500, 1000, 50, {}},            // unchanged: nothing sent
        {500, 0, 7, {}},                // size 0: nothing at all
        {0, 1000, 0, {}},
        {1, 1000, 5, {0}},              // a change downward is a change too
    };
    WatchProgress();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.consumed) + " of " + std::to_string(row.size));
        sent.clear();
        s.BytesConsumed = row.consumed;
        s.CompressedSize = row.size;
        s.LastPercent = row.last;
        ReportProgress(s);
        EXPECT_EQ(sent, row.sent);
        EXPECT_EQ(s.LastPercent, row.sent.empty() ? row.last : int16_t(row.sent.back()));
    }
}

TEST_F(Reader, WindowAnswerSetsAndClearsAborted) {
    WatchProgress();
    s.CompressedSize = 100;
    answer = 0xFFFF;
    s.BytesConsumed = 10;
    ReportProgress(s);
    EXPECT_TRUE(s.Aborted);
    answer = 0;  // every report overwrites the flag with its own answer
    s.BytesConsumed = 20;
    ReportProgress(s);
    EXPECT_FALSE(s.Aborted);
    answer = 0xFFFF;
    ReportProgress(s);  // same percentage: nothing sent, flag kept
    EXPECT_FALSE(s.Aborted);
    EXPECT_EQ(sent, (std::vector<uint16_t>{10, 20}));
}

int gPolls = 0;
bool gKeyDown = false;
int16_t gPolledKey = 0;
bool Key(int16_t vk) {
    ++gPolls;
    gPolledKey = vk;
    return gKeyDown;
}

TEST_F(Reader, AbortKeyIsSampledOnlyWhenThePercentageChanges) {
    host::SetKeyStateHook(Key);
    gPolls = 0;
    s.ProgressWindow = 0;
    s.ProgressCommand = 0x1B;
    s.CompressedSize = 10000;  // 100 bytes a percent
    struct Step {
        int32_t consumed;
        bool down;
        int polls;     // polls so far
        bool aborted;
    };
    const Step steps[] = {
        {100, false, 1, false},
        {150, true, 1, false},   // held between two changes: not seen
        {199, true, 1, false},
        {200, true, 2, true},    // held while it changes: abort
        {300, false, 3, false},  // the next change overwrites the answer
        {0, true, 4, true},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.consumed);
        gKeyDown = st.down;
        s.BytesConsumed = st.consumed;
        ReportProgress(s);
        EXPECT_EQ(gPolls, st.polls);
        EXPECT_EQ(s.Aborted, st.aborted);
    }
    EXPECT_EQ(gPolledKey, 0x1B);
}

TEST_F(Reader, NoKeyAndNoWindowLeaveAbortedAlone) {
    host::SetKeyStateHook(Key);
    gPolls = 0;
    gKeyDown = true;
    s.CompressedSize = 1000;
    s.Aborted = true;
    s.BytesConsumed = 500;
    ReportProgress(s);
    EXPECT_EQ(s.LastPercent, 50);
    EXPECT_EQ(gPolls, 0);
    EXPECT_TRUE(s.Aborted);
    // With a window, the command is no key code: the key is never polled.
    WatchProgress();
    s.BytesConsumed = 600;
    ReportProgress(s);
    EXPECT_EQ(gPolls, 0);
    EXPECT_FALSE(s.Aborted);
}

}  // namespace
