// How the program finds its package: started by absolute path, through a
// link, by a relative path; its catalogue; and a start without a terminal.
#include <libintl.h>
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace fs = std::filesystem;

namespace screen {
namespace {

class Startup : public SandboxTest {
protected:
    // Goes on from the welcome question and expects a completed run.
    void go_on_and_finish(Terminal& t) {
        ASSERT_TRUE(t.wait_for(kWelcomeText));
        ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
        t.type(key::F12);
        ASSERT_TRUE(finish(t));
        EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    }
};

TEST_F(Startup, ByAbsolutePathWorksInThePackageRoot) {
    Terminal t(sb.installer());
    ASSERT_NO_FATAL_FAILURE(go_on_and_finish(t));
    EXPECT_EQ(sb.call_dirs(Sandbox::kInstall), (std::vector<std::string>{sb.package_root()}));
    EXPECT_EQ(sb.call_dirs(Sandbox::kDetectX), (std::vector<std::string>{sb.package_root()}));
}

TEST_F(Startup, ThroughASymbolicLinkWorksInTheRealPackageRoot) {
    std::string link = sb.link_to_setup("elsewhere/bin/setup");
    Terminal t(sb.command({link}, sb.dir()));
    ASSERT_NO_FATAL_FAILURE(go_on_and_finish(t));
    EXPECT_EQ(sb.call_dirs(Sandbox::kInstall), (std::vector<std::string>{sb.package_root()}));
}

TEST_F(Startup, ByARelativePathWorksInThePackageRoot) {
    fs::create_directories(sb.dir() + "/work");
    Terminal t(sb.command({"../package/installer/setup"}, sb.dir() + "/work"));
    ASSERT_NO_FATAL_FAILURE(go_on_and_finish(t));
    EXPECT_EQ(sb.call_dirs(Sandbox::kInstall), (std::vector<std::string>{sb.package_root()}));
}

TEST_F(Startup, FromItsOwnDirectoryByPlainRelativePath) {
    Terminal t(sb.command({"./setup"}, sb.package_root() + "/installer"));
    ASSERT_NO_FATAL_FAILURE(go_on_and_finish(t));
    EXPECT_EQ(sb.call_dirs(Sandbox::kInstall), (std::vector<std::string>{sb.package_root()}));
}

// An administrator who put a link to the program into PATH starts it by its
// bare name from anywhere: the name does not resolve from the working
// directory, so the program finds itself through the kernel.
TEST_F(Startup, ByABareNameThroughALinkInPathWorksInThePackageRoot) {
    sb.link_to_setup("bin/brivane-setup");
    fs::create_directories(sb.dir() + "/home");
    // A file of the same name where the program is started must not be taken
    // for it.
    std::ofstream(sb.dir() + "/home/brivane-setup") << "not the installer\n";
    Terminal t(sb.command({"brivane-setup"}, sb.dir() + "/home",
                          {"PATH=" + sb.dir() + "/bin:/usr/sbin:/usr/bin:/sbin:/bin"}));
    ASSERT_NO_FATAL_FAILURE(go_on_and_finish(t));
    EXPECT_EQ(sb.call_dirs(Sandbox::kInstall), (std::vector<std::string>{sb.package_root()}));
    EXPECT_EQ(sb.call_dirs(Sandbox::kDetectX), (std::vector<std::string>{sb.package_root()}));
}

// Without a way to find its own file the program cannot know its package
// root, and every command it runs is relative to that root: it stops before
// running any of them.
TEST_F(Startup, WithoutItsPackageRootEndsWithStatusOneAndRunsNothing) {
    sb.link_to_setup("bin/brivane-setup");
    fs::create_directories(sb.dir() + "/home");
    // /proc hidden in the test's own mount namespace: the kernel's link to
    // the running program is gone, and the bare name resolves nowhere.
    Terminal t(sb.command({"/bin/sh", "-c", "mount -t tmpfs none /proc && exec brivane-setup"},
                          sb.dir() + "/home",
                          {"PATH=" + sb.dir() + "/bin:/usr/sbin:/usr/bin:/sbin:/bin"}));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
    EXPECT_TRUE(t.wait_for("cannot find the installation package"));
    // Plain text on the terminal, wrapped at its width.
    std::string said = t.screen_text();
    std::erase(said, '\n');
    EXPECT_NE(said.find("(started as \"brivane-setup\"), so it stopped before changing anything."),
              std::string::npos)
        << t.dump();
    EXPECT_FALSE(t.contains(kWelcomeText));
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    EXPECT_TRUE(sb.calls(Sandbox::kPm).empty());
    EXPECT_TRUE(sb.calls(Sandbox::kDetectX).empty());
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    auto records = sb.log_records();
    ASSERT_GE(records.size(), 2u) << sb.log();
    EXPECT_EQ(records[records.size() - 2].rfind("Error: The installer cannot find", 0), 0u)
        << sb.log();
    EXPECT_EQ(records.back(), "Exiting with code 1\n") << sb.log();
}

TEST_F(Startup, WelcomeInGerman) {
    if (!has_german_catalogue(sb)) GTEST_SKIP() << "no German catalogue built";
    std::string title = format1(german(sb, "%s Installer"), "Brivane Tools");
    std::string next = german(sb, "Next >");
    std::string cancel = german(sb, "Cancel");
    ASSERT_NE(next, "Next >") << "the German catalogue does not translate the button";
    Terminal t(sb.installer({"LANGUAGE=de"}));
    ASSERT_TRUE(t.wait_for("┤ " + title + " ├"));
    ASSERT_TRUE(t.wait_focus(next, {next, cancel}));
    EXPECT_FALSE(t.contains(kWelcomeText));
    EXPECT_FALSE(t.contains("│ Next > │"));
    EXPECT_EQ(t.row(23), german(sb, "  <Tab> to switch between elements  |  <Space> to select"));
}

TEST_F(Startup, CatalogueFoundThroughALinkAndARelativePath) {
    if (!has_german_catalogue(sb)) GTEST_SKIP() << "no German catalogue built";
    std::string next = german(sb, "Next >");
    std::string cancel = german(sb, "Cancel");
    ASSERT_NE(next, "Next >");
    std::string exit_label = german(sb, " Exit ");
    std::string link = sb.link_to_setup();
    fs::create_directories(sb.dir() + "/work");
    for (const auto& [program, cwd] :
         {std::pair{link, sb.dir()},
          std::pair{std::string("../package/installer/setup"), sb.dir() + "/work"}}) {
        SCOPED_TRACE(program);
        Terminal t(sb.command({program}, cwd, {"LANGUAGE=de"}));
        ASSERT_TRUE(t.wait_focus(next, {next, cancel}));
        EXPECT_FALSE(t.contains(kWelcomeText));
        t.type(key::F12);
        ASSERT_TRUE(t.wait_for("│ " + exit_label + " │"));
        t.type(key::Enter);
        EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    }
}

TEST_F(Startup, WithoutATerminalEndsWithStatusOneAndRunsNothing) {
    std::string out = sb.dir() + "/output";
    auto status = run_without_terminal(sb.installer(), out);
    EXPECT_EQ(status, ExitStatus::code(1));
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    EXPECT_TRUE(sb.calls(Sandbox::kDetectX).empty());
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    std::string said = read_file(out);
    EXPECT_FALSE(said.empty()) << "nothing tells the user why it stopped";
    // One message, on lines of its own.
    EXPECT_EQ(said.find("Failed to open terminal."), std::string::npos) << said;
    EXPECT_EQ(said.back(), '\n') << said;
    auto records = sb.log_records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), "Exiting with code 1\n") << sb.log();
}

}  // namespace
}  // namespace screen
