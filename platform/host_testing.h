// What tests install in place of the window system and the file system's
// failures: clock, message pump and key hooks, and fault injection. The
// programs never call these; the host layer consults them on every call.
#pragma once

#include <cstdint>

#include "platform/host.h"

namespace host {

// ---------------------------------------------------------------- hooks
// Passing null restores the default.

using TickSource = uint32_t (*)();
using PumpHook = void (*)();
using KeyStateHook = bool (*)(int16_t virtualKey);

void SetTickSource(TickSource source);
void SetPumpHook(PumpHook hook);          // POSIX: runs in place of the message pump
void SetKeyStateHook(KeyStateHook hook);  // replaces the real key query
// Removes every hook and receiver and the write limit: the host's own behaviour again.
void ResetHooks();

// ---------------------------------------------------------------- fault injection
// Tests make the n-th call (counted from 1 after arming) of one operation fail.

enum class Op {
    Open, Create, Read, Write, Seek, Close, Delete, CreateFolder, ChangeDirectory,
    SetTime, SetAttributes, Alloc, Inspect, Replace,
    Count_
};
void FailNth(Op op, int n);      // n = 0 disarms
void ClearFaults();
int CallsSinceArmed(Op op);      // calls of `op` counted since FailNth armed it

}  // namespace host
