// Scrambling of the addresses that the installer opens (web site, mail), so
// that neither appears as plain text in the executable.
#pragma once

#include <string>

// Unscrambles Text: each byte minus the key byte at the same position, modulo
// 256, the key repeating from its first byte. An empty Text gives an empty
// result; an empty Key gives Text unchanged. The result has Text's length,
// zero bytes included.
std::string DecodeText(const std::string& Key, const std::string& Text);

// The inverse of DecodeText, used at build time to store the addresses:
// each byte plus the key byte at the same position, modulo 256.
std::string EncodeText(const std::string& Key, const std::string& Text);
