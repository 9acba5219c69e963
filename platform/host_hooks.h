// Internal to platform/: the installed hooks, shared by both implementations.
#pragma once

#include "platform/host.h"

namespace host {

struct ReceiverSlot {
    uint16_t window = 0;
    ProgressReceiver receiver = nullptr;
    void* context = nullptr;
};

struct HookState {
    TickSource tick = nullptr;
    PumpHook pump = nullptr;
    KeyStateHook keyState = nullptr;
    ReceiverSlot receivers[8];
};

extern HookState gHooks;

// Calls the receiver registered for `window`; false when there is none.
bool DeliverToReceiver(uint16_t window, int16_t command, uint16_t* word);

}  // namespace host
