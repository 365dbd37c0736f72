// Reading one entry's data: the local header checked against the central record, the data
// stored or inflated, copied in chunks into a data-fork and a resource-fork sink, with a
// MacBinary payload or the entry's AppleDouble companion split into forks and a header.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/Thread.h"
#include "platform/compression/Crc.h"
#include "platform/compression/InflateBuffer.h"
#include "platform/compression/ZStream.h"
#include "zip/MacBinary.h"
#include "zip/SeqStreams.h"
#include "zip/ZipBinaryStream.h"
#include "zip/ZipConfig.h"
#include "zip/ZipEntry.h"
#include "zip/ZipProgressNotifier.h"
#include "zip/ZipRecords.h"

namespace lv {

namespace {

constexpr std::size_t AppleDoubleHeaderSize = 82;
constexpr std::int64_t MinChunkSize = 2048;

const char* const BadLocalSignature = "Invalid Local File Header signature (archive appears to be severely corrupted)";
const char* const Corrupted = "Data appears to be corrupted";

std::string inflateError(int value) { return "An error " + std::to_string(value) + " occured while deflation"; }

// Entries up to this size (and their deflate data up to this size) are inflated whole in
// memory, which is much faster than streaming; longer ones stream, so that memory stays bounded.
constexpr std::int64_t WholeInflateLimit = std::int64_t(8) << 20;

// The bytes of one entry: straight from the archive for a stored entry (never past the entry's
// own data, with a running CRC-32, since the records' CRC is the only check a stored entry
// has), or inflated for a deflated one: whole in memory when the entry is small and its data are
// sound, else through the streaming inflater, which also decides how damaged data fail.
class EntrySource {
public:
    // Stored data of `length` bytes at the stream's position, or `ahead` when they were read
    // already (then the stream is not read).
    EntrySource(BinaryStream& stream, std::int64_t length, std::optional<std::string_view> ahead)
        : m_stream(stream), m_storedLeft(length), m_ahead(ahead)
    {
    }
    // Deflated data of `length` bytes at the stream's position (or `ahead`, as above) that
    // inflate to `size` bytes with the CRC-32 `crc`, framed as one gzip member for the streaming
    // inflater.
    EntrySource(BinaryStream& stream, std::int64_t length, std::optional<std::string_view> ahead, std::int64_t size,
        std::uint32_t crc, std::string prefix, std::string trailer)
        : m_stream(stream)
    {
        const std::uint64_t start = stream.position();
        if (length > 0 && length <= WholeInflateLimit && size <= WholeInflateLimit &&
            inflateInMemory(length, ahead, size, crc))
            return;
        m_whole.reset();
        m_stream.setPosition(start);
        m_reader = std::make_unique<ZipBinaryStreamReader>(stream, length, std::move(prefix), std::move(trailer));
        m_inflater = std::make_unique<ZStream>(false, nullptr, m_reader.get());
    }

    int inflaterError() const { return m_inflater ? m_inflater->ErrorValue() : 0; }

    // Up to `count` bytes, valid until the next read; false with `error` set when the inflater
    // failed.
    bool read(std::int64_t count, std::string_view& out, int& error)
    {
        if (m_inMemory) {
            const std::size_t n = std::size_t(std::min<std::int64_t>(count, std::int64_t(m_wholeSize - m_wholePos)));
            out = std::string_view(m_whole.get() + m_wholePos, n);
            m_wholePos += n;
            return true;
        }
        if (!m_inflater && m_ahead) {
            const std::size_t want = std::size_t(std::min(count, m_storedLeft));
            out = m_ahead->substr(0, want);
            m_ahead->remove_prefix(out.size());
            m_storedLeft -= std::int64_t(out.size());
            m_crc = Crc32(out, m_crc);
            return true;
        }
        if (!m_inflater) {
            const std::size_t want = std::size_t(std::min(count, m_storedLeft));
            if (m_chunkCapacity < want) {
                m_chunk = std::make_unique_for_overwrite<char[]>(want);
                m_chunkCapacity = want;
            }
            out = std::string_view(m_chunk.get(), m_stream.read(std::span(m_chunk.get(), want)));
            m_storedLeft -= std::int64_t(out.size());
            m_crc = Crc32(out, m_crc);
            return true;
        }
        m_inflated = m_inflater->Read(std::size_t(count));
        out = m_inflated;
        error = m_inflater->ErrorValue();
        return error == ZStream::NoError || error == ZStream::StreamEnd;
    }

