/*
 * Implements the record side of a zip entry: the stored central directory record, its name,
 * comment and central extra field. The constructor decodes the name and comment through the
 * archive's shared state, then z_setup resizes the record to central::Size and marks it
 * little-endian. Accessors read fields straight from that record, and setters write them back and
 * set d->dirty. ExtraField is the only reader of the archive itself: it seeks in the shared stream
 * and then puts its position back.
 */
#include "zip/ZipEntry.h"

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "zip/ZipRecords.h"

namespace lv {

using namespace zip;

// A given header is moved in as it is; nullopt gives a zero-filled block of central::Size.
ZipEntry::ZipEntry(ZipArchiveDataPtr d_, std::optional<MemoryBlock> header_, std::string zipEncName_,
                   ZipExtraFieldPtr extra_, std::string zipEncComment_)
    : zipEncName(std::move(zipEncName_)),
      header(header_ ? std::move(*header_) : MemoryBlock(central::Size, true)),
      extra(std::move(extra_)),
      d(std::move(d_)),
      zipEncComment(std::move(zipEncComment_))
{
    sysEncName = d->decodeFromZip(zipEncName);
    sysEncComment = d->decodeFromZip(zipEncComment);
    // A null extra becomes an empty locked field, so ExtraFieldInCentralDir does not throw for
    // such an entry.
    if (!extra) {
        extra = std::make_shared<ZipExtraField>(d, "");
        extra->Lock();
    }
    z_checkRawPath();
    z_setup();
}

void ZipEntry::z_setup()
{
    static constexpr std::uint8_t gzipHeader[GzipHeaderSize] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07};
    zlib_prefix = MemoryBlock::fromString(std::string_view(reinterpret_cast<const char*>(gzipHeader), sizeof gzipHeader));
    // This is 2^31; z_ulongToDouble adds twice it to a negative value, so -1 becomes 4294967295.
    maxIntPlus1 = 2147483648.0;
    // A record of the wrong length is copied into a zero-filled block of the right size. A longer
    // one is cut, and a 30-byte one keeps its bytes followed by zeros, so fixed-offset reads stay
    // in range.
    if (header.size() != central::Size) {
        MemoryBlock blank(central::Size, true);
        blank.setStringValue(0, header.stringValue(0, std::min(header.size(), central::Size)));
        header = std::move(blank);
    }
    // Set after the resize, because a fresh block would not carry the byte order.
    header.setLittleEndian(true);
}

// Signed reads: a size of 2^31 or more comes back negative.
std::int32_t ZipEntry::CompressedSize() const { return header.int32Value(central::CompressedSize); }
std::int32_t ZipEntry::Size() const { return header.int32Value(central::UncompressedSize); }
std::int32_t ZipEntry::CompressionMethod() const { return header.uint16Value(central::Method); }
bool ZipEntry::IsEncrypted() const { return (header.uint16Value(central::Flags) & FlagEncrypted) != 0; }

std::pair<std::uint64_t, std::uint64_t> ZipEntry::z_localSpan() const
{
    // Worked example: a name length of 8, an extra length of 0 and 100 compressed bytes give
    // local::Size + 108.
    return {header.uint32Value(central::LocalHeaderOffset),
            std::uint64_t(local::Size) + header.uint16Value(central::NameLength) +
                header.uint16Value(central::ExtraLength) + header.uint32Value(central::CompressedSize)};
}

bool ZipEntry::CanExtract() const
{
    const std::int32_t method = CompressionMethod();
    // Only methods 0 and 8 are handled, so other methods, encrypted entries and folders are
    // refused.
    return (method == MethodStored || method == MethodDeflated) && !IsEncrypted() && !isFolder;
}

std::optional<std::int64_t> ZipEntry::Time() const
{
    return fromDosDateTime({header.uint16Value(central::Date), header.uint16Value(central::Time)});
}

