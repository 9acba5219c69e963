// The progress protocol of UnzipEntry, the abort key and the busy guard.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/engine_state.h"
#include "tests/engine/entry_testing.h"
#include "tests/engine/progress_sink.h"
#include "platform/host_testing.h"

using namespace testing_support;
using namespace entry_testing;

namespace {

class ReceiverSink : public ProgressSink {
public:
    ReceiverSink() {
        host::RegisterProgressReceiver(
            kHandle,
            [](void* self, int16_t command, uint16_t* word) {
                static_cast<ReceiverSink*>(self)->Receive(command, word);
            },
            this);
    }
    ~ReceiverSink() override { host::UnregisterProgressReceiver(kHandle); }
    uint16_t Handle() const override { return kHandle; }

private:
    static constexpr uint16_t kHandle = 0x4B1D;
};

}  // namespace

std::unique_ptr<ProgressSink> MakeReceiverSink() { return std::make_unique<ReceiverSink>(); }

namespace {

constexpr int16_t kCommand = -2;  // sent sign-extended in wParam

// A 100,000-byte stored entry: copied in 32 KB pieces, so the reports are
// 32768, 65536, 98304 and 100000 bytes of 100000.
const std::vector<uint16_t> kStoredSequence = {0, 32, 65, 98, 100, 100};

struct Scene {
    TempDir dir;
    CurrentDirGuard cwd;
    HostDefaultsGuard hooks;
    Bytes content = TextBytes(100000, 11);
    Archive archive;
    std::string out;
    Scene() {
        archive = WriteArchive(dir, {zipw::Stored("a.txt", content)});
        out = dir / "out/a.txt";
    }
    bool OutputIsTheContent() {
        Bytes got;
        return ReadAll(out, got) && got == content;
    }
};

TEST_P(ProgressProtocol, ZeroThenEachNewPercentageThenHundred) {
    Scene t;
    auto sink = GetParam()();
    EXPECT_EQ(Unzip(t.archive.path, t.out, 0, 0, sink->Handle(), kCommand), urOk);
    EXPECT_EQ(sink->seen, kStoredSequence);
    EXPECT_EQ(sink->commands, std::vector<int16_t>(kStoredSequence.size(), kCommand));
    EXPECT_TRUE(t.OutputIsTheContent());
}

TEST_P(ProgressProtocol, StopAnswersAndWhatTheyDo) {
    struct Row {
        const char* name;
        size_t stopAt;
        UnzipResult want;
        size_t notifications;
    };
    const Row rows[] = {
        {"the first 0 is not examined", 0, urOk, 6},
        {"during the copy: stops at the next test", 2, urUserAbort, 3},
        {"the copy's own 100", 4, urUserAbort, 5},
        {"the 100 after the CRC check: the good output goes", 5, urUserAbort, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene t;
        auto sink = GetParam()();
        sink->stopAt = row.stopAt;
        EXPECT_EQ(Unzip(t.archive.path, t.out, 0, 0, sink->Handle(), kCommand), row.want);
        EXPECT_EQ(sink->seen, std::vector<uint16_t>(kStoredSequence.begin(),
                                                    kStoredSequence.begin() + row.notifications));
        EXPECT_EQ(Exists(t.out), row.want == urOk);
        EXPECT_TRUE(IsFolder(t.dir / "out"));  // folders stay
    }
}

TEST_P(ProgressProtocol, EmptyEntryGetsOnlyTheOuterNotifications) {
    Scene t;
    Archive a = WriteArchive(t.dir, {zipw::Stored("e", {})}, "empty.zip");
    auto sink = GetParam()();
    EXPECT_EQ(Unzip(a.path, t.out, 0, 0, sink->Handle(), kCommand), urOk);
    EXPECT_EQ(sink->seen, (std::vector<uint16_t>{0, 100}));
}

// Deflated data is read in 2048-byte blocks: each block but the first
// reports the share of the blocks read before it.
TEST_P(ProgressProtocol, BlockReaderReportsEveryNewPercentage) {
    Scene t;
    const Bytes content = RandomBytes(100000 - 10, 12);
    const Bytes deflated = DeflateStored(content);  // two blocks: 100,000 bytes
    ASSERT_EQ(deflated.size(), 100000u);
    Archive a = WriteArchive(t.dir, {zipw::Compressed("d", 8, deflated, content)}, "d.zip");
    auto sink = GetParam()();
    EXPECT_EQ(Unzip(a.path, t.out, 0, 0, sink->Handle(), kCommand), urOk);
    std::vector<uint16_t> want = {0};
    for (int64_t k = 1; k * 2048 < 100000; ++k) {
        const uint16_t p = static_cast<uint16_t>(k * 2048 * 100 / 100000);
        if (p != want.back()) want.push_back(p);
    }
    want.push_back(100);
    EXPECT_EQ(sink->seen, want);
    EXPECT_TRUE(std::all_of(sink->seen.begin(), sink->seen.end(), [](uint16_t p) { return p <= 100; }));
}

// The engine's variables that a refused call must not touch.
struct Snapshot {
    uint8_t* slide;
    bool busy;
    int64_t consumed, size;
    int16_t lastPercent;
    uint32_t crc;
    uint16_t window;
    bool operator==(const Snapshot& o) const {
        return slide == o.slide && busy == o.busy && consumed == o.consumed && size == o.size &&
               lastPercent == o.lastPercent && crc == o.crc && window == o.window;
    }
};
Snapshot Take() {
    const EngineState& e = TheEngine();
    return {e.Slide, e.Busy, e.BytesConsumed, e.CompressedSize, e.LastPercent, e.RunningCrc,
            e.ProgressWindow};
}

TEST_P(ProgressProtocol, NestedCallFromANotificationIsBusy) {
    Scene t;
    auto sink = GetParam()();
    std::vector<UnzipResult> nested;
    bool untouched = true;
    sink->during = [&] {
        const Snapshot before = Take();
        nested.push_back(Unzip(t.archive.path, t.dir / "nested/b.txt"));
        untouched = untouched && Take() == before;
    };
    EXPECT_EQ(Unzip(t.archive.path, t.out, 0, 0, sink->Handle(), kCommand), urOk);
    EXPECT_EQ(nested, std::vector<UnzipResult>(kStoredSequence.size(), urBusy));
    EXPECT_TRUE(untouched);
    EXPECT_EQ(sink->seen, kStoredSequence);
    EXPECT_TRUE(t.OutputIsTheContent());
    EXPECT_FALSE(Exists(t.dir / "nested"));
    EXPECT_FALSE(TheEngine().Busy);
}

INSTANTIATE_TEST_SUITE_P(Receiver, ProgressProtocol, ::testing::Values(&MakeReceiverSink));

// ------------------------------------------------------------ busy guard

UnzipResult gNestedResult = urOk;
std::function<void()> gPumpAction;
void RunPumpAction() {
    if (gPumpAction) gPumpAction();
}

TEST(BusyGuard, NestedCallFromTheMessagePumpIsBusy) {
    Scene t;
    int calls = 0;
    gPumpAction = [&] {
        ++calls;
        gNestedResult = Unzip(t.archive.path, t.dir / "nested/b.txt");
    };
    host::SetPumpHook(RunPumpAction);
    EXPECT_EQ(Unzip(t.archive.path, t.out), urOk);
    gPumpAction = nullptr;
    EXPECT_EQ(calls, 5);  // once before the copy, once per 32 KB piece
    EXPECT_EQ(gNestedResult, urBusy);
    EXPECT_TRUE(t.OutputIsTheContent());
    EXPECT_FALSE(Exists(t.dir / "nested"));
}

uint32_t gNow = 0;
uint32_t Now() { return gNow; }

// The mark counts as stale only when the last pump lies more than 30 s away
// (as an absolute difference of the two 32-bit tick counts), and never when
// no pump has recorded a tick (0).
TEST(BusyGuard, StaleMarkIsOverriddenWithStateOfItsOwn) {
    struct Row {
        uint32_t lastPump, now;
        UnzipResult want;
    };
    const Row rows[] = {
        {1000, 31000, urBusy},
        {1000, 31001, urOk},
        {40000, 10000, urBusy},
        {40000, 9999, urOk},                // the clock went back
        {0xFFFFFF00u, 0x100, urOk},         // a wrap counts as a large difference
        {0, 100000, urBusy},                // no tick recorded: never stale
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.lastPump) + " -> " + std::to_string(row.now));
        Scene t;
        host::SetTickSource(Now);
        gNow = row.lastPump;
        auto sink = MakeReceiverSink();
        UnzipResult nested = urOk;
        bool outerStillBusy = false;
        sink->during = [&] {
            if (sink->seen.size() != 1) return;  // only inside the first notification
            gNow = row.now;
            nested = Unzip(t.archive.path, t.dir / "nested/b.txt");
            outerStillBusy = TheEngine().Busy && TheEngine().Slide != nullptr;
            gNow = row.lastPump;
        };
        EXPECT_EQ(Unzip(t.archive.path, t.out, 0, 0, sink->Handle(), kCommand), urOk);
        EXPECT_EQ(nested, row.want);
        EXPECT_TRUE(outerStillBusy);
        EXPECT_EQ(sink->seen, kStoredSequence);
        EXPECT_TRUE(t.OutputIsTheContent());
        Bytes got;
        EXPECT_EQ(ReadAll(t.dir / "nested/b.txt", got) && got == t.content, row.want == urOk);
        EXPECT_FALSE(TheEngine().Busy);
    }
}

