/*
 * Implements the cipher for the encrypted file's body in two formats, built on Botan. Format 1 is
 * one stream: a header (magic, cipher byte, salt, IV), CBC ciphertext with PKCS7 padding, then an
 * HMAC-SHA-512 tag over the header and ciphertext; the format-1 paths here only decrypt. Format 2
 * writes a short header and then fixed-size segments, each sealed and opened on its own with keys
 * that HKDF derives from one stretched master key. Impl holds all state behind BodyCipher: use()
 * fixes one direction and refuses calls after a finishing call, and fail() keeps the first error
 * and wipes the held bytes. Later calls see the failure and return nothing.
 */
#include "engine/crypto/Ciphers.h"

#include <algorithm>
#include <array>

#include <botan/auto_rng.h>
#include <botan/cipher_mode.h>
#include <botan/kdf.h>
#include <botan/mac.h>
#include <botan/mem_ops.h>
#include <botan/secmem.h>

#include "engine/crypto/KeyStretch.h"
#include "engine/crypto/LockedMemory.h"
#include "platform/Exceptions.h"

namespace lv {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'L', 'V', 'B', '1'};
constexpr std::array<std::uint8_t, 4> kMagic2 = {'L', 'V', 'B', '2'};
// The salt is random per body, so the same typed key gives different cipher and MAC keys each
// time.
constexpr std::size_t kSaltSize = 16;
// Format 2: the body's header (magic, cipher, salt, segment size), the Argon2id output that every
// segment's keys come from, and the label of the derivation.
constexpr std::size_t kHeader2Size = 4 + 1 + kSaltSize + 4;
// The length asked of stretchKey in format 2; HKDF later spreads these bytes into every segment's
// keys.
constexpr std::size_t kMasterKeySize = 64;
constexpr std::string_view kSegmentLabel = "Lockvane body segment";
// Segments smaller than this, or not whole blocks, are no body of ours.
constexpr std::size_t kMinSegmentSize = 4096;
// 64 MiB: the largest segment size a header may declare. Segment sizes are stored in four bytes,
// so this also keeps them well inside that field.
constexpr std::size_t kMaxSegmentSize = std::size_t(64) << 20;
// The HMAC key length, the same in both formats; it sits right after the cipher key in every
// derived key block.
constexpr std::size_t kMacKeySize = 64;
// The full HMAC-SHA-512 output length. Format 1 stores all of it, while segment tags are cut to
// SegmentTagSize.
constexpr std::size_t kTagSize = 64;

constexpr const char* kIncomplete = "The encrypted data is incomplete.";
constexpr const char* kNotAuthentic = "The key is wrong or the encrypted data is damaged.";
constexpr const char* kDamaged = "The encrypted data is damaged.";
constexpr const char* kForeign = "The encrypted data was not made by this cipher.";

// What one Algorithm selects: the Botan mode name, its key and block sizes, and an unpadded twin.
// Segments that are not last have no padding, so they need the twin.
struct Suite {
    const char* mode;
    std::size_t keySize;
    std::size_t blockSize;
    const char* unpadded;  // the same cipher in CBC without padding
};

// Writes the low `bytes` bytes of `value`, most significant first. For example, 4096 in 4 bytes
// gives 00 00 10 00.
void putBigEndian(std::uint8_t* out, std::uint64_t value, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        out[i] = std::uint8_t(value >> (8 * (bytes - 1 - i)));
}

// The inverse of putBigEndian: 00 00 10 00 read as 4 bytes gives 4096.
std::uint64_t getBigEndian(const std::uint8_t* in, std::size_t bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value = value << 8 | in[i];
    return value;
}

std::string toString(const std::uint8_t* bytes, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

} // namespace