    // After all the bytes the records promise were read: true when the deflate data end there
    // too (so the trailer, with the records' CRC-32 and size, has been checked); false when more
    // data follow or the inflater fails, with `error` its error value (0 for surplus data).
    bool endsHere(int& error)
    {
        error = 0;
        if (m_inMemory || !m_inflater || m_inflater->ErrorValue() == ZStream::StreamEnd)
            return true;
        const std::string more = m_inflater->Read(1);
        error = m_inflater->ErrorValue();
        if (!more.empty() || error == ZStream::NoError) {
            error = 0;
            return false;
        }
        return error == ZStream::StreamEnd;
    }

    bool isStored() const { return !m_inflater && !m_inMemory; }
    std::uint32_t storedCrc() const { return m_crc; }

private:
    // The whole entry inflated at once; false (nothing kept) unless the data are exactly one
    // deflate stream of `size` bytes with CRC-32 `crc`: the streaming inflater then judges them.
    bool inflateInMemory(std::int64_t length, std::optional<std::string_view> ahead, std::int64_t size, std::uint32_t crc)
    {
        std::unique_ptr<char[]> read;
        if (!ahead) {
            read = std::make_unique_for_overwrite<char[]>(std::size_t(length));
            if (m_stream.read(std::span(read.get(), std::size_t(length))) != std::size_t(length))
                return false;
        }
        const char* compressed = ahead ? ahead->data() : read.get();
        m_wholeSize = std::size_t(size);
        m_whole = std::make_unique_for_overwrite<char[]>(m_wholeSize);
        const auto in = std::span(reinterpret_cast<const std::uint8_t*>(compressed), std::size_t(length));
        const auto out = std::span(reinterpret_cast<std::uint8_t*>(m_whole.get()), m_wholeSize);
        m_inMemory = inflateWhole(in, out) && Crc32(std::string_view(m_whole.get(), m_wholeSize)) == crc;
        return m_inMemory;
    }

    BinaryStream& m_stream;
    std::int64_t m_storedLeft = 0;
    std::uint32_t m_crc = 0;
    std::optional<std::string_view> m_ahead;  // what is left of stored data read already
    std::unique_ptr<char[]> m_chunk;  // the last piece of a stored entry
    std::size_t m_chunkCapacity = 0;
    std::string m_inflated;           // the last piece from the streaming inflater
    bool m_inMemory = false;
    std::unique_ptr<char[]> m_whole;
    std::size_t m_wholeSize = 0;
    std::size_t m_wholePos = 0;
    std::unique_ptr<ZipBinaryStreamReader> m_reader;
    std::unique_ptr<ZStream> m_inflater;
};

struct LocalHeader {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::int64_t compressedSize = 0;
    std::int64_t size = 0;
    std::int64_t dataStart = 0;
    std::int64_t offset = 0;
    // The bytes from the header on, read with it: for a small entry, its name, extra field and
    // data too, so that one read brings the whole entry. They lie in the reader's window, or in
    // `read` when the header was read on its own. Not to be copied: `ahead` may point into `read`.
    std::string_view ahead;
    std::string read;

    LocalHeader() = default;
    LocalHeader(const LocalHeader&) = delete;
    LocalHeader& operator=(const LocalHeader&) = delete;

