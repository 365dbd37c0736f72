/*
 * Adds one item to a zip archive, starting at the offset where the central directory would begin.
 * ZipArchive::z_writeEntry checks the fork lengths and size limits, builds the central record
 * through z_newEntry and writes the local header through z_writeLocalHeader. It then hands the
 * payload to PayloadCopy, whose run streams either the data fork or a MacBinary header with padded
 * data and resource forks, deflated or stored, while reporting progress that may abort the copy.
 * PayloadCopy::seal checks the stream position and patches the local header's CRC-32 and
 * compressed size. Only when every step succeeds is the entry appended and startOfDirInArchive
 * moved to the end of its data, so a failed or aborted entry leaves the directory start where it
 * was.
 */
#include <algorithm>
#include <ctime>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Thread.h"
#include "zip/MacBinary.h"
#include "zip/SeqStreams.h"
#include "zip/ZipArchive.h"
#include "zip/ZipBinaryStream.h"
#include "zip/ZipConfig.h"
#include "zip/ZipProgressNotifier.h"
#include "zip/ZipRecords.h"

namespace lv {

using namespace zip;

namespace {

constexpr const char* WriteErrorText = "Write error, the archived item may be corrupted";
constexpr const char* OpenDataText = "Opening the source data stream failed";

// What an entry's payload is made of: a data fork, and with a MacBinary header a resource fork.
struct PayloadSources {
    // Without a MacBinary header this is opened without a null check, which holds because
    // z_writeEntry turns a null stream into a zero length and never copies a zero payload.
    SeqDataInputStream* dataIn;
    std::int64_t dataLen;
    SeqDataInputStream* rsrcIn;
    std::int64_t rsrcLen;
    // A reference, so the struct must not outlive the caller's optional; z_writeEntry builds it
    // inside the call to run.
    const std::optional<MemoryBlock>& mbHdr;
};

// The copy of one entry's payload to the archive stream behind its local header, chunk by
// chunk, deflated or stored with a running CRC-32, and the local header's CRC-32 and compressed
// size patched once the payload is in.
class PayloadCopy {
public:
    // When deflating, the writer gets GzipHeaderSize as its second argument, and seal reads a gzip
    // trailer back from the end of the deflated output.
    PayloadCopy(BinaryStream& zs, ZipEntry& entry, ZipProgressNotifier* monitor, std::int64_t chunk, bool deflated,
                std::int64_t payload)
        : m_zs(zs), m_entry(entry), m_monitor(monitor), m_chunk(chunk), m_deflated(deflated), m_payload(payload),
          m_writer(zs, deflated ? std::int32_t(GzipHeaderSize) : 0)
    {
    }

    // Reports the start, copies the payload (unless the monitor aborts at once) and reports the
    // end. OpenFailed with the text in `error` when a source does not open (nothing reported at
    // the end then); 0 otherwise, with `abort` and `done` telling how far it got.
    std::int32_t run(const PayloadSources& s, std::string& error)
    {
        // The first report comes before any source is opened, so a monitor that aborts here causes
        // nothing to be copied, though the end is still reported.
        report(0);
        if (!abort) {
            // Deflated entries take their CRC-32 from the gzip trailer in seal; stored entries
            // need the writer's own running CRC, so it is enabled only here.
            if (m_deflated)
                m_deflater = std::make_unique<ZStream>(true, &m_writer, nullptr);
            else
                m_writer.EnableCRCCalculation();
            // On an open failure nothing is closed here and no end report is made.
            if (const std::int32_t failed = copyForks(s, error))
                return failed;
            if (m_deflater)
                m_deflater->Close();
            else
                m_writer.Close();
        }
        // The end report gives the payload as both total and position, after an abort as well.
        if (m_monitor)
            m_monitor->zipProgress(m_entry, std::int32_t(m_payload), std::int32_t(m_payload), abort);
        return 0;
    }

