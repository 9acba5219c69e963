// Receivers of the engine's progress notifications for the tests: one through
// the host's receiver hook (every platform) and, on Windows, a real window
// (tests/engine/win32). The protocol tests run against each kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // The 16-bit handle to pass to UnzipEntry.
    virtual uint16_t Handle() const = 0;

    std::vector<uint16_t> seen;      // each notification's percentage, in order
    std::vector<int16_t> commands;   // each notification's command
    size_t stopAt = SIZE_MAX;        // answer 0xFFFF to this notification (from 0)
    std::function<void()> during;    // runs inside every notification

protected:
    // What every kind does with a notification.
    void Receive(int16_t command, uint16_t* word) {
        seen.push_back(*word);
        commands.push_back(command);
        if (during) during();
        if (seen.size() - 1 == stopAt) *word = 0xFFFF;
    }
};

using SinkFactory = std::unique_ptr<ProgressSink> (*)();

// Registered with host::RegisterProgressReceiver for its lifetime.
std::unique_ptr<ProgressSink> MakeReceiverSink();

#include <gtest/gtest.h>

#include "tests/support/display.h"

// The progress protocol, run once per kind of receiver (instantiated in
// progress_test.cpp for the hook and in win32/ for a real window).
class ProgressProtocol : public ::testing::TestWithParam<SinkFactory> {
protected:
    // The window kind needs a display; without one the whole protocol is skipped.
    void SetUp() override { KIV_SKIP_WITHOUT_DISPLAY(); }
};
