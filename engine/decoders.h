// WARNING: internal to the engine. The method decoders that UnzipEntry runs.
// Each returns an UnzipResult and works on the state UnzipEntry prepared.
#pragma once

#include "engine/engine_state.h"

UnzipResult CopyStored(EngineState& s);

// A decoder as UnzipEntry calls it: the state and the entry's method number.
using MethodDecoder = UnzipResult (*)(EngineState& s, int method);

// The decoder of a method, or null when the method has none.
MethodDecoder DecoderFor(int method);
