// WARNING: internal to the engine.
#pragma once

// Splits a zero-terminated text at `separator`, in place. Called with a text
// it starts on it; called with null it goes on where the last call stopped.
// Returns null when nothing is left. Empty tokens are returned, not skipped.
char* NextPathToken(char* text, char separator);
