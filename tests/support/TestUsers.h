#pragma once
// Two users of this machine besides whoever runs the tests, made for them: the person who runs
// Lockvane, and a colleague who owns the folders the person decrypts and encrypts into, and
// who may rename, exchange or remove anything in them; and a group both are in, for a folder
// they share. Made once (useradd, groupadd; root only), under a lock against tests that make
// them at the same moment, and kept for later runs.

#include <sys/types.h>

#include <string>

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
};

// "" once both users and their group are there; else why they are not.
std::string testUsers(TestUsers& users);

} // namespace lv::test
