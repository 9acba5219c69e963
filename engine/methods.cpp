// Which compression methods the engine decodes, and with what.
#include "engine/decoders.h"
#include "engine/explode.h"
#include "engine/inflate.h"
#include "engine/unreduce.h"
#include "engine/unshrink.h"

namespace {

UnzipResult Stored(EngineState& s, int) { return CopyStored(s); }
UnzipResult Shrunk(EngineState& s, int) { return UnshrinkEntry(s); }
UnzipResult Imploded(EngineState& s, int) { return ExplodeEntry(s); }
UnzipResult Deflated(EngineState& s, int) { return InflateEntry(s); }

// Indexed by method number; null where the method has no decoder.
constexpr MethodDecoder kDecoders[] = {
    Stored,   // 0 stored
    Shrunk,   // 1 shrunk
    UnreduceEntry,  // 2 reduced, factor 1
    UnreduceEntry,  // 3 reduced, factor 2
    UnreduceEntry,  // 4 reduced, factor 3
    UnreduceEntry,  // 5 reduced, factor 4
    Imploded, // 6 imploded
    nullptr,  // 7 tokenized: never supported
    Deflated, // 8 deflated
};
constexpr int kMethodCount = static_cast<int>(sizeof kDecoders / sizeof kDecoders[0]);

constexpr const char* kNames[] = {"stored",  "shrunk",   "reduced1",  "reduced2", "reduced3",
                                  "reduced4", "imploded", "tokenized", "deflated"};

}  // namespace

MethodDecoder DecoderFor(int method) {
    return method >= 0 && method < kMethodCount ? kDecoders[method] : nullptr;
}

int32_t SupportedMethods() {
    int32_t mask = 0;
    for (int m = 0; m < kMethodCount; ++m)
        if (kDecoders[m]) mask |= 1 << m;
    return mask;
}

const char* MethodName(int method) {
    if (method >= 0 && method < kMethodCount) return kNames[method];
    switch (method) {
    case 9: return "deflate64";
    case 12: return "bzip2";
    case 14: return "lzma";
    case 93: return "zstd";
    case 95: return "xz";
    case 99: return "aes";
    default: return "unknown";
    }
}

const char* UnzipResultName(int32_t result) {
    // No default: a new result the switch forgets is a compiler warning.
    switch (static_cast<UnzipResult>(result)) {
    case urBusy: return "urBusy";
    case urOk: return "urOk";
    case urCrcError: return "urCrcError";
    case urWriteError: return "urWriteError";
    case urReadError: return "urReadError";
    case urBadArchive: return "urBadArchive";
    case urUserAbort: return "urUserAbort";
    case urUnsupported: return "urUnsupported";
    case urEncrypted: return "urEncrypted";
    }
    return nullptr;
}