    // The entry's data, when they were read with the header.
    std::optional<std::string_view> data() const
    {
        if (dataStart < offset || dataStart + compressedSize > offset + std::int64_t(ahead.size()))
            return std::nullopt;
        return ahead.substr(std::size_t(dataStart - offset), std::size_t(compressedSize));
    }
};

// The entry's local header, read whole from the archive at the offset the central record
// gives, and with it as much of what follows as the central record says an entry of up to
// `readAhead` bytes takes; false when it is short or its signature is wrong. With a data
// descriptor its CRC and sizes are the central record's.
bool readLocalHeader(const ZipEntry::ArchiveReader& reader, const MemoryBlock& central, std::int64_t readAhead,
                     LocalHeader& local)
{
    namespace c = zip::central;
    namespace l = zip::local;
    const std::int64_t localOffset = central.uint32Value(c::LocalHeaderOffset);
    const std::int64_t whole = std::int64_t(l::Size) + central.uint16Value(c::NameLength) +
        central.uint16Value(c::ExtraLength) + std::int64_t(central.uint32Value(c::CompressedSize));
    const std::size_t wanted = whole <= readAhead ? std::size_t(whole) : l::Size;
    local.offset = localOffset;
    const std::string* window = reader.window;
    if (window && std::uint64_t(localOffset) >= reader.windowStart &&
        std::uint64_t(localOffset) - reader.windowStart + wanted <= window->size()) {
        local.ahead = std::string_view(*window).substr(std::size_t(std::uint64_t(localOffset) - reader.windowStart), wanted);
    } else {
        reader.stream.setPosition(std::uint64_t(localOffset));
        local.read = reader.stream.read(wanted);
        local.ahead = local.read;
    }
    if (local.ahead.size() < l::Size)
        return false;
    const MemoryBlock lh = MemoryBlock::fromString(local.ahead.substr(0, l::Size));
    if (lh.uint32Value(l::Signature) != zip::LocalHeaderSignature)
        return false;
    local.flags = lh.uint16Value(l::Flags);
    local.method = lh.uint16Value(l::Method);
    local.crc = lh.uint32Value(l::Crc32);
    local.compressedSize = lh.uint32Value(l::CompressedSize);
    local.size = lh.uint32Value(l::UncompressedSize);
    local.dataStart =
        localOffset + std::int64_t(l::Size) + lh.uint16Value(l::NameLength) + lh.uint16Value(l::ExtraLength);
    if (local.flags & zip::FlagDataDescriptor) {
        local.crc = central.uint32Value(c::Crc32);
        local.compressedSize = central.uint32Value(c::CompressedSize);
        local.size = central.uint32Value(c::UncompressedSize);
    }
    return true;
}

// "" when the local header agrees with the central record and describes data that can be read
// from an archive of `archiveLength` bytes; otherwise the failure text.
std::string checkLocalHeader(const LocalHeader& local, const MemoryBlock& central, ZipArchiveData& d,
                             std::uint64_t archiveLength)
{
    namespace c = zip::central;
    if (local.method != central.uint16Value(c::Method) || local.crc != central.uint32Value(c::Crc32) ||
        local.compressedSize != std::int64_t(central.uint32Value(c::CompressedSize)) ||
        local.size != std::int64_t(central.uint32Value(c::UncompressedSize)) ||
        (local.flags != central.uint16Value(c::Flags) && !d.isFakeEntry(central, local.flags)))
        return "File Headers mismatch";
    if (local.flags & zip::FlagEncrypted)
        return "Unsupported format (encrypted)";
    if (local.method != zip::MethodStored && local.method != zip::MethodDeflated)
        return "Unsupported compression method (" + std::to_string(local.method) + ")";
    // Data that would lie past the end of the file, and a stored entry whose two sizes differ,
    // are corrupt: nothing is read for them.
    if (local.size > zip::MaxReadSize || local.compressedSize > zip::MaxReadSize ||
        local.dataStart + local.compressedSize > std::int64_t(archiveLength) ||
        (local.method == zip::MethodStored && local.compressedSize != local.size))
        return Corrupted;
    return {};
}

// The source of the entry's bytes, placed at its data; nullptr with the failure text in `error`.
std::unique_ptr<EntrySource> openSource(BinaryStream& zs, const LocalHeader& local, const MemoryBlock& gzipPrefix,
                                        std::string& error)
{
    zs.setPosition(std::uint64_t(local.dataStart));
    if (local.method != zip::MethodDeflated)
        return std::make_unique<EntrySource>(zs, local.compressedSize, local.data());
    if (!ZipConfig::UsePlugin) {
        error = "Can't deflate because of missing compression plugin";
        return nullptr;
    }
    std::string trailer(zip::GzipTrailerSize, '\0');
    auto* t = reinterpret_cast<std::uint8_t*>(trailer.data());
    bytes::storeLE32(std::span<std::uint8_t, 4>(t, 4), local.crc);
    bytes::storeLE32(std::span<std::uint8_t, 4>(t + 4, 4), std::uint32_t(local.size));
    auto source = std::make_unique<EntrySource>(
        zs, local.compressedSize, local.data(), local.size, local.crc, gzipPrefix.toString(), std::move(trailer));
    if (source->inflaterError() != 0) {
        error = inflateError(source->inflaterError());
        return nullptr;
    }
    return source;
}

// What the stream of an entry holds before its data: nothing to split off, a MacBinary header
// (the forks follow, padded), or the AppleDouble header of a companion (its fork follows).
enum class Split { None, MacBinary, AppleDouble };

// The copy of one entry's bytes, chunk by chunk, into its sinks: the whole stream into the
// data sink, or, once a header is recognised, the data fork into the data sink and the
// resource fork into the resource sink, dropping padding and what lies between.
class ForkCopy {
public:
    struct Sinks {
        SeqDataOutputStream* data;  // opened already, or null
        SeqDataOutputStream* rsrc;
    };
    // A folder's read stops after the first chunk and writes nothing.
    ForkCopy(ZipEntry& entry, EntrySource& source, Sinks sinks, bool isFolder, std::int64_t total, std::int64_t chunk)
        : m_entry(entry), m_source(source), m_sinks(sinks), m_current(isFolder ? nullptr : sinks.data),
          m_isFolder(isFolder), m_total(total), m_remaining(total), m_chunk(chunk)
    {
    }

