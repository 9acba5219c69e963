// The parts of the host layer that are the same on every platform: the test
// hooks, fault injection and fallible allocation.
#include "platform/host.h"
#include "platform/host_hooks.h"

#include <cstdlib>

namespace host {

// The one process-wide hook state that every setter here writes and that ResetHooks sets back to
// its defaults.
HookState gHooks;

void SetTickSource(TickSource source) { gHooks.tick = source; }
void SetPumpHook(PumpHook hook) { gHooks.pump = hook; }
void SetKeyStateHook(KeyStateHook hook) { gHooks.keyState = hook; }

// The first slot that already belongs to `window` or is free (window 0) is taken, so registering
// again replaces. When every slot belongs to another window, nothing is stored.
void RegisterProgressReceiver(uint16_t window, ProgressReceiver receiver, void* context) {
    for (auto& r : gHooks.receivers) {
        if (r.window == window || r.window == 0) {
            r = {window, receiver, context};
            return;
        }
    }
}

void UnregisterProgressReceiver(uint16_t window) {
    for (auto& r : gHooks.receivers)
        if (r.window == window) r = {};
}

void ResetHooks() { gHooks = HookState{}; }

void SetWriteLimit(uint64_t bytes) {
    gHooks.writeLimit = bytes;
    gHooks.written = 0;
    gHooks.limitReached = false;
}

bool WriteLimitReached() { return gHooks.limitReached; }

// Only accepted writes are counted: with a cap of 100 and 90 written, a charge of 20 fails and
// sets the flag, and the count stays at 90, so a later charge of 10 still passes.
bool ChargeWrite(int32_t n) {
    if (gHooks.writeLimit == 0 || n <= 0) return true;
    if (gHooks.written + static_cast<uint64_t>(n) > gHooks.writeLimit) {
        gHooks.limitReached = true;
        return false;
    }
    gHooks.written += static_cast<uint64_t>(n);
    return true;
}

bool DeliverToReceiver(uint16_t window, int16_t command, uint16_t* word) {
    for (auto& r : gHooks.receivers) {
        // A window of 0 never matches, because free slots also carry 0.
        if (window != 0 && r.window == window && r.receiver) {
            r.receiver(r.context, command, word);
            return true;
        }
    }
    return false;
}

namespace {
struct Fault {
    int failAt = 0;   // 0: disarmed
    int calls = 0;
};
Fault gFaults[static_cast<int>(Op::Count_)];
}  // namespace

void FailNth(Op op, int n) {
    Fault& f = gFaults[static_cast<int>(op)];
    f.failAt = n;
    f.calls = 0;
}

void ClearFaults() {
    for (auto& f : gFaults) f = Fault{};
}

bool ShouldFail(Op op) {
    Fault& f = gFaults[static_cast<int>(op)];
    if (f.failAt == 0) return false;
    // Calls are counted only while armed, and only the n-th one fails: FailNth(op, 3) fails the
    // third call and lets every later one pass.
    return ++f.calls == f.failAt;
}

int CallsSinceArmed(Op op) { return gFaults[static_cast<int>(op)].calls; }

void* TryAlloc(std::size_t bytes) {
    if (ShouldFail(Op::Alloc)) return nullptr;
    // A request for zero bytes asks malloc for one, so a success is never the null pointer that
    // callers read as failure.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void FreeDeleter::operator()(void* p) const noexcept { std::free(p); }

}  // namespace host
