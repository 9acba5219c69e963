// The window toolkit's exceptions. Only the application layer (app/, shell/)
// raises them; whatever escapes an event handler ends in the default error
// box (platform/gui/application.h), whose text is the exception's message, in code
// page 1252.
#pragma once

#include <stdexcept>
#include <string>

namespace vcl {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// The I/O error of a write that put fewer bytes than asked: the disk is full.
constexpr int kErrDiskFull = 101;

// A failed file call of the application layer, by its error code.
class EInOutError : public Exception {
public:
    explicit EInOutError(int code) : Exception(InOutMessage(code)), code_(code) {}
    int ErrorCode() const { return code_; }

    // The toolkit's French texts for I/O error codes.
    static std::string InOutMessage(int code) {
        switch (code) {
        case 2: return "Fichier introuvable";
        case 3: return "Nom de fichier incorrect";
        case 4: return "Trop de fichiers ouverts";
        case 5: return "Accès au fichier refusé";
        case kErrDiskFull: return "Disque plein";
        default: return "Erreur E/S " + std::to_string(code);
        }
    }

private:
    int code_;
};

// A COM failure (the link object or one of its interfaces).
class EOleError : public Exception {
public:
    using Exception::Exception;
};

// A registry value of the wrong type or that cannot be read.
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

}  // namespace vcl
