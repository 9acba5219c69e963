/*
 * EncodeText and DecodeText both call ShiftByKey, with opposite signs, so decoding an encoded text
 * with the same key gives back its bytes.
 */
#include "app/address_scrambling.h"

namespace {

// Adds (sign +1) or subtracts (sign -1) the repeating key, byte by byte,
// modulo 256.
std::string ShiftByKey(const std::string& Key, const std::string& Text, int sign) {
    if (Text.empty() || Key.empty()) {
        return Text;
    }
    std::string result(Text.size(), '\0');
    for (size_t i = 0; i < Text.size(); ++i) {
        const int textByte = static_cast<unsigned char>(Text[i]);
        const int keyByte = static_cast<unsigned char>(Key[i % Key.size()]);
        // Adding 256 keeps the sum non-negative before the modulo: text 5 and key 10 with sign -1
        // give 251.
        result[i] = static_cast<char>((textByte + sign * keyByte + 256) % 256);
    }
    return result;
}

}  // namespace

std::string DecodeText(const std::string& Key, const std::string& Text) {
    return ShiftByKey(Key, Text, -1);
}

std::string EncodeText(const std::string& Key, const std::string& Text) {
    return ShiftByKey(Key, Text, +1);
}
