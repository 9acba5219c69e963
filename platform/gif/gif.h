// A small GIF87a/GIF89a decoder for the logo: every frame decoded with LZW and
// composed onto the logical screen, so that each frame of the result is the
// whole picture as it shows at that moment. Portable; the window layer's image
// control (gui::Image) draws the frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gif {

// One composed picture: width * height pixels, row by row from the top, each
// 0xAARRGGBB with alpha 0 (fully transparent) or 255 (opaque).
struct Frame {
    std::vector<uint32_t> pixels;
    uint16_t delay = 0;  // hundredths of a second before the next frame
};

struct Animation {
    int width = 0;
    int height = 0;
    int loopCount = -1;  // -1: no looping extension (play once); 0: for ever; n: n repeats
    std::vector<Frame> frames;
};

// Decodes a whole GIF file. On failure returns false and says why in `error`;
// `out` then holds nothing useful. A file cut short after at least one complete
// frame is accepted with the frames it has, as viewers do.
bool Decode(const uint8_t* data, std::size_t size, Animation& out, std::string& error);

}  // namespace gif