void ZipEntry::SetComment(std::string_view comment)
{
    sysEncComment = std::string(comment);
    // Both forms are kept: the text for Comment and the encoded bytes for writing back.
    zipEncComment = d->encodeForZip(comment);
    d->dirty = true;
}

ZipExtraFieldPtr ZipEntry::ExtraFieldInCentralDir() const
{
    if (!extra->IsLocked())
        throw RuntimeException("The central extra field is not locked");
    return extra;
}

bool ZipEntry::z_icMapFilename(std::string_view, std::string&, std::string&) const
{
    // No file-name mapping service exists on this platform.
    return false;
}

std::string ZipEntry::Name() const
{
    const std::vector<std::string> path = pathComponents();
    return path.empty() ? std::string() : path.back();
}

bool ZipEntry::IsTextFile() const { return (header.uint16Value(central::InternalAttributes) & 1) != 0; }

void ZipEntry::SetTextFileFlag(bool flag)
{
    const std::uint16_t attrs = header.uint16Value(central::InternalAttributes);
    // Only bit 0 changes; 0xFFFE clears it and keeps the other flags.
    header.setUInt16Value(central::InternalAttributes, flag ? std::uint16_t(attrs | 1) : std::uint16_t(attrs & 0xFFFE));
}

std::int32_t ZipEntry::OSMadeBy() const { return header.byteValue(central::HostSystem); }
// Only the low byte is stored, so 0x103 becomes 3.
void ZipEntry::SetOSMadeBy(std::int32_t host) { header.setByteValue(central::HostSystem, std::uint8_t(host)); }
std::int32_t ZipEntry::ExternalFileAttributes() const { return header.int32Value(central::ExternalAttributes); }
void ZipEntry::SetExternalFileAttributes(std::int32_t value)
{
    header.setUInt32Value(central::ExternalAttributes, std::uint32_t(value));
}

void ZipEntry::SetExtraFieldInCentralDir(ZipExtraFieldPtr field)
{
    if (!field)
        field = std::make_shared<ZipExtraField>(d, "");
    // Longer fields are refused because the record's extra length is a 16-bit field.
    if (field->AsData().size() > std::size_t(MaxFieldLength))
        throw RuntimeException("The extra field is too long (more than 65535 bytes)");
    field->Lock();
    extra = std::move(field);
    header.setUInt16Value(central::ExtraLength, std::uint16_t(extra->AsData().size()));
    d->dirty = true;
}

ZipExtraFieldPtr ZipEntry::ExtraField()
{
    if (!d->zipStream) {
        errmsg = "Archive is closed";
        return nullptr;
    }
    BinaryStream& zs = *d->zipStream;
    const std::uint64_t saved = zs.position();
    const std::uint64_t at = header.uint32Value(central::LocalHeaderOffset);
    zs.setPosition(at);
    // A wrong signature skips the reads, but the stream still gets its position back below.
    const bool signatureOk = zs.readUInt32() == LocalHeaderSignature;
    std::string raw;
    bool complete = false;
    if (signatureOk) {
        // The name length and the extra length follow one another here, so the extra bytes start
        // right after the name.
        zs.setPosition(at + local::NameLength);
        const std::uint16_t nameLength = zs.readUInt16();
        const std::uint16_t extraLength = zs.readUInt16();
        zs.setPosition(zs.position() + nameLength);
        raw = zs.read(extraLength);
        // A short read or a stream error counts as failure, just like a bad signature.
        complete = raw.size() == extraLength && !zs.hadError();
    }
    // The error is cleared before restoring the position so that later reads on the shared stream
    // are not affected.
    zs.clearError();
    zs.setPosition(saved);
    if (!complete) {
        errmsg = "Invalid Local File Header signature (archive appears to be severely corrupted)";
        return nullptr;
    }
    auto field = std::make_shared<ZipExtraField>(d, raw);
    field->Lock();
    return field;
}

} // namespace lv
