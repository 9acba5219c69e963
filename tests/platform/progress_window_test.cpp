// The receiver that kiv-unzip hands the engine: on Windows a message-only
// window getting WM_COMMAND, elsewhere a registered receiver.
#include <gtest/gtest.h>

#include <vector>

#include "engine/unzip.h"
#include "platform/progress/progress_window.h"
#include "tests/support/testing.h"
#include "tools/zipwriter.h"

using namespace testing_support;

namespace {

struct Notes {
    std::vector<uint16_t> percents;
    std::vector<int16_t> commands;
    // 0xFFFF in stopAt means never stop, so the first case runs the extraction to its end.
    uint16_t stopAt = 0xFFFF;  // answer 0xFFFF once this percentage is reached
};

// Receive is the callback the window passes each engine notification to. It logs the word before
// changing it, so the recorded percentages are what the engine sent; once the word reaches stopAt
// it is overwritten with 0xFFFF. With stopAt 50, words 0 and 20 pass unchanged and 50 is answered
// with 0xFFFF, the case expected to end in urUserAbort.
void Receive(void* context, int16_t command, uint16_t* word) {
    auto* notes = static_cast<Notes*>(context);
    notes->percents.push_back(*word);
    notes->commands.push_back(command);
    if (notes->stopAt != 0xFFFF && *word >= notes->stopAt) *word = 0xFFFF;
}

}  // namespace

TEST(ProgressWindow, ReceivesTheEngineNotifications) {
    TempDir dir;
    CurrentDirGuard cwd;
    ASSERT_TRUE(WriteAll(dir / "p.zip", zipw::Build({zipw::Stored("big.bin", RandomBytes(300000, 1))})));
    struct Case {
        uint16_t stopAt;
        int32_t result;
    };
    for (const Case& c : {Case{0xFFFF, urOk}, Case{50, urUserAbort}}) {
        SCOPED_TRACE(c.stopAt);
        host::DeleteFileAt((dir / "out.bin").c_str());  // an older file would survive the stop
        Notes notes;
        notes.stopAt = c.stopAt;
        host::ProgressWindow window(Receive, &notes);
        ASSERT_NE(window.Handle(), 0);
        EXPECT_EQ(UnzipEntry((dir / "p.zip").c_str(), (dir / "out.bin").c_str(), 0, 0, window.Handle(), 7),
                  c.result);
        ASSERT_GE(notes.percents.size(), 3u);
        EXPECT_EQ(notes.percents.front(), 0);
        // Every notification must carry the 7 passed as UnzipEntry's last argument, so a wrong
        // command value fails on each call.
        for (int16_t command : notes.commands) EXPECT_EQ(command, 7);
        if (c.result == urOk) {
            EXPECT_EQ(notes.percents.back(), 100);
        } else {
            // Only the stopped run checks that the output is gone; the deletion before the run
            // makes that check mean something.
            EXPECT_FALSE(Exists(dir / "out.bin"));
        }
    }
}
