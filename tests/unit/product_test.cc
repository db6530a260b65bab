// The product profile, the action names, the installed test and the
// program's own path.
#include "base/product.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "files/filetype.h"
#include "unit_support.h"

namespace {

// The profile globals go back as they were after each test; nothing is
// logged while a test holds the default log path.
class ProductTest : public ::testing::Test {
private:
    unit_support::ScopedGlobals globals_;
};

TEST_F(ProductTest, UnsetProfileGetsTheDefaults) {
    log_path = nullptr;
    product_codename = nullptr;
    set_product_info();
    const std::string path = log_path ? log_path : "(null)";
    const std::string codename = product_codename ? product_codename : "(null)";
    log_path = nullptr;  // never left pointing at the machine's log
    EXPECT_EQ(path, "/var/log/brivane-tools-install.log");
    EXPECT_EQ(codename, "voduza");
}

TEST_F(ProductTest, PresetLogPathIsKeptAndTheCodeNameFilled) {
    static const char preset[] = "/nonexistent/preset.log";
    log_path = preset;
    product_codename = nullptr;
    set_product_info();
    EXPECT_EQ(log_path, preset);
    ASSERT_NE(product_codename, nullptr);
    EXPECT_STREQ(product_codename, "voduza");
}

TEST_F(ProductTest, PresetProfileIsLeftUnchanged) {
    static const char preset_path[] = "/nonexistent/preset.log";
    static const char preset_codename[] = "other";
    log_path = preset_path;
    product_codename = preset_codename;
    set_product_info();
    EXPECT_EQ(log_path, preset_path);
    EXPECT_EQ(product_codename, preset_codename);
    EXPECT_STREQ(product_codename, "other");
}

TEST(ProductActionTest, ActionNamesByCode) {
    struct Case {
        unsigned int code;
        const char* name;
    };
    const Case cases[] = {
        {0, "unknown"},      {1, "installing"}, {2, "upgrading"},
        {3, "removing"},     {4, "removing"},   {5, "downloading"},
        {6, "unknown"},      {static_cast<unsigned int>(-1), "unknown"},
        {static_cast<unsigned int>(-3), "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_NE(get_action_name(c.code), nullptr);
        EXPECT_STREQ(get_action_name(c.code), c.name);
    }
}

// get_installed() as a child process sees it in a mount namespace of its
// own whose /usr/lib is an empty tmpfs, with `plant` run there first: what
// this machine has installed never shows, and nothing of it changes. -1
// when the namespace or the tmpfs cannot be had (the tests run as root),
// -2 when planting failed.
int installed_with(void (*plant)()) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/usr/lib", "tmpfs", 0, "mode=0755") != 0)
            _exit(100);
        errno = 0;
        plant();
        if (errno != 0) _exit(101);
        _exit(get_installed());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) return -1;
    switch (WEXITSTATUS(status)) {
    case 100: return -1;
    case 101: return -2;
    default: return WEXITSTATUS(status);
    }
}

