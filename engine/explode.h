// WARNING: internal to the engine. Explode: the decoder of imploded entries
// (ZIP method 6).
#pragma once

#include <cstdint>

#include "engine/engine_state.h"

// Decodes the entry UnzipEntry has positioned: reads EntryFlags (bit 1: 8 KB
// dictionary, bit 2: literal tree), CompressedSize and UncompressedSize.
UnzipResult ExplodeEntry(EngineState& s);

// Reads one tree description (byte-aligned, straight from InputBuffer) into
// lengths[0..expected-1]. Returns 0, or urBadArchive when its groups cover
// more symbols than `expected` (found at the group that overflows, before it
// is stored) or fewer (found after the last group).
UnzipResult ReadShannonFanoLengths(EngineState& s, uint16_t* lengths, uint16_t expected);
