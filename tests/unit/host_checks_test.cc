// The probes that read the kernel's identification, with the
// identification stood in for.
#include "host/checks.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "base/seams.h"
#include "unit_support.h"

namespace {

// Drives the architecture and distribution probes with a made-up kernel identification. The
// fixture puts fake_uname into the seams, and the tests steer it through the two globals here,
// which must be set before a probe is called.
std::string machine;
bool identification_fails = false;

int fake_uname(struct utsname* id) {
    if (identification_fails) return -1;
    // Clearing the structure leaves the fields not filled below as empty strings.
    std::memset(id, 0, sizeof *id);
    std::snprintf(id->release, sizeof id->release, "6.1.0-test");
    std::snprintf(id->machine, sizeof id->machine, "%s", machine.c_str());
    return 0;
}

class IdentificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        // The flag is a global and outlives a test, so the failure that one test switches on is
        // taken back here.
        identification_fails = false;
        seams().identify_kernel = fake_uname;
    }
    unit_support::ScratchDir dir_;
    // This uses dir_, so it must stay declared after it: members are initialized in order of
    // declaration.
    unit_support::LogPathOverride log_{dir_.file("install.log")};
    ScopedSeams seams_;
};

TEST_F(IdentificationTest, MachineNameMustBeExactlyX86_64) {
    struct Case {
        const char* machine;
        int x86_64;
    };
    const Case cases[] = {
        {"x86_64", 1}, {"i686", 0}, {"x86_64_v2", 0}, {"x86", 0}, {"X86_64", 0}, {"", 0},
        {"aarch64", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        machine = c.machine;
        EXPECT_EQ(arch_x86_64(), c.x86_64);
        // This probe answers 0 for each machine in the table, x86_64 included.
        EXPECT_EQ(check_sup_arch(), 0);
    }
}

TEST_F(IdentificationTest, FailingIdentification) {
    identification_fails = true;
    EXPECT_EQ(arch_x86_64(), 0);
    EXPECT_EQ(check_sup_arch(), 0);
    EXPECT_EQ(check_debian_x64(), 1);
    EXPECT_EQ(check_kernel_sources(), 0);
    EXPECT_EQ(unit_support::read_file(log_.path()), "");
}

TEST_F(IdentificationTest, OtherMachinesAreNeverDebianX64) {
    // Whatever /etc holds on this machine: not x86_64 is 1.
    machine = "i686";
    EXPECT_EQ(check_debian_x64(), 1);
}

}  // namespace
