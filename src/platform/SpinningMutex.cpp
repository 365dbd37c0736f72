#include "platform/SpinningMutex.h"

#include <cerrno>
#include <system_error>

namespace lv {

SpinningMutex::SpinningMutex()
{
    // glibc's adaptive mutex: it spins on a held lock before it waits in the kernel.
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

SpinningMutex::~SpinningMutex() { pthread_mutex_destroy(&m_mutex); }

void SpinningMutex::lock()
{
    if (const int err = pthread_mutex_lock(&m_mutex))
        throw std::system_error(err, std::generic_category(), "pthread_mutex_lock");
}

bool SpinningMutex::try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }

void SpinningMutex::unlock() { pthread_mutex_unlock(&m_mutex); }

} // namespace lv
