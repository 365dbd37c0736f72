#pragma once
// The process's umask, read without changing it: umask(2) would change it for every thread for
// a moment.

#include <sys/types.h>

namespace lv {

// The umask as the kernel reports it for this process; the usual 022 where it does not tell.
mode_t processUmask();

} // namespace lv
