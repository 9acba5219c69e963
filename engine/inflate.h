// WARNING: internal to the engine. Inflate: the decoder of deflated entries
// (ZIP method 8), a raw RFC 1951 stream.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"
#include "engine/huft.h"

// The whole stream, up to its last block and the final flush.
int32_t InflateEntry(EngineState& s);
// One block: its header, then the block type's decoder; `last` is its BFINAL.
int32_t InflateBlock(EngineState& s, bool& last);
int32_t InflateStored(EngineState& s);
int32_t InflateFixed(EngineState& s);
int32_t InflateDynamic(EngineState& s);
// The symbols of a Huffman block, up to its end-of-block code. `distances` is
// null when the block has no distance code.
int32_t InflateCodes(EngineState& s, const HuftEntry* literals, const HuftEntry* distances,
                     int32_t literalBits, int32_t distanceBits);
