/*
 * Wraps Win32 registry keys in a move-only owner that closes its handle when destroyed or
 * reassigned. Create, Open and CreateOrOpen give back a key that is not open when the system call
 * fails. TRegIniFile creates root\fileName once, at construction, and each ReadString call opens
 * the Section subkey beneath that key, or beneath root when that key is not open. The value is
 * read in two queries, first its type and size, then its data.
 */
#include "platform/gui/registry.h"

#ifdef _WIN32

#include <vector>

#include "platform/errors.h"

namespace registry {

Key::~Key() {
    if (handle_ != nullptr) {
        RegCloseKey(handle_);
    }
}

// The handle already held is closed before the other's is taken; the self-check keeps a self-move
// from closing the handle it would then keep.
Key& Key::operator=(Key&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) {
            RegCloseKey(handle_);
        }
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

Key Key::Create(HKEY parent, const std::string& path, REGSAM access) {
    HKEY handle = nullptr;
    if (RegCreateKeyExA(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                        &handle, nullptr) != ERROR_SUCCESS) {
        return Key();
    }
    return Key(handle);
}

Key Key::Open(HKEY parent, const std::string& path, REGSAM access) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(parent, path.c_str(), 0, access, &handle) != ERROR_SUCCESS) {
        return Key();
    }
    return Key(handle);
}

LONG Key::CreateOrOpen(HKEY parent, const std::string& path, REGSAM access, Key& key) {
    HKEY handle = nullptr;
    const LONG status = RegCreateKeyExA(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        access, nullptr, &handle, nullptr);
    // The move assignment closes whatever `key` held before, so on failure it ends up not open.
    key = status == ERROR_SUCCESS ? Key(handle) : Key();
    return status;
}

LONG Key::SetString(const std::string& name, const std::string& value) const {
    return RegSetValueExA(handle_, name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
}

LONG Key::SetDword(const std::string& name, DWORD value) const {
    return RegSetValueExA(handle_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

LONG DeleteKey(HKEY parent, const std::string& path, REGSAM view) {
    return RegDeleteKeyExA(parent, path.c_str(), view, 0);
}

TRegIniFile::TRegIniFile(HKEY root, const std::string& fileName)
    : root_(root), key_(Key::Create(root, fileName, KEY_ALL_ACCESS)) {}

std::string TRegIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                    const std::string& Default) const {
    // The subkey is opened anew on every call and closed when `section` goes out of scope.
    const Key section = Key::Open(key_.IsOpen() ? key_.Handle() : root_, Section, KEY_ALL_ACCESS);
    if (!section.IsOpen()) {
        return Default;
    }
    DWORD type = 0;
    DWORD size = 0;
    // A null buffer only asks for the type and size; a size of 0 counts as no data and gives
    // Default.
    if (RegQueryValueExA(section.Handle(), Ident.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        size == 0) {
        return Default;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        throw vcl::ERegistryException("Type de données incorrect pour '" + Ident + "'");
    }
    std::vector<char> data(size);
    // `read` gets back the count actually stored. A value grown since the first query makes the
    // call fail with ERROR_MORE_DATA, which raises.
    DWORD read = size;
    if (RegQueryValueExA(section.Handle(), Ident.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(data.data()), &read) != ERROR_SUCCESS) {
        throw vcl::ERegistryException("Echec à l'obtention des données pour '" + Ident + "'");
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {  // replaced between the two reads
        throw vcl::ERegistryException("Type de données incorrect pour '" + Ident + "'");
    }
    // The stored text need not end with a zero; it ends at the first one.
    const std::string text(data.data(), read);
    // Stored "ab\0" with read 3 finds the zero at 2 and gives "ab"; without a zero, find gives
    // npos and the whole text is kept.
    return text.substr(0, text.find('\0'));
}

}  // namespace registry

#endif  // _WIN32
