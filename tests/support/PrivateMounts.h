#pragma once
// Every test process that links this folder's code runs in a mount namespace of its own, entered
// as the process loads, before it starts a thread (a namespace entered later would hold only the
// thread that entered it). What its tests mount (tmpfs, loop disks, bindfs) is seen by it and by
// the processes it starts (the test users' jobs, the bindfs daemons), by no one else, and the
// kernel unmounts all of it once the last of them has ended: a test that ctest kills leaves no
// mount behind, and a second suite on the machine never sees this one's. Only root may have one;
// for anyone else the mounts are the machine's, as before.

#include <string>

namespace lv::test {

// "" when this process's mounts are its own; otherwise why not.
const std::string& privateMountsWhyNot();

} // namespace lv::test