// ------------------------------------------------------------ abort key

int gPolls = 0;
bool gKeyDown = false;
bool Key(int16_t vk) {
    ++gPolls;
    return vk == 0x7A && gKeyDown;
}

TEST(AbortKey, HeldWhileThePercentageChangesStops) {
    Scene t;
    host::SetKeyStateHook(Key);
    gPolls = 0;
    gKeyDown = true;
    EXPECT_EQ(Unzip(t.archive.path, t.out, 0, 0, 0, 0x7A), urUserAbort);
    EXPECT_EQ(gPolls, 1);
    EXPECT_FALSE(Exists(t.out));
    // No key given: never polled.
    gPolls = 0;
    EXPECT_EQ(Unzip(t.archive.path, t.out), urOk);
    EXPECT_EQ(gPolls, 0);
}

int gDownPumps = 0;
// Holds the key down exactly while the coming report will not change the
// percentage: after a stored piece the pump runs, then the report.
void HoldKeyBetweenChanges() {
    const EngineState& e = TheEngine();
    const int64_t next = std::min<int64_t>(int64_t{e.BytesConsumed} * 100 / e.CompressedSize, 100);
    gKeyDown = next == e.LastPercent;
    if (gKeyDown) ++gDownPumps;
}

TEST(AbortKey, HeldOnlyBetweenChangesHasNoEffect) {
    Scene t;
    const Bytes big = RandomBytes(200 * 32768, 13);  // 200 pieces, 100 changes
    Archive a = WriteArchive(t.dir, {zipw::Stored("big", big)}, "big.zip");
    host::SetKeyStateHook(Key);
    host::SetPumpHook(HoldKeyBetweenChanges);
    gPolls = 0;
    gDownPumps = 0;
    gKeyDown = false;
    EXPECT_EQ(Unzip(a.path, t.out, 0, 0, 0, 0x7A), urOk);
    EXPECT_EQ(gPolls, 100);       // once for each percentage from 1 to 100
    EXPECT_GE(gDownPumps, 90);    // and the key was down for most pieces in between
}

TEST(AbortKey, EmptyEntryIsNeverPolled) {
    Scene t;
    Archive a = WriteArchive(t.dir, {zipw::Stored("e", {})}, "empty.zip");
    host::SetKeyStateHook(Key);
    gPolls = 0;
    gKeyDown = true;
    EXPECT_EQ(Unzip(a.path, t.out, 0, 0, 0, 0x7A), urOk);
    EXPECT_EQ(gPolls, 0);
}

}  // namespace
