// A receiver for the engine's progress notifications, under the 16-bit handle
// that UnzipEntry takes. On Windows it is a message-only window that gets the
// engine's WM_COMMAND; elsewhere a made-up handle with a registered receiver.
#pragma once

#include <cstdint>

#include "platform/host.h"

namespace host {

class ProgressWindow {
public:
    ProgressWindow(ProgressReceiver receiver, void* context);
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // The handle to pass to UnzipEntry; 0 when no receiver could be set up.
    uint16_t Handle() const { return handle_; }

    // What the receiver was given; used by the window procedure.
    ProgressReceiver receiver;
    void* context;

private:
    uint16_t handle_ = 0;
    intptr_t native_ = 0;  // the window, on Windows
};

// True when the standard error stream is a terminal (worth a progress bar).
bool StderrIsTerminal();

}  // namespace host