TEST(ProductInstalledTest, InstalledIsTheRegularFileTestOfTheToolsScript) {
    struct Case {
        const char* what;
        void (*plant)();
        int installed;
    };
    const Case cases[] = {
        {"no directory", [] {}, 0},
        {"an empty directory", [] { mkdir("/usr/lib/brivane-tools", 0755); }, 0},
        {"the script",
         [] {
             mkdir("/usr/lib/brivane-tools", 0755);
             close(creat("/usr/lib/brivane-tools/install", 0755));
         },
         1},
        {"a directory in the script's place",
         [] {
             mkdir("/usr/lib/brivane-tools", 0755);
             mkdir("/usr/lib/brivane-tools/install", 0755);
         },
         0},
        {"a link to a regular file",
         [] {
             mkdir("/usr/lib/brivane-tools", 0755);
             close(creat("/usr/lib/brivane-tools/real", 0755));
             symlink("real", "/usr/lib/brivane-tools/install");
         },
         1},
        {"a dangling link",
         [] {
             mkdir("/usr/lib/brivane-tools", 0755);
             symlink("gone", "/usr/lib/brivane-tools/install");
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(installed_with(c.plant), c.installed);
    }
}

// Runs in a scratch directory holding real/bin/prog and alias -> real.
class ProgPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        ASSERT_NE(getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
        std::filesystem::create_directories(dir_.file("real/bin"));
        std::ofstream(dir_.file("real/bin/prog")) << "#!/bin/sh\n";
        std::filesystem::create_directory_symlink("real", dir_.file("alias"));
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        canonical_root_ = std::filesystem::canonical(dir_.path()).string();
    }
    void TearDown() override { ASSERT_EQ(chdir(saved_cwd_), 0); }

    unit_support::ScratchDir dir_;
    char saved_cwd_[PATH_MAX];
    std::string canonical_root_;
};

TEST_F(ProgPathTest, ExistingRelativePathBecomesCanonicalAndAbsolute) {
    const std::string expected = canonical_root_ + "/real/bin/prog";
    for (const char* relative :
         {"real/bin/prog", "./real/bin/prog", "alias/bin/prog", "alias/bin/../bin/prog",
          "real/./bin//prog", "alias/../alias/bin/prog"}) {
        SCOPED_TRACE(relative);
        char* resolved = getProgPath(relative);
        ASSERT_NE(resolved, nullptr);
        EXPECT_EQ(std::string(resolved), expected);
        std::free(resolved);
    }
}

TEST_F(ProgPathTest, UnresolvableNameIsCopiedUnchanged) {
    for (const char* name : {"no-such-program", "real/bin/missing", "real/bin/prog/below",
                             "dangling-nowhere/../x"}) {
        SCOPED_TRACE(name);
        char* copy = getProgPath(name);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, name) << "the result is a new string";
        EXPECT_STREQ(copy, name);
        std::free(copy);  // the caller owns it
    }
}

// Versions ordered as Debian orders them: each pair with the order of the
// first against the second; every pair is also checked the other way round.
struct VersionOrder {
    const char* a;
    const char* b;
    int order;  // -1 a older, 0 the same version, 1 a newer
};

TEST(VersionOrder, FollowsTheDebianOrdering) {
    const VersionOrder table[] = {
        // Revisions, the case of an older archive on a newer guest.
        {"1.0.0-1", "1.0.0-2", -1},
        {"1.0.0-10", "1.0.0-9", 1},
        {"1.0.0-1", "1.0.0-1", 0},
        // Runs of digits are numbers, leading zeros no part of them.
        {"1.10", "1.9", 1},
        {"1.010", "1.10", 0},
        {"1.0", "1.00", 0},
        {"2.4.1-7", "2.4.10-1", -1},
        // An absent revision or epoch is "0".
        {"1.0", "1.0-0", 0},
        {"1.0", "0:1.0", 0},
        {"1.0-1", "1.0", 1},
        // The epoch goes before everything else.
        {"1:0.1-1", "9.9-9", 1},
        {"2:1.0", "10:0.1", -1},
        // "~" comes before anything, even the end; letters before signs.
        {"1.0~rc1", "1.0", -1},
        {"1.0~rc1", "1.0~rc2", -1},
        {"1.0~~", "1.0~", -1},
        {"1.0~", "1.0", -1},
        {"1.0a", "1.0", 1},
        {"1.0a", "1.0+", -1},
        {"1.0+b1", "1.0", 1},
        {"1.0.1", "1.0+1", 1},
        {"1.0-1~bpo1", "1.0-1", -1},
        {"1.0-1+deb12u1", "1.0-1", 1},
        // Only the last "-" starts the revision.
        {"1.0-beta-2", "1.0-beta-10", -1},
        {"1.0-alpha-1", "1.0-beta-1", -1},
        // Letters compare by case, capitals first.
        {"1.0A", "1.0a", -1},
        // The first digits that differ decide between numbers of one length.
        {"1.2345", "1.2354", -1},
        {"", "0", 0},
        {"", "1", -1},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.a) + " against " + row.b);
        auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
        EXPECT_EQ(sign(compare_versions(row.a, row.b)), row.order);
        EXPECT_EQ(sign(compare_versions(row.b, row.a)), -row.order);
    }
}

}  // namespace
