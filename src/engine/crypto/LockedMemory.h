#pragma once
// Botan keeps key material in a pool of locked memory that it makes on first use, behind a guard
// of its own. Every file here that holds keys includes this header, so that the pool is made
// while the program starts, on one thread, before any thread of ours exists: each later use is
// then ordered after it by the thread's start. ThreadSanitizer, which is not built into Botan,
// cannot see Botan's guard, and reported a pool first used by two of our threads at once.

#include <cstdint>

#include <botan/secmem.h>

namespace lv::crypto {

inline const bool lockedMemoryMadeAtStart = [] {
    const Botan::secure_vector<std::uint8_t> first(1);
    return !first.empty();
}();

} // namespace lv::crypto
