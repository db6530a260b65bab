// The installer's own screens where no screen is needed: the action presets
// and the finish texts before the screen is up (plain mode prints them).
#include "flow/screens.h"

#include <string>

#include <gtest/gtest.h>

#include "base/product.h"
#include "ui/screen.h"

namespace {

// Calls ask_action and show_finish_screen while innewt is 0 and checks the preset choice and the
// printed text. The finish test runs once for each pair of action and text listed at the end, with
// standard output captured around the call.
TEST(AskAction, PresetsChooseWithoutAScreen) {
    ASSERT_EQ(innewt, 0);
    EXPECT_EQ(ask_action(1, 0), ACTION_UPGRADE);
    // With both presets given, the first one wins.
    EXPECT_EQ(ask_action(1, 1), ACTION_UPGRADE);
    EXPECT_EQ(ask_action(0, 1), ACTION_REMOVE);
    // Any nonzero value counts as given, not just 1.
    EXPECT_EQ(ask_action(7, 0), ACTION_UPGRADE);
}

struct FinishText {
    int action;
    const char* text;
};

class FinishScreenText : public ::testing::TestWithParam<FinishText> {};

TEST_P(FinishScreenText, PrintedWithTheFullProductNameAndNoReboot) {
    ASSERT_EQ(innewt, 0);
    ::testing::internal::CaptureStdout();
    int result = show_finish_screen(GetParam().action, 1, 1);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    // The output has one newline more than the text: the update text ends in "Linux.\n", so two
    // newlines are expected.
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
