// The proxy credential window and the refused-credentials question, opened
// through the test driver and used from the keyboard. The password is never
// shown and never reaches the log.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "harness/labels.h"
#include "harness/sandbox.h"
#include "progress_frames.h"

namespace screen {
namespace {

using progress::Frame;

const Labels kOkCancel{"OK", "Cancel"};
const char* kIntro = "Your proxy server requires authentication.";
const char* kUser = "proxyuser";
// The driver's record holds these before the window opens.
const char* kOldRecord = "user=[old-user]\npassword=[old-password]\n";

// What a 20-column entry shows holding `text`.
std::string entry_showing(const std::string& text) {
    return text + std::string(20 - text.size(), '_');
}

class Credentials : public SandboxTest {
protected:
    // Until the window is complete and the cursor stands in the user-name
    // entry, where newt puts the focus first.
    ::testing::AssertionResult ready(Terminal& t) {
        if (auto r = t.wait_for(kIntro); !r) return r;
        if (auto r = t.wait_for("Password:"); !r) return r;
        return t.wait_until(
            [&] {
                Pos label = t.find("User Name:");
                return label.row >= 0 && t.cursor() == Pos{label.row, label.col + 12};
            },
            "the cursor in the user-name entry");
    }

    // Types the user name, goes to the password entry and types the keys
    // there, then waits until it shows one "*" for each of `stars`.
    ::testing::AssertionResult type_both(Terminal& t, const std::string& password_keys,
                                         std::size_t stars) {
        t.type(kUser);
        t.type(key::Tab);
        t.type(password_keys);
        if (auto r = t.wait_for(entry_showing(kUser)); !r) return r;
        return t.wait_for(entry_showing(std::string(stars, '*')));
    }

