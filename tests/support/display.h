// Tests that open windows need a display: on Windows always there, under Wine
// an X server (scripts/test.sh runs the Windows tests inside Xvfb). Without
// one they are skipped with a message saying so, rather than failing on a
// window that could not be created.
#pragma once

#include <gtest/gtest.h>

namespace testing_support {

// True when this process can create a window; always true off Windows.
bool CanCreateWindows();

}  // namespace testing_support

#define KIV_SKIP_WITHOUT_DISPLAY()                                                         \
    if (!testing_support::CanCreateWindows())                                              \
    GTEST_SKIP() << "no display, so no window can be created: run the Windows tests under " \
                    "xvfb-run, as scripts/test.sh does"