// Per-object state shared by the streaming and segment calls. `held` carries bytes between calls,
// so a header or tag split across pieces is still read whole.
struct BodyCipher::Impl {
    Algorithm algorithm;
    Suite suite;
    Direction direction;
    Botan::secure_vector<std::uint8_t> key; // the typed key, until the cipher keys are derived
    std::unique_ptr<Botan::Cipher_Mode> cipher;
    std::unique_ptr<Botan::MessageAuthenticationCode> mac;
    // Plaintext short of a whole block (encrypting); ciphertext and tag held back (decrypting).
    Botan::secure_vector<std::uint8_t> held;
    bool started = false; // body header written or read
    // Format 2: the body's header, the key every segment's keys come from, the segment size.
    bool segmented = false;
    std::array<std::uint8_t, kHeader2Size> header2{};
    Botan::secure_vector<std::uint8_t> master;
    std::size_t segmentSize = 0;
    bool finished = false;
    bool failed = false;
    bool keyVerified = false;
    std::string error;

    // The typed key is copied into secure memory and kept only until a header starts the body.
    Impl(Algorithm a, std::string_view typedKey, Direction d)
        : algorithm(a), suite(suiteFor(a)), direction(d), key(typedKey.begin(), typedKey.end())
    {
    }

    static Suite suiteFor(Algorithm algorithm)
    {
        switch (algorithm) {
        // The key sizes are given in bytes. Blowfish uses its largest key (56) and a block of 8,
        // while AES-256 and Serpent use 32 and 16.
        case Algorithm::Blowfish: return {"Blowfish/CBC/PKCS7", 56, 8, "Blowfish/CBC/NoPadding"};
        case Algorithm::AES: return {"AES-256/CBC/PKCS7", 32, 16, "AES-256/CBC/NoPadding"};
        case Algorithm::Serpent: return {"Serpent/CBC/PKCS7", 32, 16, "Serpent/CBC/NoPadding"};
        }
        // This is reached only when the Algorithm value matches none of the cases above.
        throw RuntimeException("Unknown cipher");
    }

    // The format-1 header: magic 4 + cipher 1 + salt 16 + IV one block. That is 37 bytes for AES
    // or Serpent and 29 for Blowfish.
    std::size_t headerSize() const { return kMagic.size() + 1 + kSaltSize + suite.blockSize; }

    // An object made with FirstUse takes the direction of its first call. After that, any call in
    // the other direction, or any call after a finishing call, throws instead of mixing states.
    void use(bool toEncrypt)
    {
        const Direction wanted = toEncrypt ? Direction::Encrypt : Direction::Decrypt;
        if (direction == Direction::FirstUse)
            direction = wanted;
        if (direction != wanted)
            throw RuntimeException(toEncrypt ? "Encrypting with a decrypting cipher object"
                                             : "Decrypting with an encrypting cipher object");
        if (finished)
            throw RuntimeException("Cipher object used after its finishing call");
    }

    // The MAC's tag over everything so far equals `expected` (kTagSize bytes), compared in
    // constant time.
    bool tagMatches(const std::uint8_t* expected)
    {
        // final() also resets the MAC, so a tag can be checked only once per body.
        const auto tag = mac->final();
        return Botan::constant_time_compare(tag.data(), expected, kTagSize);
    }

    // Once the key has been confirmed elsewhere (setKeyVerified), a tag or padding failure can
    // only mean damage, so the message says that.
    const char* notAuthentic() const { return keyVerified ? kDamaged : kNotAuthentic; }

    // The first error is kept because later calls fail for the same cause. Wiping `held` stops
    // partly processed plaintext or ciphertext from staying in memory.
    void fail(const char* text)
    {
        failed = true;
        if (error.empty())
            error = text;
        Botan::zeroise(held);
        held.clear();
    }

