#pragma once
// Two users of this machine besides whoever runs the tests, made for them: the person who runs
// Lockvane, and a colleague who owns the folders the person decrypts and encrypts into, and
// who may rename, exchange or remove anything in them; and a group both are in, for a folder
// they share. Made once (useradd, groupadd; root only) and kept for later runs (the README says
// how to remove them).
//
// Every run of the tests on this machine shares these users, and with them what runs as them
// and the mounts their tests make: two suites at once (two build folders) would race each
// other's processes. So whoever gets the users holds one lock for the whole machine until the
// last copy of its TestUsers goes; a run that must wait says for whom, and fails, naming it, once
// it has waited LOCKVANE_TEST_USERS_WAIT seconds (900 unless set). Within one run, ctest runs the
// tests that take the users one at a time (their suites are named in tests/CMakeLists.txt), so
// that no entry's limit counts a wait for another entry; their limit leaves room for the wait.

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/FileDescriptor.h"

namespace lv::test {

struct TestUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct TestUsers {
    TestUser person;
    TestUser colleague;
    gid_t shared = 0;  // the group both are in
    // The machine's lock on the users, shared by every TestUsers of this process.
    std::shared_ptr<const FileDescriptor> lock;
};

// "" once the machine's lock is held and both users and their group are there; else why not.
// Waits while another run holds the lock, up to the limit above.
std::string testUsers(TestUsers& users);

} // namespace lv::test
