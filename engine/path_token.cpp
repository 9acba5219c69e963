#include "engine/path_token.h"

#include <cstring>

namespace {
char* gNextToken = nullptr;  // where the next call goes on; null: nothing left
}

char* NextPathToken(char* text, char separator) {
    if (text) gNextToken = text;
    char* token = gNextToken;
    if (!token) return nullptr;
    char* sep = std::strchr(token, separator);
    if (sep) {
        *sep = '\0';
        gNextToken = sep + 1;
    } else {
        gNextToken = nullptr;
    }
    return token;
}