    // After `run`: checks that every byte reached the archive where it belongs, the bytes passed
    // on from `expectedStart` on, then finds the CRC-32 and the data's end and
    // patches the local header at `crcField`. 0, or a result code with the text in `error`.
    std::int32_t seal(std::int64_t expectedStart, std::uint64_t crcField, std::int64_t dataStart, std::uint32_t& crc,
                      std::int64_t& dataEnd, std::string& error)
    {
        const bool deflateFailed = m_deflater && m_deflater->ErrorValue() < 0;
        // Any of three signs fails the entry: a stream error, a negative deflater error value, or
        // a stream end other than the data start plus the bytes the writer passed on.
        if (m_zs.hadError() || deflateFailed || expectedStart + m_writer.BytesWritten() != std::int64_t(m_zs.position()))
            return failed(error, WriteErrorText);
        if (m_deflated) {
            // With fewer bytes than a trailer, stepping back would land before the data.
            if (m_writer.BytesWritten() < std::int64_t(GzipTrailerSize))
                return failed(error, WriteErrorText);
            // The compressed data end where the gzip trailer begins; its first field is the CRC-32.
            m_zs.setPosition(m_zs.position() - GzipTrailerSize);
            dataEnd = std::int64_t(m_zs.position());
            // The trailer stays in the file past dataEnd; since startOfDirInArchive becomes
            // dataEnd, the next local header is written over it.
            crc = m_zs.readUInt32();
        } else {
            crc = m_writer.CRC();
            dataEnd = std::int64_t(m_zs.position());
        }
        const std::int64_t compressed = dataEnd - dataStart;
        // A stored entry must take exactly payload bytes; a 1000-byte stored file must give
        // dataEnd - dataStart = 1000, the size already written as its compressed size.
        if (!m_deflated && compressed != m_payload)
            return failed(error, "Internal error (Store)");
        // After crcField come the CRC-32 and the compressed size, 4 bytes each, so these two
        // writes fill just those fields and leave the uncompressed size as written.
        m_zs.setPosition(crcField);
        m_zs.writeUInt32(crc);
        m_zs.writeUInt32(std::uint32_t(compressed));
        if (m_zs.hadError())
            return failed(error, WriteErrorText);
        // The central record gets the same compressed size; z_writeEntry sets its CRC-32 from crc.
        m_entry.z_Header().setUInt32Value(central::CompressedSize, std::uint32_t(compressed));
        return 0;
    }

    // Passed to every progress report; once true, copyFork stops reading and z_writeEntry discards
    // the entry.
    bool abort = false;
    // Counts the MacBinary header and padding as well; z_writeEntry requires it to equal the
    // payload.
    std::int64_t done = 0;

private:
    static std::int32_t failed(std::string& error, const char* text)
    {
        error = text;
        // Every failure inside seal is a read/write error; only the text differs.
        return zipResult::ReadWriteError;
    }

    void report(std::int64_t at)
    {
        if (m_monitor)
            m_monitor->zipProgress(m_entry, std::int32_t(m_payload), std::int32_t(at), abort);
    }

    // The stored or deflated choice is made once in run, by whether a deflater exists.
    void put(std::string_view bytes)
    {
        if (m_deflater)
            m_deflater->Write(bytes);
        else
            m_writer.Write(bytes);
    }

    // The header, each fork and its padding; with a MacBinary header, the first read after it
    // is shorter by the header, so that the two together make one chunk.
    std::int32_t copyForks(const PayloadSources& s, std::string& error)
    {
        if (!s.mbHdr) {
            if (!s.dataIn->Open()) {
                error = OpenDataText;
                return zipResult::OpenFailed;
            }
            copyFork(*s.dataIn, m_payload);
            return 0;
        }
        // The header counts toward done and shortens the first read by its size: with a 4096-byte
        // chunk and a 128-byte header, the first read is 3968 bytes.
        put(s.mbHdr->toString());
        done = std::int64_t(macbinary::HeaderSize);
        m_reduction = std::int64_t(macbinary::HeaderSize);
        if (s.dataIn) {
            if (!s.dataIn->Open()) {
                error = OpenDataText;
                return zipResult::OpenFailed;
            }
            copyFork(*s.dataIn, s.dataLen);
        }
        // Padding is added even with no data stream, whose length is then 0.
        pad(s.dataLen);
        // An empty resource fork is never opened, but its padding is still added.
        if (s.rsrcIn && s.rsrcLen > 0) {
            if (!s.rsrcIn->Open()) {
                error = "Opening the source rsrc stream failed";
                return zipResult::OpenFailed;
            }
            copyFork(*s.rsrcIn, s.rsrcLen);
        }
        pad(s.rsrcLen);
        return 0;
    }

