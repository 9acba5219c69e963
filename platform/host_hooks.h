// Internal to platform/: the installed hooks, shared by both implementations.
#pragma once

#include "platform/host.h"
#include "platform/host_testing.h"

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
    uint64_t writeLimit = 0;  // 0: no cap
    uint64_t written = 0;     // bytes charged since the cap was set
    bool limitReached = false;
};

extern HookState gHooks;

// Calls the receiver registered for `window`; false when there is none.
bool DeliverToReceiver(uint16_t window, int16_t command, uint16_t* word);

// Counts a call of `op`; true when it is the one a test armed to fail.
bool ShouldFail(Op op);

// Charges a write of n bytes against the write limit; false when it would pass it.
bool ChargeWrite(int32_t n);

}  // namespace host