    // Format 1: cipher and MAC keys from one derivation; the typed key is wiped afterwards.
    void startFormatOne(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> iv)
    {
        // One derivation gives cipher key and MAC key side by side; for AES that is 32 + 64 = 96
        // bytes.
        auto keys = crypto::stretchKey(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), salt,
                                       suite.keySize + kMacKeySize);
        Botan::zeroise(key);
        key.clear();
        // The cipher is created for decryption only, since every format-1 path here reads a body.
        cipher = Botan::Cipher_Mode::create_or_throw(suite.mode, Botan::DECRYPTION);
        cipher->set_key(keys.data(), suite.keySize);
        cipher->start(iv.data(), iv.size());
        mac = Botan::MessageAuthenticationCode::create_or_throw("HMAC(SHA-512)");
        mac->set_key(keys.data() + suite.keySize, kMacKeySize);
        started = true;
    }

    // Format 2: the keys of the segments come from one derivation; the typed key is wiped.
    void startSegments()
    {
        // The salt is read from header bytes 5 to 20, right after the magic and the cipher byte.
        master = crypto::stretchKey(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                                    std::span(header2.data() + kMagic2.size() + 1, kSaltSize), kMasterKeySize);
        Botan::zeroise(key);
        key.clear();
        // The segment size is the header's last four bytes, at offset 21.
        segmentSize = std::size_t(getBigEndian(header2.data() + kHeader2Size - 4, 4));
        segmented = true;
        started = true;
    }

    // Cipher key, MAC key and IV of one segment.
    Botan::secure_vector<std::uint8_t> segmentKeys(std::uint64_t index) const
    {
        // The HKDF label is the text label followed by the 8-byte big-endian index, so every
        // segment gets its own keys and IV.
        std::array<std::uint8_t, kSegmentLabel.size() + 8> label{};
        std::copy(kSegmentLabel.begin(), kSegmentLabel.end(), label.begin());
        putBigEndian(label.data() + kSegmentLabel.size(), index, 8);
        const auto hkdf = Botan::KDF::create_or_throw("HKDF(SHA-512)");
        // Returns cipher key, MAC key and IV in that order. For AES that is 32 + 64 + 16 = 112
        // bytes, and the header's salt is used as HKDF salt.
        return hkdf->derive_key(suite.keySize + kMacKeySize + suite.blockSize, master.data(), master.size(),
                                header2.data() + kMagic2.size() + 1, kSaltSize, label.data(), label.size());
    }

    // The tag of segment `index` over its stored ciphertext.
    Botan::secure_vector<std::uint8_t> segmentTag(const Botan::secure_vector<std::uint8_t>& keys, std::uint64_t index,
                                                  bool last, std::span<const std::uint8_t> outerHeader,
                                                  std::span<const std::uint8_t> ciphertext) const
    {
        // The tag covers the body header, the caller's outer header, the index and the last flag.
        // A segment moved to another place, marked last, or taken from another body therefore
        // fails to open.
        const auto hmac = Botan::MessageAuthenticationCode::create_or_throw("HMAC(SHA-512)");
        hmac->set_key(keys.data() + suite.keySize, kMacKeySize);
        hmac->update(header2.data(), header2.size());
        hmac->update(outerHeader.data(), outerHeader.size());
        std::array<std::uint8_t, 9> place{};
        putBigEndian(place.data(), index, 8);
        place[8] = last ? 1 : 0;
        hmac->update(place.data(), place.size());
        hmac->update(ciphertext.data(), ciphertext.size());
        auto tag = hmac->final();
        // Only the first SegmentTagSize bytes of the 64-byte HMAC are stored.
        tag.resize(BodyCipher::SegmentTagSize);
        return tag;
    }

    std::unique_ptr<Botan::Cipher_Mode> segmentCipher(const Botan::secure_vector<std::uint8_t>& keys, bool last,
                                                      Botan::Cipher_Dir dir) const
    {
        // Only the last segment is padded, so only it uses the PKCS7 mode. The others are whole
        // segments of whole blocks.
        auto mode = Botan::Cipher_Mode::create_or_throw(last ? suite.mode : suite.unpadded, dir);
        mode->set_key(keys.data(), suite.keySize);
        // The IV is the last blockSize bytes of the derived block, after cipher key and MAC key.
        mode->start(keys.data() + suite.keySize + kMacKeySize, suite.blockSize);
        return mode;
    }

    // False (and failed) when the held bytes begin with a header that is not ours.
    bool readHeader()
    {
        // This branch is format 2. Its header has no IV, so it is shorter than format 1's.
        if (std::equal(kMagic2.begin(), kMagic2.end(), held.begin())) {
            // 21 = magic 4 + cipher 1 + salt 16. With fewer than 25 bytes held, the size reads as
            // 0 and is refused below.
            const std::size_t size = held.size() >= kHeader2Size ? std::size_t(getBigEndian(held.data() + 21, 4)) : 0;
            // The header is refused when its cipher byte names another algorithm, or when its
            // segment size is out of range or not a multiple of the block size.
            if (held[kMagic2.size()] != std::uint8_t(algorithm) || size < kMinSegmentSize ||
                size > kMaxSegmentSize || size % suite.blockSize != 0) {
                fail(kForeign);
                return false;
            }
            std::copy(held.begin(), held.begin() + kHeader2Size, header2.begin());
            startSegments();
            held.clear();
            return true;
        }
        // Format 1 also requires the cipher byte to match, because a body made with another cipher
        // would give only garbage or a tag failure.
        if (!std::equal(kMagic.begin(), kMagic.end(), held.begin()) || held[kMagic.size()] != std::uint8_t(algorithm)) {
            fail(kForeign);
            return false;
        }
        std::span<const std::uint8_t> salt(held.data() + kMagic.size() + 1, kSaltSize);
        std::span<const std::uint8_t> iv(salt.data() + kSaltSize, suite.blockSize);
        startFormatOne(salt, iv);
        // The header goes into the MAC as well, so changing its salt, IV or cipher byte fails the
        // final tag.
        mac->update(held.data(), headerSize());
        held.erase(held.begin(), held.begin() + std::ptrdiff_t(headerSize()));
        return true;
    }

    // Authenticates and deciphers the first `count` held bytes (whole blocks of ciphertext) and
    // returns their plaintext.
    std::string decipherHeld(std::size_t count)
    {
        if (count == 0)
            return {};
        // The MAC must see these bytes before process() deciphers them in place; afterwards they
        // are plaintext.
        mac->update(held.data(), count);
        cipher->process(held.data(), count);
        std::string out = toString(held.data(), count);
        held.erase(held.begin(), held.begin() + std::ptrdiff_t(count));
        return out;
    }
};