    // Neither the screen nor the log holds the secret.
    void expect_hidden(const Terminal& t, const std::string& secret) {
        EXPECT_FALSE(t.contains(secret)) << t.dump();
        EXPECT_EQ(sb.log().find(secret), std::string::npos) << sb.log();
    }
};

// Every way of confirming fills the record with what was typed; the entry
// shows only one "*" a character, whatever the characters are.
struct ConfirmCase {
    const char* name;
    std::string keys;      // typed into the password entry
    std::string password;  // what the record receives
    std::string finish;    // "OK" (tabbed to, Enter), "Enter" or "F12"
};
void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }

class CredentialsConfirm : public Credentials,
                           public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(CredentialsConfirm, FillsTheRecord) {
    const ConfirmCase& c = GetParam();
    Terminal t(sb.driver({"getProxyUserPassInput", "Proxy login"}));
    ASSERT_TRUE(ready(t));
    EXPECT_TRUE(t.contains("┤ Proxy login ├")) << t.dump();
    ASSERT_TRUE(type_both(t, c.keys, c.password.size()));
    expect_hidden(t, c.password);
    if (c.finish == "OK") {
        t.type(key::Tab);
        ASSERT_TRUE(t.wait_focus("OK", kOkCancel));
        t.type(key::Enter);
    } else {
        t.type(c.finish == "F12" ? key::F12 : key::Enter);
    }
    ASSERT_TRUE(ends_with_result(t, 0));
    EXPECT_TRUE(t.contains("user=[" + std::string(kUser) + "]\npassword=[" + c.password + "]"))
        << t.dump();
    EXPECT_EQ(sb.log().find(c.password), std::string::npos) << sb.log();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CredentialsConfirm,
    ::testing::Values(ConfirmCase{"OkButton", "Pa55word!", "Pa55word!", "OK"},
                      ConfirmCase{"EnterInPassword", "Pa55word!", "Pa55word!", "Enter"},
                      ConfirmCase{"F12", "Pa55word!", "Pa55word!", "F12"},
                      ConfirmCase{"Backspace", "s3cretX\x7f", "s3cret", "Enter"},
                      ConfirmCase{"Blanks", "two words", "two words", "Enter"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Credentials, EnterInTheUserNameEndsWithThePasswordEmpty) {
    Terminal t(sb.driver({"getProxyUserPassInput", "Proxy login"}));
    ASSERT_TRUE(ready(t));
    t.type(kUser);
    ASSERT_TRUE(t.wait_for(entry_showing(kUser)));
    t.type(key::Enter);
    ASSERT_TRUE(ends_with_result(t, 0));
    EXPECT_TRUE(t.contains("user.bytes=9\nuser=[proxyuser]\npassword=[]")) << t.dump();
}

// "Cancel", and Escape wherever the focus is, leave the record as it was.
struct CancelCase {
    const char* name;
    bool typed;          // a user name and a password typed first
    std::string finish;  // "Cancel" (tabbed to, Enter) or "Escape"
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CredentialsCancel : public Credentials, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CredentialsCancel, LeavesTheRecordUntouched) {
    const CancelCase& c = GetParam();
    const std::string secret = "Never-Shown-42";
    Terminal t(sb.driver({"getProxyUserPassInput", "Proxy login"}));
    ASSERT_TRUE(ready(t));
    if (c.typed) {
        ASSERT_TRUE(type_both(t, secret, secret.size()));
        expect_hidden(t, secret);
    }
    if (c.finish == "Cancel") {
        // From the password entry: "OK", then "Cancel".
        t.type(key::Tab);
        ASSERT_TRUE(t.wait_focus("OK", kOkCancel));
        t.type(key::Tab);
        ASSERT_TRUE(t.wait_focus("Cancel", kOkCancel));
        t.type(key::Enter);
    } else {
        t.type(key::Escape);
    }
    ASSERT_TRUE(ends_with_result(t, -1));
    EXPECT_TRUE(t.contains(kOldRecord)) << t.dump();
    EXPECT_FALSE(t.contains(kIntro)) << t.dump();
    expect_hidden(t, secret);
}

INSTANTIATE_TEST_SUITE_P(Ways, CredentialsCancel,
                         ::testing::Values(CancelCase{"CancelButton", true, "Cancel"},
                                           CancelCase{"EscapeInPassword", true, "Escape"},
                                           CancelCase{"EscapeAtOnce", false, "Escape"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Credentials, LongUserNameIsCutTo4095Bytes) {
    // Fifty pieces of 96 letters and the piece's number: 5000 characters.
    std::string name;
    Terminal t(sb.driver({"getProxyUserPassInput", "Proxy login"}));
    ASSERT_TRUE(ready(t));
    for (int i = 1; i <= 50; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", i);
        std::string piece = std::string(96, static_cast<char>('a' + i % 26)) + number;
        name += piece;
        // A piece at a time, each taken before the next is typed.
        t.type(piece);
        ASSERT_TRUE(t.wait_for(std::string(8, piece[0]) + number));
    }
    ASSERT_EQ(name.size(), 5000u);
    t.type(key::Enter);
    ASSERT_TRUE(ends_with_result(t, 0));
    std::string kept = name.substr(0, 4095);
    EXPECT_TRUE(t.contains("user.bytes=4095\nuser=[" + kept.substr(0, 8) + "..." +
                           kept.substr(4095 - 8) + "]\npassword=[]"))
        << t.dump();
}

// Both entries start 12 columns after their labels, under the introduction,
// with the buttons below them, on any terminal the dialogs open on.
struct LayoutCase {
    const char* name;
    int cols, rows;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class CredentialsLayout : public Credentials, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(CredentialsLayout, EntriesLineUp) {
    const LayoutCase& c = GetParam();
    Terminal t(sb.driver({"getProxyUserPassInput", "Proxy login"}), c.cols, c.rows);
    ASSERT_TRUE(ready(t));
    Frame f = progress::frame_of(t, "Proxy login");
    ASSERT_TRUE(f.found()) << t.dump();
    EXPECT_EQ(t.cell(f.bottom, f.right).text, "┘") << t.dump();
    Pos intro = t.find(kIntro), user = t.find("User Name:"), password = t.find("Password:");
    EXPECT_EQ(intro.row, f.top + 2) << t.dump();
    EXPECT_EQ(user.row, intro.row + 1) << t.dump();
    EXPECT_EQ(password, (Pos{user.row + 1, user.col})) << t.dump();
    EXPECT_EQ(t.find(entry_showing("")), (Pos{user.row, user.col + 12})) << t.dump();
    EXPECT_EQ(t.cell(password.row, password.col + 12).text, "_") << t.dump();
    EXPECT_EQ(t.cell(password.row, password.col + 11).text, " ") << t.dump();
    // A blank row, then the buttons' top border and their labels.
    Pos ok = t.find_button("OK"), cancel = t.find_button("Cancel");
    EXPECT_EQ(ok.row, password.row + 3) << t.dump();
    EXPECT_EQ(cancel.row, ok.row) << t.dump();
    EXPECT_LT(ok.col, cancel.col) << t.dump();
    EXPECT_LT(cancel.col + 7, f.right) << t.dump();
    t.type(key::Escape);
    EXPECT_TRUE(ends_with_result(t, -1));
}

INSTANTIATE_TEST_SUITE_P(Terminals, CredentialsLayout,
                         ::testing::Values(LayoutCase{"At80x24", 80, 24},
                                           LayoutCase{"At64x16", 64, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Credentials, InGerman) {
    if (!has_german_catalogue(sb)) GTEST_SKIP() << "no German catalogue built";
    std::string intro = german(sb, kIntro), user = german(sb, "User Name:"),
                password = german(sb, "Password:");
    const Labels buttons{german(sb, "OK"), german(sb, "Cancel")};
    ASSERT_NE(intro, kIntro);
    Terminal t(sb.driver({"getProxyUserPassInput", "Proxy"}, {"LANGUAGE=de"}));
    ASSERT_TRUE(t.wait_for(intro));
    ASSERT_TRUE(t.wait_for(password));
    Pos u = t.find(user), p = t.find(password);
    ASSERT_GE(u.row, 0) << t.dump();
    EXPECT_EQ(p, (Pos{u.row + 1, u.col})) << t.dump();
    // Both entries in one column, two after the longer label.
    auto entry_col = [&](int row) {
        for (int col = 0; col < t.cols(); ++col)
            if (t.cell(row, col).text == "_") return col;
        return -1;
    };
    int column = u.col + static_cast<int>(std::max(user.size(), password.size())) + 2;
    EXPECT_EQ(entry_col(u.row), column) << t.dump();
    EXPECT_EQ(entry_col(p.row), column) << t.dump();
    for (const std::string& label : buttons) EXPECT_GE(t.find_button(label).row, 0) << t.dump();
    t.type("de");
    t.type(key::Tab);
    t.type("geheim");
    ASSERT_TRUE(t.wait_for(entry_showing("******")));
    expect_hidden(t, "geheim");
    t.type(key::Tab);
    ASSERT_TRUE(t.wait_focus(buttons[0], buttons));
    t.type(key::Enter);
    ASSERT_TRUE(ends_with_result(t, 0));
    EXPECT_TRUE(t.contains("user=[de]\npassword=[geheim]")) << t.dump();
}

// ---- WrongProxyCredentialsMessage ----

const char* kRefused = "You entered an invalid name or password.";

struct RefusedCase {
    const char* name;
    std::string pressed;  // tabbed to first; "" to stay on " No "
    std::string_view key;
    int result;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Refused : public Credentials, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, Answer) {
    const RefusedCase& c = GetParam();
    Terminal t(sb.driver({"WrongProxyCredentialsMessage"}));
    ASSERT_TRUE(t.wait_for(kRefused));
    ASSERT_TRUE(t.wait_focus(" No ", kYesNo));
    EXPECT_TRUE(t.contains("┤ Warning ├")) << t.dump();
    std::string text = flowed(t.screen_text());
    EXPECT_NE(text.find("Do you want to proceed without downloading a more recent version?"),
              std::string::npos)
        << t.dump();
    EXPECT_NE(text.find("To download a more recent version, click No and check the name and "
                        "password you entered."),
              std::string::npos)
        << t.dump();
    if (!c.pressed.empty()) {
        ASSERT_TRUE(t.tab_to(c.pressed, kYesNo));
    }
    t.type(c.key);
    EXPECT_TRUE(ends_with_result(t, c.result));
}

INSTANTIATE_TEST_SUITE_P(Ways, Refused,
                         ::testing::Values(RefusedCase{"No", "", key::Enter, 0},
                                           RefusedCase{"Yes", " Yes ", key::Enter, 1},
                                           RefusedCase{"Escape_IsNo", "", key::Escape, 0},
                                           RefusedCase{"EscapeOnYes_IsNo", " Yes ", key::Escape, 0},
                                           RefusedCase{"F12_GoesOn", "", key::F12, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace screen