    // Copies until the stream ends, a sink or the source fails, `report` sets abort, or (for a
    // folder) after the first chunk. False only when the resource sink could not be opened.
    bool run(Split split, std::optional<MemoryBlock>& mbHdr, std::string& error,
             const std::function<void(std::int64_t done)>& report)
    {
        m_pending = split;
        while (m_remaining > 0 && !abort) {
            std::int64_t n = 0;
            if (const Step step = nextCount(n, error); step != Step::Read)
                return step == Step::Stop;
            std::string_view buf;
            int inflater = 0;
            if (!m_source.read(n, buf, inflater)) {
                decodeFailure = true;
                error = inflateError(inflater);
                break;
            }
            bytesRead += std::int64_t(buf.size());
            if (std::int64_t(buf.size()) != n)
                break;
            if (m_pending != Split::None && !takeHeader(buf, mbHdr))
                break;
            if (m_isFolder) {
                folderStop = true;
                break;
            }
            if (m_current && !m_current->Write(buf)) {
                writeFailure = true;
                break;
            }
            m_remaining -= n;
            if (m_remaining > 0)
                report(m_total - m_remaining);
            Thread::yieldPoint();
        }
        return true;
    }

    bool abort = false, decodeFailure = false, writeFailure = false, folderStop = false;
    std::int64_t bytesRead = 0;

private:
    enum class Step { Read, Stop, RsrcOpenFailed };