BodyCipher::BodyCipher(Algorithm algorithm, std::string_view key, Direction direction)
    : m_impl(std::make_unique<Impl>(algorithm, key, direction))
{
}

BodyCipher::~BodyCipher() = default;

std::string BodyCipher::Decrypt(std::string_view piece)
{
    Impl& d = *m_impl;
    d.use(false);
    if (d.failed)
        return {};
    d.held.insert(d.held.end(), piece.begin(), piece.end());
    // Nothing is returned until a whole header has arrived. A foreign header fails the object
    // here.
    if (!d.started && (d.held.size() < d.headerSize() || !d.readHeader()))
        return {};
    if (d.segmented) {
        // Segments are opened one by one (openSegment), never streamed.
        d.fail(kForeign);
        return {};
    }
    // The last block and the tag stay until FinishDecrypt, whatever comes after this piece.
    const std::size_t keep = kTagSize + d.suite.blockSize;
    if (d.held.size() <= keep)
        return {};
    return d.decipherHeld((d.held.size() - keep) / d.suite.blockSize * d.suite.blockSize);
}

std::string BodyCipher::FinishDecrypt()
{
    Impl& d = *m_impl;
    d.use(false);
    d.finished = true;
    if (d.failed)
        return {};
    const std::size_t bs = d.suite.blockSize;
    // After the tag is taken off, what remains must be at least one block and a whole number of
    // blocks. Anything else means the body was cut short.
    if (!d.started || d.held.size() < kTagSize + bs || (d.held.size() - kTagSize) % bs != 0) {
        d.fail(kIncomplete);
        return {};
    }
    const std::size_t body = d.held.size() - kTagSize;
    d.mac->update(d.held.data(), body);
    // The tag is checked before the padded last block is deciphered, so no plaintext is returned
    // from a body that fails authentication.
    if (!d.tagMatches(d.held.data() + body)) {
        d.fail(d.notAuthentic());
        return {};
    }
    d.held.resize(body);
    try {
        // finish() deciphers the last block and strips its PKCS7 padding in place.
        d.cipher->finish(d.held);
    } catch (const Botan::Exception&) {
        // Authentic but badly padded: never written by an encrypting object.
        d.fail(d.notAuthentic());
        return {};
    }
    std::string out = toString(d.held.data(), d.held.size());
    Botan::zeroise(d.held);
    d.held.clear();
    return out;
}

