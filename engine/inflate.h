// WARNING: internal to the engine. Inflate: the decoder of deflated entries
// (ZIP method 8), a raw RFC 1951 stream.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"
#include "engine/huft.h"

// The whole stream, up to its last block and the final flush.
UnzipResult InflateEntry(EngineState& s);
// One block: its header, then the block type's decoder; `last` is its BFINAL.
UnzipResult InflateBlock(EngineState& s, bool& last);
UnzipResult InflateStored(EngineState& s);
UnzipResult InflateFixed(EngineState& s);
UnzipResult InflateDynamic(EngineState& s);
// The symbols of a Huffman block, up to its end-of-block code. `distances` is
// null when the block has no distance code.
UnzipResult InflateCodes(EngineState& s, const HuftEntry* literals, const HuftEntry* distances,
                     int32_t literalBits, int32_t distanceBits);
