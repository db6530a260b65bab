// The installer's command line: the modes, the options that go with
// --unattended, and the wait for a package manager's lock.
#include "flow/options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Call {
    std::vector<std::string> words;
    RunMode mode;
    bool remove;
    bool reboot;
    int lock_wait;
};
void PrintTo(const Call& c, std::ostream* os) {
    for (const auto& w : c.words) *os << w << ' ';
}

Options parsed(const std::vector<std::string>& words) {
    std::vector<std::string> copies = words;
    std::vector<char*> argv;
    for (auto& w : copies) argv.push_back(w.data());
    return parse_options(argv);
}

class SoundCall : public ::testing::TestWithParam<Call> {};

TEST_P(SoundCall, GivesItsModeAndOptions) {
    const Call& c = GetParam();
    Options o = parsed(c.words);
    EXPECT_EQ(o.wrong, "");
    EXPECT_EQ(o.mode, c.mode);
    EXPECT_EQ(o.remove, c.remove);
    EXPECT_EQ(o.reboot, c.reboot);
    EXPECT_EQ(o.lock_wait, c.lock_wait);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SoundCall,
    ::testing::Values(
        Call{{}, RunMode::Screens, false, false, 300},
        Call{{"anything", "-x", "--verbose"}, RunMode::Screens, false, false, 300},
        Call{{"--version"}, RunMode::Version, false, false, 300},
        Call{{"--help", "--help"}, RunMode::Help, false, false, 300},
        Call{{"--status", "more"}, RunMode::Status, false, false, 300},
        Call{{"--reboot", "--unattended", "--remove"}, RunMode::Unattended, true, true, 300},
        Call{{"--unattended", "--lock-wait=0"}, RunMode::Unattended, false, false, 0},
        Call{{"--unattended", "--lock-wait=86400"}, RunMode::Unattended, false, false, 86400},
        Call{{"--unattended", "--lock-wait=9", "--lock-wait=12"}, RunMode::Unattended, false,
             false, 12},
        Call{{"--unattended", "--lock-wait=000300"}, RunMode::Unattended, false, false, 300},
        Call{{"--unattended", "--lock-wait=0000"}, RunMode::Unattended, false, false, 0},
        Call{{"--unattended", "--lock-wait=0000000086400"}, RunMode::Unattended, false, false,
             86400},
        Call{{"--status", "--json"}, RunMode::Status, false, false, 300},
        Call{{"--json", "--status", "more"}, RunMode::Status, false, false, 300},
        Call{{"--", "--remvoe", "x"}, RunMode::Screens, false, false, 300}));

// The options an unattended run takes beside its action.
TEST(SoundCall, SetsTheFlagsOfItsOptions) {
    Options o = parsed({"--unattended", "--allow-downgrade", "--reinstall"});
    EXPECT_EQ(o.wrong, "");
    EXPECT_EQ(o.mode, RunMode::Unattended);
    EXPECT_TRUE(o.allow_downgrade);
    EXPECT_TRUE(o.reinstall);
    EXPECT_FALSE(o.json);
    Options plain = parsed({"--unattended"});
    EXPECT_FALSE(plain.allow_downgrade);
    EXPECT_FALSE(plain.reinstall);
    EXPECT_TRUE(parsed({"--status", "--json"}).json);
    EXPECT_FALSE(parsed({"--status"}).json);
}

// --dry-run goes with --unattended, --remove included, and nothing else.
TEST(DryRun, IsAnUnattendedRunsOption) {
    Options o = parsed({"--unattended", "--dry-run", "--remove"});
    EXPECT_EQ(o.wrong, "");
    EXPECT_EQ(o.mode, RunMode::Unattended);
    EXPECT_TRUE(o.dry_run);
    EXPECT_TRUE(o.remove);
    EXPECT_FALSE(parsed({"--unattended"}).dry_run);
    Options alone = parsed({"--dry-run"});
    EXPECT_EQ(alone.mode, RunMode::Screens);
    EXPECT_NE(alone.wrong.find("--dry-run"), std::string::npos) << alone.wrong;
}

TEST(WrongCall, IsTheScreensModeWithAReason) {
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"--remove"}, {"--dry-run"}, {"--help", "--version"}, {"--unattended", "--lock-wait=+5"},
             {"--unattended", "--lock-wait=100000"}, {"--unattended", "--lock-wait=0x10"},
             {"--unattended", "--lock-wait=086401"},
             // A typing mistake, a mode with a value, words after "--".
             {"--unattended", "--remvoe"}, {"--unattended", "-r"}, {"--unattended", "remove"},
             {"--unattended=yes"}, {"--unattended=yes", "--unattended"},
             {"--unattended", "--", "x"}, {"--unattended", "--"}, {"--unattended", "--", "--remove"},
             {"--unattended", "--lock-waiting=9"},
             // Options of one mode without it, or against each other.
             {"--json"}, {"--unattended", "--json"}, {"--allow-downgrade"}, {"--reinstall"},
             {"--status", "--reinstall"}, {"--unattended", "--remove", "--reinstall"}}) {
        Options o = parsed(words);
        std::string call;
        for (const auto& w : words) call += w + " ";
        EXPECT_NE(o.wrong, "") << call;
        EXPECT_EQ(o.mode, RunMode::Screens) << call;
    }
}

// The reason names the word that made the call wrong.
TEST(WrongCall, NamesTheWordItDoesNotKnow) {
    EXPECT_NE(parsed({"--unattended", "--remvoe"}).wrong.find("\"--remvoe\""), std::string::npos);
    EXPECT_NE(parsed({"--unattended", "--", "x"}).wrong.find("\"--\""), std::string::npos);
    EXPECT_NE(parsed({"--unattended=yes"}).wrong.find("\"--unattended=yes\""), std::string::npos);
}

}  // namespace