std::size_t BodyCipher::blockSize() const noexcept { return m_impl->suite.blockSize; }

// Before a header has been read this gives the format-1 size, since `segmented` is still false.
std::size_t BodyCipher::headerSize() const noexcept
{
    return m_impl->segmented ? kHeader2Size : m_impl->headerSize();
}

// Writes a format-2 header with a fresh random salt, derives the master key, and returns the
// header for the caller to store before the segments. It can be called once, on an encrypting
// object.
std::string BodyCipher::beginSegments(std::size_t segmentSize)
{
    Impl& d = *m_impl;
    d.use(true);
    if (d.started)
        throw RuntimeException("The body has begun already");
    if (segmentSize < kMinSegmentSize || segmentSize > kMaxSegmentSize || segmentSize % d.suite.blockSize != 0)
        throw RuntimeException("Unsuitable segment size");
    std::copy(kMagic2.begin(), kMagic2.end(), d.header2.begin());
    d.header2[kMagic2.size()] = std::uint8_t(d.algorithm);
    Botan::AutoSeeded_RNG rng;
    rng.randomize(d.header2.data() + kMagic2.size() + 1, kSaltSize);
    putBigEndian(d.header2.data() + kHeader2Size - 4, segmentSize, 4);
    d.startSegments();
    return toString(d.header2.data(), d.header2.size());
}

bool BodyCipher::segmented() const noexcept { return m_impl->segmented; }

std::size_t BodyCipher::segmentSize() const noexcept { return m_impl->segmentSize; }

// The largest stored segment: a full last segment gains one whole pad block, plus its tag.
std::size_t BodyCipher::segmentCapacity() const noexcept
{
    return m_impl->segmentSize + m_impl->suite.blockSize + SegmentTagSize;
}

// Only the last segment grows. For AES, 100 plaintext bytes become (6 + 1) * 16 = 112, and 96 also
// become 112 because a full pad block is added; other segments keep their size. The tag is added
// in every case.
std::size_t BodyCipher::storedSegmentSize(std::size_t plainBytes, bool last) const noexcept
{
    const std::size_t bs = m_impl->suite.blockSize;
    return (last ? (plainBytes / bs + 1) * bs : plainBytes) + SegmentTagSize;
}

void BodyCipher::sealSegment(std::uint64_t index, bool last, std::span<const std::uint8_t> outerHeader,
                             ByteBuffer& segment) const
{
    const Impl& d = *m_impl;
    // Every segment except the last must hold exactly segmentSize bytes. The last may be shorter,
    // even empty, but never longer.
    if (!d.segmented || (!last && segment.size() != d.segmentSize) || segment.size() > d.segmentSize)
        throw RuntimeException("Not a segment of this body");
    const auto keys = d.segmentKeys(index);
    const auto cipher = d.segmentCipher(keys, last, Botan::ENCRYPTION);
    const std::size_t plain = segment.size();
    const std::size_t stored = storedSegmentSize(plain, last) - SegmentTagSize;
    // The buffer is grown first so that the pad block and the tag have room at its end.
    segment.resize(stored + SegmentTagSize);
    if (last) {
        // Padding: the whole blocks first, then the rest with its pad.
        const std::size_t whole = plain / d.suite.blockSize * d.suite.blockSize;
        cipher->process(segment.data(), whole);
        Botan::secure_vector<std::uint8_t> rest(segment.begin() + std::ptrdiff_t(whole),
                                                segment.begin() + std::ptrdiff_t(plain));
        cipher->finish(rest);
        std::copy(rest.begin(), rest.end(), segment.begin() + std::ptrdiff_t(whole));
    } else {
        cipher->process(segment.data(), plain);
    }
    // The tag covers the stored ciphertext, not the plaintext.
    const auto tag = d.segmentTag(keys, index, last, outerHeader, std::span(segment.data(), stored));
    std::copy(tag.begin(), tag.end(), segment.begin() + std::ptrdiff_t(stored));
}

