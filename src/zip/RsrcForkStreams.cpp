/*
 * Reads and writes an item's resource fork as a stream kept whole in memory. The reader loads the
 * entire fork on Open and serves Read and Skip from that copy. The writer stores an empty fork on
 * Open, collects every Write and Skip in its buffer, and stores the buffer in one go on Close. A
 * failure leaves a File Manager style code in m_errCode; after that, calls fail quietly, while a
 * call on a stream that is not open throws.
 */
#include <algorithm>
#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/ItemStat.h"
#include "platform/MacMetadataStore.h"
#include "zip/SeqStreams.h"

namespace lv {

namespace {

[[noreturn]] void notOpen() { throw RuntimeException("The fork is not open"); }

// The File Manager's I/O error code stands for any failure of the metadata store, its
// permission error for a fork the user may not read.
constexpr std::int32_t IoError = -36;
constexpr std::int32_t PermissionError = -54;

} // namespace

// --- RsrcForkReader ---

bool RsrcForkReader::Open()
{
    if (m_open)
        return true;
    ClearError();
    m_fork.clear();
    m_bytesRead = 0;
    // At any depth, as the folder walk lists items.
    if (m_f.isNull() || statItem(m_f.path()).kind == FolderItem::Kind::Missing)
        return false;
    int err = 0;
    // A fork that is absent but read without error leaves an empty buffer: Open succeeds and Eof
    // is true at once.
    m_fork = MacMetadataStore::readResourceFork(m_f.path(), err).value_or(std::string());
    if (err != 0) {
        // EACCES and EPERM become PermissionError; every other errno becomes IoError.
        m_errCode = err == EACCES || err == EPERM ? PermissionError : IoError;
        return false;
    }
    m_open = true;
    return true;
}

std::string RsrcForkReader::Read(std::int32_t count)
{
    if (m_errCode != 0)
        return {};
    if (!m_open)
        notOpen();
    const std::int64_t left = std::int64_t(m_fork.size()) - m_bytesRead;
    const std::int64_t n = std::min<std::int64_t>(count, left);
    // Covers a zero or negative count and a position already at the end; both return no bytes
    // without an error.
    if (n < 1)
        return {};
    std::string bytes = m_fork.substr(std::size_t(m_bytesRead), std::size_t(n));
    m_bytesRead += n;
    return bytes;
}

bool RsrcForkReader::Eof() const
{
    // A closed reader always reports the end, whatever its position.
    return !m_open || m_bytesRead >= std::int64_t(m_fork.size());
}

void RsrcForkReader::Close()
{
    // Only the flag changes; a later Open clears the buffer and position and reads the fork again.
    m_open = false;
}

void RsrcForkReader::GetErrorDescription(std::int32_t& code, std::string& message) const
{
    code = m_errCode;
    message = m_errCode ? "open or read error (" + std::to_string(m_errCode) + ")" : "";
}

bool RsrcForkReader::Skip(std::int32_t count)
{
    if (m_errCode != 0)
        return false;
    if (!m_open)
        notOpen();
    const std::int64_t length = std::int64_t(m_fork.size());
    // Skipping past the end clamps the position to the fork's length and returns false without
    // setting an error.
    if (m_bytesRead + count > length) {
        m_bytesRead = length;
        return false;
    }
    if (m_bytesRead + count < 0) {
        m_errCode = -40;  // position before the start of the fork
        return false;
    }
    m_bytesRead += count;
    return true;
}

// --- RsrcForkWriter ---

bool RsrcForkWriter::store(const std::string& bytes)
{
    // Writing by path gives no failure details; only the m_item route fills m_failure.
    if (!m_item)
        return MacMetadataStore::writeResourceFork(m_f.path(), bytes);
    MacMetadataStore::Failure failure;
    if (MacMetadataStore::writeResourceFork(*m_item, bytes, &failure))
        return true;
    m_failure = failure;
    return false;
}

bool RsrcForkWriter::Open()
{
    if (m_open)
        return true;
    ClearError();
    m_fork.clear();
    // With m_item set, the existence of m_f is not checked.
    if (!m_item && (m_f.isNull() || !m_f.exists()))
        return false;
    // The empty store replaces any earlier fork and shows the fork can be written before any bytes
    // are buffered.
    if (!store(std::string())) {
        m_errCode = IoError;
        return false;
    }
    m_open = true;
    return true;
}

bool RsrcForkWriter::Write(std::string_view data)
{
    if (m_errCode != 0)
        return false;
    if (!m_open)
        notOpen();
    // Nothing reaches the store until Close.
    m_fork.append(data);
    return true;
}

bool RsrcForkWriter::Close()
{
    // Closing twice just reports whether an error was recorded.
    if (!m_open)
        return m_errCode == 0;
    m_open = false;
    if (m_errCode != 0)
        return false;
    // An empty buffer is not stored again, because Open already left an empty fork.
    if (!m_fork.empty() && !store(m_fork)) {
        m_errCode = IoError;
        return false;
    }
    m_fork.clear();
    return true;
}

void RsrcForkWriter::GetErrorDescription(std::int32_t& code, std::string& message) const
{
    code = m_errCode;
    message = m_errCode ? "open or write error" : "";
}

bool RsrcForkWriter::Skip(std::int32_t count)
{
    if (m_errCode != 0)
        return false;
    if (!m_open)
        notOpen();
    // A forward skip pads with zero bytes; a zero or negative count is ignored and still returns
    // true.
    if (count > 0)
        m_fork.append(std::size_t(count), '\0');
    return true;
}

bool RsrcForkWriter::Flush()
{
    // Nothing is written here; the buffer goes out only on Close.
    if (!m_open)
        notOpen();
    return m_errCode == 0;
}

} // namespace lv
