/*
 * Assembles a ZIP archive in memory from entries whose stored bytes are already made, and writes
 * or reads whole files. Stored and Compressed fill an Entry with the CRC and size of the
 * uncompressed content. Build lays down the layout prefix, then each entry's local header, data
 * and optional data descriptor, then the central directory, the optional Zip64 end record and
 * locator, and the end record. Local header positions are collected in the first pass and reused
 * in the second pass for the central directory offsets, so both passes must walk the entries in
 * the same order. Per-entry overrides let a local header disagree with the central directory on
 * purpose.
 */
#include "tools/zipwriter.h"

#include <cstdio>
#include <memory>

#include "engine/crc32.h"

namespace zipw {

namespace {

// Little-endian, as every ZIP field is; only the low 16 bits of v are written, so callers pass
// 16-bit values widened to uint32_t.
void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void Put64(Bytes& b, uint64_t v) {
    Put32(b, static_cast<uint32_t>(v));
    Put32(b, static_cast<uint32_t>(v >> 32));
}
void PutBytes(Bytes& b, const void* p, size_t n) {
    auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
}

// Deleter for unique_ptr, so the file is closed on every early return.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Method 0 keeps the content as it is, so the stored bytes and the content are the same vector and
// the CRC and both sizes come from it.
Entry Stored(const std::string& name, const Bytes& content) {
    return Compressed(name, 0, content, content);
}

Entry Compressed(const std::string& name, uint16_t method, const Bytes& compressed,
                 const Bytes& content, uint16_t flags) {
    Entry e;
    e.name = name;
    e.method = method;
    e.flags = flags;
    e.data = compressed;
    e.crc = crc32::Of(content.data(), content.size());
    e.uncompressedSize = static_cast<uint32_t>(content.size());
    return e;
}

Bytes Build(const std::vector<Entry>& entries, const Layout& layout, std::vector<uint32_t>* offsets) {
    Bytes out = layout.prefix;
    // When adjustOffsets is false the prefix is not counted: with a 100-byte prefix, the first
    // local header sits at byte 100 of the output but is recorded at baseOffset + 0.
    const uint32_t shift = layout.adjustOffsets ? 0 : static_cast<uint32_t>(layout.prefix.size());
    const uint64_t base = layout.baseOffset;
    std::vector<uint32_t> local;
    for (const Entry& e : entries) {
        // Positions in the returned buffer, with the prefix included and the base left out; the
        // central pass turns them into recorded offsets, and offsets receives them unchanged.
        local.push_back(static_cast<uint32_t>(out.size()));
        const uint16_t flags = static_cast<uint16_t>(e.flags | (e.descriptor ? 0x08 : 0));
        // An override always wins; without one, a descriptor entry puts CRC 0 and compressed size
        // 0 in the local header, as streaming writers do.
        const uint32_t crc = e.localCrc.value_or(e.descriptor ? 0 : e.crc);
        uint32_t csize =
            e.localCompressedSize.value_or(e.descriptor ? 0 : static_cast<uint32_t>(e.data.size()));
        uint32_t usize = e.localUncompressedSize.value_or(e.uncompressedSize);
        Bytes localExtra = e.localExtra;
        // Zip64 extra field id 1 of 16 bytes: uncompressed size, then compressed size, both zero
        // when a descriptor carries them; both 32-bit header sizes become 0xFFFFFFFF, replacing
        // any override.
        if (e.zip64Local) {
            Put16(localExtra, 0x0001);
            Put16(localExtra, 16);
            Put64(localExtra, e.descriptor ? 0 : e.uncompressedSize);
            Put64(localExtra, e.descriptor ? 0 : e.data.size());
            csize = usize = 0xFFFFFFFF;
        }
        Put32(out, 0x04034B50);
        // Version needed to extract: 2.0 for deflate, 1.0 for any other method.
        Put16(out, e.method == 8 ? 20 : 10);
        Put16(out, flags);
        Put16(out, e.method);
        // The stamp keeps the date in its high word, but the header wants the time first and then
        // the date.
        Put16(out, e.dosTime & 0xFFFF);
        Put16(out, e.dosTime >> 16);
        Put32(out, crc);
        Put32(out, csize);
        Put32(out, usize);
        Put16(out, static_cast<uint32_t>(e.name.size()));
        Put16(out, static_cast<uint32_t>(localExtra.size()));
        PutBytes(out, e.name.data(), e.name.size());
        PutBytes(out, localExtra.data(), localExtra.size());
        PutBytes(out, e.data.data(), e.data.size());
        // The descriptor carries the real CRC and sizes, whatever the local header held; with
        // zip64Local each size takes 8 bytes.
        if (e.descriptor) {
            if (e.descriptorSignature) Put32(out, 0x08074B50);
            Put32(out, e.crc);
            if (e.zip64Local) {
                Put64(out, e.data.size());
                Put64(out, e.uncompressedSize);
            } else {
                Put32(out, static_cast<uint32_t>(e.data.size()));
                Put32(out, e.uncompressedSize);
            }
        }
    }
    const uint32_t directoryStart = static_cast<uint32_t>(out.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        // Example: base 0x100000000, a header at buffer position 100 and a 100-byte uncounted
        // prefix (shift 100) give the offset 0x100000000.
        const uint64_t offset = base + local[i] - shift;
        Bytes centralExtra = e.centralExtra;
        // Uncompressed size, compressed size and local header offset, 8 bytes each, hence 24; the
        // matching 32-bit fields below become 0xFFFFFFFF.
        if (layout.zip64) {
            Put16(centralExtra, 0x0001);
            Put16(centralExtra, 24);
            Put64(centralExtra, e.uncompressedSize);
            Put64(centralExtra, e.data.size());
            Put64(centralExtra, offset);
        }
        Put32(out, 0x02014B50);
        Put16(out, e.versionMadeBy);
        Put16(out, e.method == 8 ? 20 : 10);
        // The central header ignores the local overrides and always holds the real CRC and sizes.
        Put16(out, static_cast<uint16_t>(e.flags | (e.descriptor ? 0x08 : 0)));
        Put16(out, e.method);
        Put16(out, e.dosTime & 0xFFFF);
        Put16(out, e.dosTime >> 16);
        Put32(out, e.crc);
        Put32(out, layout.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(e.data.size()));
        Put32(out, layout.zip64 ? 0xFFFFFFFF : e.uncompressedSize);
        Put16(out, static_cast<uint32_t>(e.name.size()));
        Put16(out, static_cast<uint32_t>(centralExtra.size()));
        Put16(out, static_cast<uint32_t>(e.comment.size()));
        Put16(out, 0);  // disk number start
        Put16(out, 0);  // internal attributes
        Put32(out, e.externalAttributes);
        Put32(out, layout.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(offset));
        PutBytes(out, e.name.data(), e.name.size());
        PutBytes(out, centralExtra.data(), centralExtra.size());
        PutBytes(out, e.comment.data(), e.comment.size());
    }
    const uint32_t directorySize = static_cast<uint32_t>(out.size()) - directoryStart;
    const uint64_t recordedStart = base + directoryStart - shift;
    if (layout.zip64) {
        // The file position of the Zip64 end record, which the locator after it points to.
        const uint64_t recordAt = base + out.size() - shift;
        // The record is 56 bytes; 44 follow the size field: 2+2 for the versions, 4+4 for the disk
        // numbers, and 8 each for the two counts, the directory size and its start.
        Put32(out, 0x06064B50);
        Put64(out, 44);  // the record's size after this field
        Put16(out, 45);
        Put16(out, 45);
        Put32(out, 0);
        Put32(out, 0);
        Put64(out, entries.size());
        Put64(out, entries.size());
        Put64(out, directorySize);
        Put64(out, recordedStart);
        // Locator: the disk holding the record (0), the record's offset, and the total disk count
        // (1).
        Put32(out, 0x07064B50);
        Put32(out, 0);
        Put64(out, recordAt);
        Put32(out, 1);
    }
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    // With Zip64 the counts, size and start are marked 0xFFFF or 0xFFFFFFFF so readers take them
    // from the Zip64 end record.
    Put16(out, layout.zip64 ? 0xFFFF : static_cast<uint32_t>(entries.size()));
    Put16(out, layout.zip64 ? 0xFFFF : static_cast<uint32_t>(entries.size()));
    Put32(out, layout.zip64 ? 0xFFFFFFFF : directorySize);
    Put32(out, layout.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(recordedStart));
    Put16(out, static_cast<uint32_t>(layout.comment.size()));
    PutBytes(out, layout.comment.data(), layout.comment.size());
    if (offsets) *offsets = local;
    return out;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    // Empty bytes skip fwrite and leave an empty file; a short write returns false and the deleter
    // closes the file.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return false;
    // release() hands the file to fclose here, so fclose's result, which can report a failed
    // flush, decides the return value.
    return std::fclose(f.release()) == 0;
}

bool ReadFile(const std::string& path, Bytes& bytes) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return false;
    // Cleared before reading, so after a failed read the vector holds only what was read up to
    // then.
    bytes.clear();
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f.get())) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    // The loop stops both at end of file and on a read error; ferror tells the two apart.
    return !std::ferror(f.get());
}

}  // namespace zipw