bool BodyCipher::openSegment(std::uint64_t index, bool last, std::span<const std::uint8_t> outerHeader,
                             ByteBuffer& segment) const
{
    const Impl& d = *m_impl;
    const std::size_t bs = d.suite.blockSize;
    const auto refuse = [&] {
        // A refused segment is scrubbed and emptied, so the caller never gets bytes that were not
        // authenticated.
        Botan::secure_scrub_memory(segment.data(), segment.size());
        segment.clear();
        return false;
    };
    if (!d.segmented || segment.size() < SegmentTagSize)
        return refuse();
    const std::size_t stored = segment.size() - SegmentTagSize;
    // Size checks mirror sealSegment. A last segment is 1 to segmentSize/block + 1 whole blocks,
    // and any other must be exactly segmentSize bytes.
    if (last ? (stored < bs || stored > d.segmentSize + bs || stored % bs != 0) : stored != d.segmentSize)
        return refuse();
    const auto keys = d.segmentKeys(index);
    const auto tag = d.segmentTag(keys, index, last, outerHeader, std::span(segment.data(), stored));
    // Nothing is deciphered until the tag matches, compared in constant time.
    if (!Botan::constant_time_compare(tag.data(), segment.data() + stored, SegmentTagSize))
        return refuse();
    const auto cipher = d.segmentCipher(keys, last, Botan::DECRYPTION);
    if (!last) {
        cipher->process(segment.data(), stored);
        segment.resize(stored);
        return true;
    }
    // The last block carries the padding.
    cipher->process(segment.data(), stored - bs);
    Botan::secure_vector<std::uint8_t> end(segment.begin() + std::ptrdiff_t(stored - bs),
                                           segment.begin() + std::ptrdiff_t(stored));
    try {
        cipher->finish(end);
    } catch (const Botan::Exception&) {
        return refuse();  // authentic but badly padded: never written by us
    }
    std::copy(end.begin(), end.end(), segment.begin() + std::ptrdiff_t(stored - bs));
    // The size becomes the deciphered blocks plus what the padding left of the final block, which
    // is 0 to blockSize - 1 bytes.
    segment.resize(stored - bs + end.size());
    return true;
}

// Reads a header the caller has already split off, in either format chosen by its magic. Only the
// header's own length is used. It returns false when the header is short or foreign.
bool BodyCipher::beginDecrypting(std::span<const std::uint8_t> header)
{
    Impl& d = *m_impl;
    d.use(false);
    if (d.started)
        throw RuntimeException("The body has begun already");
    const bool second = header.size() >= kMagic2.size() && std::equal(kMagic2.begin(), kMagic2.end(), header.begin());
    if (header.size() < (second ? kHeader2Size : d.headerSize())) {
        d.fail(kIncomplete);
        return false;
    }
    d.held.assign(header.begin(), header.begin() + std::ptrdiff_t(second ? kHeader2Size : d.headerSize()));
    const bool ours = d.readHeader();
    d.held.clear();
    return ours;
}

// Works in place with no MAC update. authenticate must therefore be given the same bytes first,
// while they are still ciphertext.
void BodyCipher::decipherBlocks(std::span<std::uint8_t> blocks)
{
    m_impl->cipher->process(blocks.data(), blocks.size());
}