    // The byte count of the next read, switching sinks where the stream moves from one part to
    // the next; Stop when the data sink fails to close, RsrcOpenFailed when the resource sink
    // does not open.
    Step nextCount(std::int64_t& n, std::string& error)
    {
        if (!m_split) {
            n = std::min(m_chunk + m_adjustment, m_remaining);
        } else if (m_dataLeft > 0) {
            n = std::min(m_chunk + m_adjustment, m_dataLeft);
            m_dataLeft -= n;
        } else if (bytesRead < m_rsrcStart) {
            // Padding behind the data fork, or what lies between an AppleDouble header and its
            // fork: dropped, chunk by chunk.
            n = std::min(m_rsrcStart - bytesRead, m_chunk);
            m_current = nullptr;
        } else if (m_rsrcLeft > 0) {
            if (!m_rsrcStarted) {
                m_rsrcStarted = true;
                if (m_sinks.data && !m_sinks.data->Close()) {
                    writeFailure = true;
                    return Step::Stop;
                }
                if (m_sinks.rsrc && !m_sinks.rsrc->Open()) {
                    error = "Opening destination rsrc fork failed";
                    return Step::RsrcOpenFailed;
                }
                m_current = m_sinks.rsrc;
            }
            n = std::min(m_chunk + m_adjustment, m_rsrcLeft);
            m_rsrcLeft -= n;
        } else {
            m_current = nullptr;
            n = std::min(m_chunk + m_adjustment, m_remaining);
        }
        m_adjustment = 0;
        if (m_pending == Split::AppleDouble)
            n = AppleDoubleHeaderSize;
        else if (m_pending == Split::MacBinary)
            n = macbinary::HeaderSize;
        if (m_pending != Split::None)
            m_adjustment = -n;
        return Step::Read;
    }

    // Hands the first bytes to the header decoder; from a recognised header on, the forks are
    // split. False when the copy must stop (a refused AppleDouble header, or a stream too short
    // for the forks the header announces).
    bool takeHeader(std::string_view& buf, std::optional<MemoryBlock>& mbHdr)
    {
        const bool isAD = m_pending == Split::AppleDouble;
        m_pending = Split::None;
        std::int32_t start = 0;
        if (!m_entry.z_unzipMBHdr(isAD, buf, mbHdr, start)) {
            decodeFailure = true;
            return false;
        }
        if (!mbHdr)
            return true;
        buf = {};
        m_split = true;
        m_dataLeft = mbHdr->int32Value(macbinary::offset::DataLength);
        m_rsrcLeft = mbHdr->int32Value(macbinary::offset::RsrcLength);
        m_rsrcStart = isAD ? std::int64_t(start) : macbinary::rsrcStart(m_dataLeft);
        return m_remaining >= m_rsrcStart + m_rsrcLeft;
    }

