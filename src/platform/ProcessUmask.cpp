/*
 * Reads the octal Umask line of /proc/self/status, keeping only permission bits; 022 where that
 * line is absent.
 */
#include "platform/ProcessUmask.h"

#include <fstream>
#include <string>

namespace lv {

mode_t processUmask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Umask:"))
            return mode_t(std::stoul(line.substr(6), nullptr, 8) & 0777);
    return 022;
}

} // namespace lv