void BodyCipher::authenticate(std::span<const std::uint8_t> ciphertext)
{
    m_impl->mac->update(ciphertext.data(), ciphertext.size());
}

// The tail must be exactly the last block and the tag. It is passed to FinishDecrypt, which does
// the tag check, deciphering and unpadding.
std::optional<std::string> BodyCipher::finishDecrypting(std::span<const std::uint8_t> tail)
{
    Impl& d = *m_impl;
    d.use(false);
    if (d.failed || !d.started || tail.size() != d.suite.blockSize + kTagSize) {
        d.finished = true;
        d.fail(kIncomplete);
        return std::nullopt;
    }
    d.held.assign(tail.begin(), tail.end());
    std::string last = FinishDecrypt();
    if (d.failed)
        return std::nullopt;
    return last;
}

// Deciphers and unpads the last block without the MAC and without finishing the object. The tail
// is copied, so checkTag can still be given the same ciphertext afterwards.
std::optional<std::string> BodyCipher::decipherLastBlock(std::span<const std::uint8_t> tail, std::string& error)
{
    Impl& d = *m_impl;
    const std::size_t bs = d.suite.blockSize;
    if (!d.started || d.direction != Direction::Decrypt || tail.size() != bs + kTagSize) {
        error = kIncomplete;
        return std::nullopt;
    }
    Botan::secure_vector<std::uint8_t> last(tail.begin(), tail.begin() + std::ptrdiff_t(bs));
    try {
        d.cipher->finish(last);
    } catch (const Botan::Exception&) {
        error = d.notAuthentic();
        return std::nullopt;
    }
    return toString(last.data(), last.size());
}

// Completes the MAC with the last block's ciphertext and compares the tag that follows it. It ends
// the object either way.
bool BodyCipher::checkTag(std::span<const std::uint8_t> tail)
{
    Impl& d = *m_impl;
    d.use(false);
    d.finished = true;
    const std::size_t bs = d.suite.blockSize;
    if (d.failed || !d.started || tail.size() != bs + kTagSize) {
        d.fail(kIncomplete);
        return false;
    }
    d.mac->update(tail.data(), bs);
    if (!d.tagMatches(tail.data() + bs)) {
        d.fail(d.notAuthentic());
        return false;
    }
    return true;
}

bool BodyCipher::failed() const noexcept { return m_impl->failed; }

void BodyCipher::setKeyVerified() noexcept { m_impl->keyVerified = true; }

const char* BodyCipher::notAuthenticText() const noexcept { return m_impl->notAuthentic(); }

std::string BodyCipher::errorText() const { return m_impl->error; }

BlowfishCBC::BlowfishCBC(std::string_view key) : BodyCipher(Algorithm::Blowfish, key, Direction::FirstUse) {}

BlowfishCBC::BlowfishCBC(std::string_view key, bool decrypting)
    : BodyCipher(Algorithm::Blowfish, key, decrypting ? Direction::Decrypt : Direction::Encrypt)
{
}

AES_CBC::AES_CBC(std::string_view key) : BodyCipher(Algorithm::AES, key, Direction::FirstUse) {}

AES_CBC::AES_CBC(std::string_view key, bool decrypting)
    : BodyCipher(Algorithm::AES, key, decrypting ? Direction::Decrypt : Direction::Encrypt)
{
}

// keyType 0 encrypts and 1 decrypts. Mode 2 is the only mode accepted, since every suite here is
// CBC.
Serpent::Serpent(std::string_view key, int keyType, int mode)
    : BodyCipher(Algorithm::Serpent, key, keyType == 0 ? Direction::Encrypt : Direction::Decrypt)
{
    // The base has already been built by the time of this check, but the throw means no object is
    // handed back.
    if ((keyType != 0 && keyType != 1) || mode != 2)
        throw RuntimeException("Serpent supports keyType 0 (encrypt) or 1 (decrypt) with mode 2 (CBC)");
}

} // namespace lv
