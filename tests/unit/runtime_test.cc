// The PATH a run as root hands its commands.
#include <gtest/gtest.h>

#include <string>

#include "flow/runtime.h"

namespace {

struct PathCase {
    const char* inherited;  // null: unset
    const char* expected;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << (c.inherited ? c.inherited : "(unset)"); }

class RootCommandPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(RootCommandPath, PutsTheSystemDirectoriesFirstOnce) {
    EXPECT_EQ(root_command_path(GetParam().inherited), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RootCommandPath,
    ::testing::Values(
        // cron's
        PathCase{"/usr/bin:/bin", "/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin"},
        // a login shell's: nothing to add, the order kept
        PathCase{"/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                 "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
        // only the missing ones, in front
        PathCase{"/usr/bin:/usr/sbin", "/usr/local/sbin:/sbin:/usr/bin:/usr/sbin"},
        PathCase{"/opt/x/bin", "/usr/local/sbin:/usr/sbin:/sbin:/opt/x/bin"},
        // an entry is a whole one: /usr/sbin2 and /sbin/ are others
        PathCase{"/usr/sbin2:/sbin/", "/usr/local/sbin:/usr/sbin:/sbin:/usr/sbin2:/sbin/"},
        // empty entries stay as they were
        PathCase{"/usr/bin::/bin", "/usr/local/sbin:/usr/sbin:/sbin:/usr/bin::/bin"},
        PathCase{"", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
        PathCase{nullptr, "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}));

}  // namespace
