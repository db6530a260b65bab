// Starts that the installer must survive or refuse before its screen: closed
// standard streams, output that is not a terminal, a normal user, a second
// installer, a run killed with its level lowered, and a damaged or unknown
// terminal description. And, after every end once the screen was up, the
// one line that says where the log is.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace fs = std::filesystem;

namespace screen {
namespace {

const char* kLogPlace = "The log of this run is in /var/log/brivane-tools-install.log.";
const std::string kRecord = "/run/brivane-tools-setup.levels";

std::string without_blanks(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
    return text;
}

// The terminal shows `text`, wrapped at its width anywhere (blanks and line
// ends aside).
::testing::AssertionResult shows(const Terminal& t, const std::string& text) {
    if (without_blanks(t.screen_text()).find(without_blanks(text)) != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" is not shown\n" << t.dump();
}

// Nothing of the package ran, and the level is as it was.
void expect_nothing_run(const Sandbox& sb) {
    EXPECT_TRUE(sb.calls(Sandbox::kPm).empty());
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    EXPECT_TRUE(sb.calls(Sandbox::kDetectX).empty());
    EXPECT_EQ(sb.printk(), "7 4 1 7");
}

class HostileStart : public SandboxTest {
protected:
    // The installer started by the shell with its streams redirected so.
    Command redirected(const std::string& redirections) const {
        return sb.command({"/bin/sh", "-c", "exec " + sb.setup_path() + " " + redirections},
                          sb.dir());
    }
};

// A closed standard stream is /dev/null to the program, so its own pipes
// and files never take the stream's number; the keys still come from the
// terminal.
TEST_F(HostileStart, ClosedStandardStreamsStillLeaveARunThatTakesKeys) {
    for (const char* closed : {"<&-", "2>&-", "<&- 2>&-"}) {
        SCOPED_TRACE(closed);
        Terminal t(redirected(closed));
        ASSERT_TRUE(go_on(t));
        ASSERT_TRUE(finish(t));
        EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    }
    EXPECT_EQ(sb.calls(Sandbox::kInstall).size(), 3u);
}

TEST_F(HostileStart, OutputThatIsNotATerminalIsRefusedBeforeAnythingRuns) {
    const std::string out = sb.dir() + "/screen.out";
    for (const std::string& redirection : {"> " + out, std::string(">&-")}) {
        SCOPED_TRACE(redirection);
        fs::remove(sb.log_path());
        Terminal t(sb.command({"/bin/sh", "-c", sb.setup_path() + " " + redirection}, sb.dir()));
        EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
        EXPECT_TRUE(shows(t, "its standard output is not one (it goes to a file or a "
                                    "pipe, or is closed), so nobody would see them."));
        EXPECT_FALSE(t.contains(kWelcomeText));
        EXPECT_FALSE(t.contains(kLogPlace));
        if (redirection != ">&-") {
            EXPECT_EQ(read_file(out), "");
        }
        expect_nothing_run(sb);
        auto records = sb.log_records();
        ASSERT_EQ(records.size(), 3u) << sb.log();
        EXPECT_NE(records[0].find("Installer started."), std::string::npos);
        EXPECT_EQ(records[1].rfind("Error: The installer shows its screens on a terminal", 0), 0u);
        EXPECT_EQ(records[2], "Exiting with code 1\n");
    }
}

TEST_F(HostileStart, ANormalUserIsRefusedBeforeTheScreen) {
    Terminal t(sb.command({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           sb.setup_path()},
                          sb.dir()));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(2)));
    EXPECT_TRUE(t.contains("Brivane Tools Installer can be run only as root")) << t.dump();
    EXPECT_FALSE(t.contains(kWelcomeText));
    EXPECT_FALSE(t.contains(kLogPlace));
    expect_nothing_run(sb);
}

// The second installer refuses at once, through a lock of its own, and
// leaves the level the first one set; the first one then ends as usual.
TEST_F(HostileStart, ASecondInstallerIsRefusedAndTheLevelIsUntouched) {
    Terminal first(sb.installer());
    ASSERT_TRUE(first.wait_focus("Next >", {"Next >", "Cancel"}));
    ASSERT_EQ(sb.printk(), "3 4 1 7");
    // In the first one's mount namespace, which holds the sandbox's /run.
    Command second_command{{"/usr/bin/nsenter", "--mount", "--target", std::to_string(first.pid()),
                            sb.setup_path()},
                           default_env(),
                           sb.dir()};
    Terminal second(second_command);
    EXPECT_TRUE(second.exits_with(ExitStatus::code(1)));
    EXPECT_TRUE(shows(second, "Another Brivane Tools installer is running on this "
                                     "machine, so this one stopped before changing anything."));
    EXPECT_FALSE(second.contains(kWelcomeText));
    EXPECT_EQ(sb.printk(), "3 4 1 7");
    EXPECT_NE(sb.log().find("Another installer holds the lock /run/brivane-tools-setup.lock."),
              std::string::npos)
        << sb.log();

    ASSERT_TRUE(go_on(first));
    ASSERT_TRUE(finish(first));
    EXPECT_TRUE(first.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    EXPECT_EQ(sb.calls(Sandbox::kInstall).size(), 1u);
}

// Killed with the level lowered, a run cannot restore it; the record it
// kept lets the next run give the administrator's level back, instead of
// saving the lowered one as its own.
TEST_F(HostileStart, ARecordLeftByAKilledRunRestoresTheLevel) {
    sb.set_printk("6 4 1 7");
    {
        Terminal killed(sb.installer());
        ASSERT_TRUE(killed.wait_focus("Next >", {"Next >", "Cancel"}));
        ASSERT_EQ(sb.printk(), "3 4 1 7");
        EXPECT_EQ(read_file(sb.dir() + kRecord), std::to_string(killed.pid()) + " 6 4 1 7\n");
        killed.send_signal(SIGKILL);
        EXPECT_EQ(killed.wait_exit(), ExitStatus::signal(SIGKILL));
    }
    ASSERT_EQ(sb.printk(), "3 4 1 7");

    Terminal next(sb.installer());
    ASSERT_TRUE(next.wait_focus("Next >", {"Next >", "Cancel"}));
    EXPECT_EQ(sb.printk(), "3 4 1 7");
    EXPECT_NE(sb.log().find("Console levels 6 4 1 7 restored, as kept by an earlier run"),
              std::string::npos)
        << sb.log();
    ASSERT_TRUE(go_on(next));
    ASSERT_TRUE(finish(next));
    EXPECT_TRUE(next.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.printk(), "6 4 1 7");
    EXPECT_FALSE(fs::exists(sb.dir() + kRecord));
}

// The xterm entry of this machine, with `damage` done to a copy, given
// through TERMINFO.
std::string damaged_xterm(const Sandbox& sb, void (*damage)(std::vector<char>&)) {
    std::string source;
    for (const char* dir : {"/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo"})
        if (fs::exists(std::string(dir) + "/x/xterm")) source = std::string(dir) + "/x/xterm";
    if (source.empty()) return "";
    std::string text = read_file(source);
    std::vector<char> bytes(text.begin(), text.end());
    damage(bytes);
    const std::string dir = sb.dir() + "/terminfo";
    fs::create_directories(dir + "/x");
    std::ofstream(dir + "/x/xterm", std::ios::binary).write(bytes.data(), bytes.size());
    return dir;
}

int value16(const std::vector<char>& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

TEST_F(HostileStart, ADamagedTerminalDescriptionIsRefusedWithALogRecord) {
    struct Case {
        const char* what;
        void (*damage)(std::vector<char>&);
        const char* logged;
    };
    const Case cases[] = {
        {"string offsets past the string table",
         [](std::vector<char>& b) {
             std::size_t names = value16(b, 2), booleans = value16(b, 4);
             std::size_t numbers = value16(b, 6), strings = value16(b, 8);
             std::size_t offsets = 12 + names + booleans + (names + booleans) % 2 +
                                   (value16(b, 0) == 0432 ? 2 : 4) * numbers;
             for (std::size_t i = 0; i < strings; ++i) {
                 b[offsets + 2 * i] = static_cast<char>(0xfd);
                 b[offsets + 2 * i + 1] = static_cast<char>(0x7f);
             }
         },
         "a string offset lies outside the string table"},
        {"cut short", [](std::vector<char>& b) { b.resize(b.size() / 3); },
         "its sections run past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(sb.log_path());
        std::string dir = damaged_xterm(sb, c.damage);
        if (dir.empty()) GTEST_SKIP() << "no xterm entry on this machine";
        Terminal t(sb.installer({"TERMINFO=" + dir, "TERM=xterm"}));
        EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
        EXPECT_TRUE(shows(t, "The description of the terminal type \"xterm\" in " + dir +
                                    "/x/xterm is damaged"));
        EXPECT_FALSE(t.contains(kWelcomeText));
        expect_nothing_run(sb);
        auto records = sb.log_records();
        ASSERT_EQ(records.size(), 4u) << sb.log();
        EXPECT_EQ(records[1], "The terminal description " + dir +
                                  "/x/xterm of the terminal type \"xterm\" is damaged: " +
                                  c.logged + ".\n");
        EXPECT_EQ(records[2].rfind("Error: The description of the terminal type \"xterm\"", 0), 0u);
        EXPECT_EQ(records[3], "Exiting with code 1\n");
    }
}

// The screen library is pointed at the directory the check found the
// description in, for the start of the screen only: the commands the run
// starts see TERMINFO as the installer got it, set or not.
TEST_F(HostileStart, TheCommandsSeeTerminfoAsTheInstallerGotIt) {
    const std::string dir = damaged_xterm(sb, [](std::vector<char>&) {});
    if (dir.empty()) GTEST_SKIP() << "no xterm entry on this machine";
    sb.fixture_script(Sandbox::kInstall,
                      "printf '%s\\n' \"${TERMINFO-unset}\" >> \"$calls.terminfo\"\nexit 0\n");
    for (const std::vector<std::string>& env :
         {std::vector<std::string>{"TERMINFO"}, std::vector<std::string>{"TERMINFO=" + dir}}) {
        Terminal t(sb.installer(env));
        ASSERT_TRUE(go_on(t));
        ASSERT_TRUE(finish(t));
        EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    }
    EXPECT_EQ(split_lines(read_file(sb.dir() + "/calls/install.terminfo")),
              (std::vector<std::string>{"unset", dir}));
}

// A FIFO in the entry's place would hold the terminal library up for good.
TEST_F(HostileStart, AFifoForTheTerminalDescriptionIsRefusedWithoutWaiting) {
    const std::string dir = sb.dir() + "/terminfo";
    fs::create_directories(dir + "/b");
    ASSERT_EQ(::mkfifo((dir + "/b/brivane-term").c_str(), 0644), 0);
    Terminal t(sb.installer({"TERMINFO=" + dir, "TERM=brivane-term"}));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
    EXPECT_NE(sb.log().find("/b/brivane-term of the terminal type \"brivane-term\" is damaged: "
                            "not a regular file."),
              std::string::npos)
        << sb.log();
    expect_nothing_run(sb);
}

TEST_F(HostileStart, AnUnknownOrUnsetTerminalTypeIsRefusedInTheInstallersWords) {
    struct Case {
        std::vector<std::string> env;
        std::string said;
        std::string logged;
    };
    const Case cases[] = {
        {{"TERM=brivane-no-such-terminal"},
         "The terminal type \"brivane-no-such-terminal\" (TERM) is not known on this system",
         "No terminal description of the terminal type \"brivane-no-such-terminal\" was found.\n"},
        {{"TERM"}, "The terminal type is not set (TERM is empty)",
         "The terminal type is not set (TERM is empty).\n"},
        {{"TERM="}, "The terminal type is not set (TERM is empty)",
         "The terminal type is not set (TERM is empty).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env[0]);
        fs::remove(sb.log_path());
        Terminal t(sb.installer(c.env));
        EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
        EXPECT_TRUE(shows(t, c.said));
        EXPECT_FALSE(t.contains("Unknown terminal")) << t.dump();
        EXPECT_FALSE(t.contains("TERM environment variable needs set")) << t.dump();
        auto records = sb.log_records();
        ASSERT_EQ(records.size(), 4u) << sb.log();
        EXPECT_EQ(records[1], c.logged);
        EXPECT_EQ(records.back(), "Exiting with code 1\n");
        expect_nothing_run(sb);
    }
}

// Once the screen is gone, one line tells where the log of the run is: after
// a completed run, a cancel and a fatal error alike.
TEST_F(HostileStart, EveryEndAfterTheScreenTellsWhereTheLogIs) {
    for (RunEnd end : {RunEnd::Completed, RunEnd::Cancelled, RunEnd::Failed}) {
        SCOPED_TRACE(static_cast<int>(end));
        sb.fixture(Sandbox::kInstall, "", end == RunEnd::Failed ? 1 : 0);
        Terminal t(sb.installer());
        ASSERT_TRUE(walk_to_end(t, end));
        EXPECT_TRUE(t.contains(kLogPlace)) << t.dump();
        EXPECT_FALSE(t.contains(kWelcomeText)) << t.dump();
        // Said once.
        std::string screen = t.screen_text();
        EXPECT_EQ(screen.find(kLogPlace), screen.rfind(kLogPlace));
    }
}

TEST_F(HostileStart, TheLogsPlaceInGerman) {
    if (!has_german_catalogue(sb)) GTEST_SKIP() << "no German catalogue built";
    const std::string format = german(sb, "The log of this run is in %s.\n");
    ASSERT_NE(format, "The log of this run is in %s.\n");
    Terminal t(sb.installer({"LANGUAGE=de"}));
    ASSERT_TRUE(t.wait_for("Brivane Tools"));
    const std::string next = german(sb, "Next >"), cancel = german(sb, "Cancel");
    ASSERT_TRUE(t.wait_focus(next, {next, cancel}));
    t.type(key::F12);
    ASSERT_TRUE(wait_cursor_on(t, german(sb, " Exit ")));
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    std::string line = format1(format, "/var/log/brivane-tools-install.log");
    line.pop_back();
    EXPECT_TRUE(shows(t, line));
}

}  // namespace
}  // namespace screen
