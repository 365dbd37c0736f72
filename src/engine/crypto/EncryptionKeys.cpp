/*
 * Builds an encryptor and a key digest on a background thread, so the caller can poll for them
 * instead of waiting. The constructor copies the key and starts the thread. The thread makes the
 * cipher and its body header and publishes them under the shared State mutex, then hashes the key
 * and publishes the digest. The caller polls cipherReady or digestReady, then takes each result.
 * abandon, which the destructor also runs before joining, tells the thread to scrub what it would
 * have published.
 */
#include "engine/crypto/EncryptionKeys.h"

#include <botan/mem_ops.h>
#include <botan/secmem.h>

#include <mutex>

#include "engine/CipherSuite.h"
#include "engine/crypto/LockedMemory.h"
#include "engine/crypto/SHA_512.h"
#include "platform/Exceptions.h"

namespace lv {

// Shared through a shared_ptr by the object and its thread, so either may outlive the other; each
// field is touched only while mutex is held.
struct EncryptionKeys::State {
    std::mutex mutex;
    bool abandoned = false;
    bool cipherDone = false;
    std::unique_ptr<BodyCipher> cipher;
    std::string bodyHeader;
    bool digestDone = false;
    std::optional<std::string> digest;

    void wipe()
    {
        cipher.reset();
        if (digest)
            Botan::secure_scrub_memory(digest->data(), digest->size());
        digest.reset();
    }
};

EncryptionKeys::EncryptionKeys(std::string_view cipherName, std::string_view key) : m_state(std::make_shared<State>())
{
    // The thread owns a secure copy because the caller's string_view need not outlive the
    // constructor; the thread zeroises it on both of its ways out.
    auto copy = std::make_shared<Botan::secure_vector<char>>(key.begin(), key.end());
    m_thread = std::thread([state = m_state, copy, name = std::string(cipherName)] {
        const std::string_view typed(copy->data(), copy->size());
        std::unique_ptr<BodyCipher> cipher;
        std::string bodyHeader;
        try {
            cipher = CipherSuite::makeEncryptor(name, typed);
            if (cipher)
                bodyHeader = cipher->beginSegments();
        } catch (const std::exception&) {
            cipher.reset();
        }
        {
            std::lock_guard lock(state->mutex);
            state->cipherDone = true;
            // Once abandoned, nothing is published and the digest step is skipped; the local
            // cipher is destroyed as the lambda returns.
            if (state->abandoned) {
                Botan::zeroise(*copy);
                return;
            }
            state->cipher = std::move(cipher);
            state->bodyHeader = std::move(bodyHeader);
        }
        // Hashed outside the lock, since SHA_512::Final runs Argon2id: the polls and takeCipher
        // are not held up meanwhile.
        std::optional<std::string> digest;
        try {
            SHA_512 hash;
            hash.Update(typed);
            digest = hash.Final();
        } catch (const std::exception&) {
            digest.reset();
        }
        Botan::zeroise(*copy);
        std::lock_guard lock(state->mutex);
        state->digestDone = true;
        if (!state->abandoned)
            state->digest = std::move(digest);
        else if (digest)
            Botan::secure_scrub_memory(digest->data(), digest->size());
    });
}

EncryptionKeys::~EncryptionKeys()
{
    abandon();
    if (m_thread.joinable())
        m_thread.join();
}

void EncryptionKeys::abandon()
{
    std::lock_guard lock(m_state->mutex);
    m_state->abandoned = true;
    m_state->wipe();
}

bool EncryptionKeys::cipherReady() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cipherDone;
}

std::unique_ptr<BodyCipher> EncryptionKeys::takeCipher(std::string& bodyHeader)
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->cipherDone)
        throw RuntimeException("The cipher is not ready");
    bodyHeader = std::move(m_state->bodyHeader);
    // Moving out leaves a null cipher, so a later call, or one after abandon, returns null.
    return std::move(m_state->cipher);
}

bool EncryptionKeys::digestReady() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->digestDone;
}

std::optional<std::string> EncryptionKeys::takeDigest()
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->digestDone)
        throw RuntimeException("The digest is not ready");
    // nullopt when hashing threw or the object was abandoned before the digest was stored.
    return std::move(m_state->digest);
}

} // namespace lv
