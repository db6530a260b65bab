// The installer's own screens where no screen is needed: the action an
// unattended run decides on, and the finish texts before the screen is up
// (plain mode prints them).
#include "flow/screens.h"

#include <string>

#include <gtest/gtest.h>

#include "base/product.h"
#include "flow/screen_front.h"
#include "flow/unattended.h"
#include "ui/screen.h"

namespace {

// The one decision of the unattended run and the dry run.
struct DecisionCase {
    const char* options;  // r remove, i reinstall, d allow-downgrade
    bool installed;
    const char* version;
    bool unfinished;
    ActionKind kind;
};

TEST(DecideAction, FromWhatIsInstalledAndTheOptions) {
    const std::string same = PRODUCT_VERSION_STRING;
    const DecisionCase cases[] = {
        {"", false, "", false, ActionKind::Install},
        {"", false, "", true, ActionKind::Install},
        {"", true, "0.1", false, ActionKind::Upgrade},
        {"", true, "", false, ActionKind::Upgrade},
        {"", true, same.c_str(), false, ActionKind::SameInstalled},
        {"i", true, same.c_str(), false, ActionKind::Reinstall},
        {"", true, same.c_str(), true, ActionKind::Complete},
        {"", true, "999.0", false, ActionKind::NewerInstalled},
        {"d", true, "999.0", false, ActionKind::Downgrade},
        {"d", true, "999.0", true, ActionKind::Complete},
        {"r", true, same.c_str(), false, ActionKind::Remove},
        {"r", true, "", true, ActionKind::Remove},
        {"r", false, "", true, ActionKind::RemoveLeftovers},
        {"r", false, "", false, ActionKind::NothingToRemove},
    };
    for (const DecisionCase& c : cases) {
        Options options;
        options.mode = RunMode::Unattended;
        const std::string flags = c.options;
        options.remove = flags.find('r') != std::string::npos;
        options.reinstall = flags.find('i') != std::string::npos;
        options.allow_downgrade = flags.find('d') != std::string::npos;
        SCOPED_TRACE(std::string(c.options) + (c.installed ? " installed " : " none ") +
                     c.version + (c.unfinished ? " unfinished" : ""));
        EXPECT_EQ(decide_action(options, c.installed, c.version, c.unfinished), c.kind);
    }
}

struct FinishText {
    int action;
    const char* text;
};

class FinishScreenText : public ::testing::TestWithParam<FinishText> {};

TEST_P(FinishScreenText, PrintedWithTheFullProductNameAndNoReboot) {
    ASSERT_EQ(innewt, 0);
    ::testing::internal::CaptureStdout();
    int result = show_finish_screen(screen_front(), GetParam().action, 1, 1);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, std::string(GetParam().text) + "\n");
}

// ACTION_REMOVE2 is paired with the installing text, not with the removal text of ACTION_REMOVE.
INSTANTIATE_TEST_SUITE_P(
    Actions, FinishScreenText,
    ::testing::Values(
        FinishText{ACTION_INSTALL,
                   "Congratulations!\n\nYou have successfully completed installing Brivane Tools "
                   "for Linux.\n\nPlease restart your virtual machine. \n"},
        FinishText{ACTION_UPGRADE,
                   "Congratulations!\n\nYou have successfully completed updating Brivane Tools "
                   "for Linux.\n"},
        FinishText{ACTION_REMOVE,
                   "Congratulations!\n\nYou have successfully removed Brivane Tools for "
                   "Linux.\n\nPlease restart your virtual machine.\n"},
        FinishText{ACTION_REMOVE2,
                   "Congratulations!\n\nYou have successfully completed installing Brivane Tools "
                   "for Linux.\n\nPlease restart your virtual machine. \n"}));

}  // namespace