    void copyFork(SeqDataInputStream& source, std::int64_t length)
    {
        std::int64_t rest = length;
        while (rest > 0 && !abort) {
            // The reduction applies to one read only, whichever fork makes it.
            const std::int64_t n = std::min(rest, m_chunk - m_reduction);
            m_reduction = 0;
            // A short read still takes n off rest, so the loop moves on and the shortfall shows up
            // as done below payload in z_writeEntry.
            std::string bytes = source.Read(std::int32_t(n));
            if (std::int64_t(bytes.size()) > n)
                bytes.resize(std::size_t(n));  // never more than the fork's recorded length
            put(bytes);
            rest -= n;
            done += std::int64_t(bytes.size());
            // Only progress below the total is reported here; run makes the report at the total.
            if (done < m_payload)
                report(done);
            Thread::yieldPoint();
        }
        // The source is closed even after an abort.
        source.Close();
    }

    void pad(std::int64_t length)
    {
        // macbinary::padded gives the length rounded up; the difference is written as zero bytes.
        const std::int64_t fill = macbinary::padded(length) - length;
        if (fill > 0) {
            put(std::string(std::size_t(fill), '\0'));
            done += fill;
        }
    }

    BinaryStream& m_zs;
    ZipEntry& m_entry;
    ZipProgressNotifier* m_monitor;
    const std::int64_t m_chunk;
    const bool m_deflated;
    const std::int64_t m_payload;
    // Nonzero only between the MacBinary header and the next read.
    std::int64_t m_reduction = 0;
    ZipBinaryStreamWriter m_writer;
    std::unique_ptr<ZStream> m_deflater;
};

} // namespace

std::int32_t ZipArchive::z_zip(SeqDataInputStream* dataIn, std::int64_t dataLen, SeqDataInputStream* rsrcIn,
                               std::int64_t rsrcLen, const std::optional<MemoryBlock>& mbHdr, std::string_view name,
                               std::optional<std::int64_t> date, ZipExtraFieldPtr extra)
{
    // ZipConfig::UsePlugin picks the deflating path; both paths end in z_writeEntry.
    if (ZipConfig::UsePlugin)
        return z_zipC(dataIn, dataLen, rsrcIn, rsrcLen, mbHdr, name, date, std::move(extra));
    return z_zipUC(dataIn, dataLen, rsrcIn, rsrcLen, mbHdr, name, date, std::move(extra));
}

std::int32_t ZipArchive::z_zipC(SeqDataInputStream* dataIn, std::int64_t dataLen, SeqDataInputStream* rsrcIn,
                                std::int64_t rsrcLen, const std::optional<MemoryBlock>& mbHdr, std::string_view name,
                                std::optional<std::int64_t> date, ZipExtraFieldPtr extra)
{
    return z_writeEntry(true, dataIn, dataLen, rsrcIn, rsrcLen, mbHdr, name, date, std::move(extra));
}

std::int32_t ZipArchive::z_zipUC(SeqDataInputStream* dataIn, std::int64_t dataLen, SeqDataInputStream* rsrcIn,
                                 std::int64_t rsrcLen, const std::optional<MemoryBlock>& mbHdr, std::string_view name,
                                 std::optional<std::int64_t> date, ZipExtraFieldPtr extra)
{
    return z_writeEntry(false, dataIn, dataLen, rsrcIn, rsrcLen, mbHdr, name, date, std::move(extra));
}

ZipEntryPtr ZipArchive::z_newEntry(bool deflated, std::int64_t payload, std::optional<std::int64_t> date, const ZipExtraFieldPtr& extra, std::string& encName,
                                   std::string& extraBytes, std::int32_t& failure)
{
    // Everything the records cannot describe is refused before anything is written.
    extraBytes = extra ? extra->AsData() : std::string();
    // Each refusal sets errmsg and failure and returns null before the archive or the extra field
    // is touched.
    if (payload > MaxOffset) {
        errmsg = "The item is too large for a zip archive (2 GB or more)";
        failure = zipResult::ReadWriteError;
        return nullptr;
    }
    if (std::int64_t(encName.size()) > MaxFieldLength) {
        errmsg = "The entry name is too long (more than 65535 bytes)";
        failure = zipResult::BadName;
        return nullptr;
    }
    if (std::int64_t(extraBytes.size()) > MaxFieldLength) {
        errmsg = "The extra field is too long (more than 65535 bytes)";
        failure = zipResult::ReadWriteError;
        return nullptr;
    }
    if (d->entryCount() >= MaxEntries) {
        errmsg = "The archive cannot hold more than 65535 entries";
        failure = zipResult::ReadWriteError;
        return nullptr;
    }
    // A closed archive throws instead, and only after the limit checks.
    if (!d->zipStream)
        throw RuntimeException("The archive is closed");

    // Without a date, the DOS time and date fields come from a default DosDateTime.
    const DosDateTime dos = date ? toDosRecordFields(*date) : DosDateTime{};
    if (extra)
        extra->Lock();

    // The bytes from VersionNeeded through Date in this record are later copied into the local
    // header, so the two headers agree on method, time and date.
    MemoryBlock record(central::Size, true);
    record.setUInt32Value(central::Signature, CentralHeaderSignature);
    record.setByteValue(central::VersionMadeBy, std::uint8_t(VersionNeeded));
    record.setByteValue(central::HostSystem, std::uint8_t(d->defaultOSMadeBy));
    record.setUInt16Value(central::VersionNeeded, VersionNeeded);
    record.setUInt16Value(central::Method, deflated ? MethodDeflated : MethodStored);
    record.setUInt16Value(central::Time, dos.time);
    record.setUInt16Value(central::Date, dos.date);
    // The CRC-32 and compressed size are filled in after the copy.
    record.setUInt32Value(central::UncompressedSize, std::uint32_t(payload));
    record.setUInt16Value(central::NameLength, std::uint16_t(encName.size()));
    record.setUInt16Value(central::ExtraLength, std::uint16_t(extraBytes.size()));
    record.setUInt32Value(central::ExternalAttributes, d->archiveEncoding == TextEncoding::utf8() ? 1 : 0);
    // The archive is marked dirty before any data is written.
    d->dirty = true;
    return std::make_shared<ZipEntry>(d, std::move(record), encName, extra, std::string());
}

bool ZipArchive::z_fitsInArchive(std::int64_t payload, bool deflated, std::size_t nameLength, std::size_t extraLength)
{
    // What the records cannot describe at all is z_newEntry's to refuse.
    if (payload > MaxOffset || std::int64_t(nameLength) > MaxFieldLength || std::int64_t(extraLength) > MaxFieldLength ||
        d->entryCount() >= MaxEntries)
        return true;
    // For a 5-byte name, no extra field and a 1000-byte stored payload, the entry adds local::Size
    // + 5 header bytes and 1000 data bytes, and the directory grows by central::Size + 5.
    const std::int64_t headerLength = std::int64_t(local::Size + nameLength + extraLength);
    // Deflated data are bounded by deflateBound, since compression can make data larger.
    const std::int64_t dataBound = deflated ? deflateBound(payload) : payload;
    const std::int64_t directoryAfter = z_directorySize() + std::int64_t(central::Size + nameLength + extraLength);
    if (startOfDirInArchive + headerLength + dataBound + directoryAfter <= MaxOffset)
        return true;
    errmsg = "The archive would grow beyond 2 GB, which the zip format used here cannot hold";
    return false;
}

bool ZipArchive::z_writeLocalHeader(const MemoryBlock& rec, const std::string& encName, const std::string& extraBytes,
                                    bool deflated, std::int64_t payload, std::uint64_t& crcField)
{
    BinaryStream& zs = *d->zipStream;
    // Clearing the error first makes hadError report only this entry's writes, here and in seal.
    zs.clearError();
    // The local header goes where the directory would start, overwriting any bytes already there.
    zs.setPosition(std::uint64_t(startOfDirInArchive));
    zs.writeUInt32(LocalHeaderSignature);
    // Ten bytes from VersionNeeded: the version needed, the flags, the method, the time and the
    // date.
    zs.write(rec.stringValue(central::VersionNeeded, 10));
    crcField = zs.position();
    zs.writeUInt32(0);
    // For deflated data the compressed size is unknown until seal patches it.
    zs.writeUInt32(deflated ? 0 : std::uint32_t(payload));
    zs.writeUInt32(std::uint32_t(payload));
    zs.writeUInt16(std::uint16_t(encName.size()));
    zs.writeUInt16(std::uint16_t(extraBytes.size()));
    zs.write(encName);
    if (!extraBytes.empty())
        zs.write(extraBytes);
    if (!zs.hadError())
        return true;
    errmsg = WriteErrorText;
    return false;
}

std::int32_t ZipArchive::z_writeEntry(bool deflate, SeqDataInputStream* dataIn, std::int64_t dataLen,
                                      SeqDataInputStream* rsrcIn, std::int64_t rsrcLen,
                                      const std::optional<MemoryBlock>& mbHdr, std::string_view name,
                                      std::optional<std::int64_t> date, ZipExtraFieldPtr extra)
{
    if (name.empty()) {
        errmsg = "Name must not be empty";
        return zipResult::BadName;
    }
    std::string encName = z_pathToEncName(name);
    // A null stream counts as an empty fork, so later code may read the lengths without checking
    // the pointers.
    if (!dataIn)
        dataLen = 0;
    // The resource fork is dropped without a MacBinary header, which is the only form that carries
    // it.
    if (!rsrcIn || !mbHdr)
        rsrcLen = 0;
    if (dataLen < 0 || rsrcLen < 0)
        throw RuntimeException("Negative fork length");

    std::int64_t payload = dataLen;
    if (mbHdr) {
        // The header must be exactly HeaderSize bytes and record the same fork lengths that are
        // copied.
        if (mbHdr->size() != macbinary::HeaderSize ||
            mbHdr->int32Value(macbinary::offset::DataLength) != dataLen ||
            mbHdr->int32Value(macbinary::offset::RsrcLength) != rsrcLen)
            throw RuntimeException("");
        payload = macbinary::streamLength(dataLen, rsrcLen);
    }
    // An empty payload is always stored, so it needs no deflater or trailer.
    const bool deflated = deflate && payload > 0;
    // The archive must still hold the entry's largest form and the directory behind it.
    if (!z_fitsInArchive(payload, deflated, encName.size(), extra ? extra->AsData().size() : 0))
        return zipResult::ReadWriteError;
    std::string extraBytes;
    std::int32_t failure = 0;
    // The size check runs first, so an entry that cannot fit never marks the archive dirty or
    // locks the extra field.
    auto entry = z_newEntry(deflated, payload, date, extra, encName, extraBytes, failure);
    if (!entry)
        return failure;
    MemoryBlock& rec = entry->z_Header();
    const std::int64_t headerLength = std::int64_t(local::Size + encName.size() + extraBytes.size());
    std::uint64_t crcField = 0;
    if (!z_writeLocalHeader(rec, encName, extraBytes, deflated, payload, crcField))
        return zipResult::ReadWriteError;
    // The payload starts right after the name and extra field, at startOfDirInArchive +
    // headerLength.
    const std::int64_t dataStart = std::int64_t(d->zipStream->position());

    std::uint32_t crc = 0;
    std::int64_t dataEnd = dataStart;
    // A zero payload keeps crc at 0 and dataEnd at dataStart.
    if (payload > 0) {
        PayloadCopy copy(*d->zipStream, *entry, ProgressMonitor(), d->copyChunkSize, deflated, payload);
        if (const std::int32_t failed = copy.run({dataIn, dataLen, rsrcIn, rsrcLen, mbHdr}, errmsg))
            return failed;
        // After an abort startOfDirInArchive is unchanged, so the partial bytes are overwritten
        // later.
        if (copy.abort) {
            errmsg = "Aborted";
            return zipResult::NothingAdded;
        }
        if (copy.done != payload) {
            errmsg = "Read error, the archived item may be corrupted";
            return zipResult::ReadWriteError;
        }
        if (const std::int32_t failed =
                copy.seal(startOfDirInArchive + headerLength, crcField, dataStart, crc, dataEnd, errmsg))
            return failed;
    }
    rec.setUInt32Value(central::Crc32, crc);
    // The offset is recorded before startOfDirInArchive moves past this entry's data.
    rec.setUInt32Value(central::LocalHeaderOffset, std::uint32_t(startOfDirInArchive));
    startOfDirInArchive = dataEnd;
    d->entries_1.push_back(entry);
    if (finalBytesListener)
        finalBytesListener(startOfDirInArchive, NothingHeld);
    // On success the result is the entry count including this entry; the error paths above return
    // zipResult codes.
    return d->entryCount();
}

} // namespace lv
