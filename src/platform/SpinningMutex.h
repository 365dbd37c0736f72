#pragma once
// A mutex for short critical sections that many threads take often (a pool handing out work, a
// record every worker updates): a thread that finds it held spins a little, as long as such a
// section lasts, before it sleeps in the kernel, so that most hand-overs cost no system call.
// Meets the standard Lockable requirements (std::lock_guard, std::unique_lock;
// std::condition_variable_any to wait on it). Implementation: SpinningMutex.cpp.

#include <pthread.h>

namespace lv {

class SpinningMutex {
public:
    SpinningMutex();
    ~SpinningMutex();
    SpinningMutex(const SpinningMutex&) = delete;
    SpinningMutex& operator=(const SpinningMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    pthread_mutex_t m_mutex;
};

} // namespace lv