    ZipEntry& m_entry;
    EntrySource& m_source;
    Sinks m_sinks;
    SeqDataOutputStream* m_current;
    const bool m_isFolder;
    const std::int64_t m_total;
    std::int64_t m_remaining;
    const std::int64_t m_chunk;
    std::int64_t m_adjustment = 0;
    Split m_pending = Split::None;
    bool m_split = false, m_rsrcStarted = false;
    std::int64_t m_dataLeft = 0, m_rsrcStart = 0, m_rsrcLeft = 0;
};

} // namespace

bool ZipEntry::z_unzip(SeqDataOutputStream* dataOut, SeqDataOutputStream* rsrcOut, bool decodeMacBinary, bool isFolder,
    std::optional<MemoryBlock>& mbHdr)
{
    mbHdr.reset();
    if (!d->zipStream) {
        errmsg = "Archive is closed";
        return false;
    }
    ArchiveReader reader{*d->zipStream, d->zipStream->length(), d->copyChunkSize};
    return z_unzip(reader, dataOut, rsrcOut, decodeMacBinary, isFolder, mbHdr);
}

bool ZipEntry::z_unzip(const ArchiveReader& reader, SeqDataOutputStream* dataOut, SeqDataOutputStream* rsrcOut,
    bool decodeMacBinary, bool isFolder, std::optional<MemoryBlock>& mbHdr)
{
    mbHdr.reset();
    LocalHeader local;
    if (!readLocalHeader(reader, header, std::max<std::int64_t>(reader.chunkSize, MinChunkSize), local)) {
        errmsg = BadLocalSignature;
        return false;
    }
    Split split = Split::None;
    if (thisIsTheAppleDoubleEntry) {
        if (local.size < std::int64_t(AppleDoubleHeaderSize)) {
            errmsg = "The AppleDouble header is too short (<82 bytes)";
            return false;
        }
        split = Split::AppleDouble;
    } else if (decodeMacBinary && !appleDoubleEntry) {
        if (local.size < std::int64_t(macbinary::HeaderSize)) {
            if (isFolder)
                return true;
        } else if (!(extra && extra->HasZpitShortForm())) {
            // This library writes the short ZPIT form for every file it does not wrap, so a
            // user's file that merely begins like a MacBinary header stays as it is.
            split = Split::MacBinary;
        }
    }
    if (std::string problem = checkLocalHeader(local, header, *d, reader.length); !problem.empty()) {
        errmsg = std::move(problem);
        return false;
    }
    const std::unique_ptr<EntrySource> source = openSource(reader.stream, local, zlib_prefix, errmsg);
    if (!source)
        return false;

    if (dataOut && !isFolder && !dataOut->Open()) {
        errmsg = "Opening destination file failed";
        return false;
    }
    const std::int64_t total = local.size;
    ForkCopy copy(*this, *source, {dataOut, rsrcOut}, isFolder, total,
                  std::max<std::int64_t>(reader.chunkSize, MinChunkSize));
    const auto report = [&](std::int64_t done) {
        if (d->monitor)
            d->monitor->zipProgress(*this, std::int32_t(total), std::int32_t(done), copy.abort);
    };
    if (!isFolder)
        report(0);
    if (!copy.run(split, mbHdr, errmsg, report))
        return false;
    if (!isFolder)
        report(total);
    if (rsrcOut && !rsrcOut->Close())
        copy.writeFailure = true;
    if (dataOut && !dataOut->Close())
        copy.writeFailure = true;

    // The companion brings the resource fork and the Finder info; a companion never has one of
    // its own read, however the names were crafted.
    if (!copy.decodeFailure && decodeMacBinary && appleDoubleEntry && !thisIsTheAppleDoubleEntry) {
        if (!appleDoubleEntry->z_unzip(reader, nullptr, rsrcOut, true, isFolder, mbHdr)) {
            errmsg = appleDoubleEntry->errmsg;
            copy.decodeFailure = true;
        } else if (mbHdr) {
            mbHdr->setUInt32Value(macbinary::offset::DataLength, std::uint32_t(total));
        }
    }

    if (copy.decodeFailure)
        return false;
    if (copy.abort) {
        errmsg = "Aborted";
        return false;
    }
    if (copy.writeFailure) {
        errmsg = "File write error (disk full?)";
        return false;
    }
    if (copy.folderStop)
        return true;
    if (copy.bytesRead != total || (source->isStored() && source->storedCrc() != local.crc)) {
        errmsg = Corrupted;
        return false;
    }
    // An empty entry some writers mark deflated without a single byte of deflate data.
    const bool noData = total == 0 && local.compressedSize == 0;
    int inflater = 0;
    if (!noData && !source->endsHere(inflater)) {
        errmsg = inflater != 0 ? inflateError(inflater) : Corrupted;
        return false;
    }
    return true;
}

bool ZipEntry::Verify()
{
    try {
        std::optional<MemoryBlock> header;
        return z_unzip(nullptr, nullptr, false, false, header);
    } catch (const std::exception&) {
        errmsg = "Internal error (exception)";
        return false;
    }
}

bool ZipEntry::Extract(
    bool decodeMacBinary, SeqDataOutputStream* dataOut, SeqDataOutputStream* rsrcOut, std::optional<MemoryBlock>& mbHdr)
{
    mbHdr.reset();
    try {
        if (!dataOut && !rsrcOut && !decodeMacBinary)
            throw RuntimeException("Extract without a stream");
        std::optional<MemoryBlock> header;
        const bool ok = z_unzip(dataOut, rsrcOut, decodeMacBinary, isFolder, header);
        mbHdr = std::move(header);
        return ok;
    } catch (const std::exception&) {
        errmsg = "Internal error (exception)";
        return false;
    }
}

} // namespace lv
