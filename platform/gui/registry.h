// The registry as the application layer reads it: an owned key that closes
// itself, and the toolkit's registry object (TRegIniFile), whose "sections"
// are subkeys and whose "identifiers" are values. Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

namespace registry {

// An open registry key, closed by the destructor. Move-only.
class Key {
public:
    Key() = default;
    explicit Key(HKEY handle) : handle_(handle) {}
    ~Key();
    Key(Key&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool IsOpen() const { return handle_ != nullptr; }
    HKEY Handle() const { return handle_; }

    // parent\path, created with its missing parents when absent
    // (RegCreateKeyExA). Not open on failure.
    static Key Create(HKEY parent, const std::string& path, REGSAM access);
    // parent\path when it exists (RegOpenKeyExA). Not open on failure.
    static Key Open(HKEY parent, const std::string& path, REGSAM access);
    // parent\path created or opened; the system's error code, 0 on success.
    static LONG CreateOrOpen(HKEY parent, const std::string& path, REGSAM access, Key& key);

    // Writes a string (REG_SZ) or a 32-bit number (REG_DWORD) value; the
    // system's error code, 0 on success.
    LONG SetString(const std::string& name, const std::string& value) const;
    LONG SetDword(const std::string& name, DWORD value) const;

private:
    HKEY handle_ = nullptr;
};

// Deletes parent\path, a key without subkeys, in the given view
// (KEY_WOW64_32KEY or KEY_WOW64_64KEY, or 0). The system's error code, 0 on
// success; ERROR_FILE_NOT_FOUND when there is no such key.
LONG DeleteKey(HKEY parent, const std::string& path, REGSAM view);

// The toolkit's registry object over root\fileName, which it creates when
// missing. When that key cannot be had, sections are looked up directly
// under root instead, as the toolkit does.
class TRegIniFile {
public:
    TRegIniFile(HKEY root, const std::string& fileName);

    // The string value Ident of the subkey Section. Default when the subkey
    // cannot be opened, the value is missing or its data is empty. The text
    // ends at its first zero byte; an expandable string is returned as it
    // stands, its variables not expanded. Raises vcl::ERegistryException
    // when the value is neither a string nor an expandable string
    // ("Type de données incorrect pour '<Ident>'") or cannot be read
    // ("Echec à l'obtention des données pour '<Ident>'").
    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) const;

private:
    HKEY root_;
    Key key_;
};

}  // namespace registry

#endif  // _WIN32
