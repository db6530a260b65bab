// What the commands the installer runs write on their standard error while
// the screen is up: it goes to the log, in a record of its own before the
// command's status, and never onto the dialogs; the captured package list is
// standard output alone.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

const char* kInstalling = "Please wait while installing is in progress";
const char* kInstallStatus = "execCmd: ./install --install";
const char* kCheckStatus = "execCmd: ./installer/pm.sh --check voduza [0]\n";

// A stand-in line that holds until the installer has logged `text` (20 s at
// most), so that what the script writes next comes after it in the log.
std::string until_logged(const std::string& text) {
    return "  i=0; until grep -qs ': " + text +
           "$' /var/log/brivane-tools-install.log || [ $i -ge 400 ]; do sleep 0.05; "
           "i=$((i+1)); done\n";
}

std::string joined(const std::vector<std::string>& records) {
    std::string out;
    for (const std::string& r : records) out += "[" + r + "]";
    return out;
}

class CommandErrors : public SandboxTest {
protected:
    // Until the log holds `text`; then whatever the program drew so far is
    // read, so that text sent to the terminal before it would be on screen.
    ::testing::AssertionResult logged(Terminal& t, const std::string& text) {
        auto r = t.wait_until([&] { return sb.log().find(text) != std::string::npos; },
                              "\"" + text + "\" in the log");
        t.pump();
        return r;
    }
};

// ---- the tools' install script ----

struct ToolsCase {
    const char* name;
    const char* error;  // what the script writes on standard error; null: no script
    int code;           // its exit status (the shell's 127 for no script)
};
void PrintTo(const ToolsCase& c, std::ostream* os) { *os << c.name; }

class ToolsScriptErrors : public CommandErrors, public ::testing::WithParamInterface<ToolsCase> {};

TEST_P(ToolsScriptErrors, GoToTheLogBeforeTheStatusAndNeverOntoTheScreen) {
    const ToolsCase& c = GetParam();
    std::string go = sb.dir() + "/go";
    if (c.error) {
        // The script holds until the test has looked at the status window.
        sb.fixture_script(Sandbox::kInstall, std::string("echo '") + c.error + "' >&2\n" +
                                                 hold_until(go) + "exit " +
                                                 std::to_string(c.code) + "\n");
    } else {
        std::filesystem::remove(sb.fixture_path(Sandbox::kInstall));
    }

    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    if (c.error) {
        ASSERT_TRUE(logged(t, c.error));
        EXPECT_TRUE(t.contains(kInstalling)) << t.dump();
        EXPECT_FALSE(t.contains(c.error)) << t.dump();
        EXPECT_TRUE(t.running());
        std::ofstream(go) << "";
    }
    if (c.code == 0) {
        ASSERT_TRUE(t.wait_for("Completed ├"));
    } else {
        ASSERT_TRUE(wait_dialog(t, "Error", {" Exit "}));
    }

    auto records = sb.log_records();
    std::string status = std::string(kInstallStatus) + " [" + std::to_string(c.code) + "]\n";
    long at = index_of(records, status);
    long check = index_of(records, kCheckStatus);
    ASSERT_GE(check, 0) << sb.log();
    ASSERT_GT(at, check + 1) << sb.log();
    // Between the package check and the status: the error text alone, in one
    // record per read (the shell writes its complaint in pieces).
    std::string error;
    for (long i = check + 1; i < at; ++i) error += records[i];
    if (c.error) {
        EXPECT_EQ(records[at - 1], std::string(c.error) + "\n") << sb.log();
        EXPECT_EQ(at, check + 2) << sb.log();
    } else {
        // The shell's own complaint about the missing script.
        EXPECT_NE(error.find("./install"), std::string::npos) << sb.log();
        EXPECT_TRUE(error.ends_with("\n")) << sb.log();
    }
    std::string shown = error.substr(0, error.find('\n'));
    ASSERT_FALSE(shown.empty()) << sb.log();
    EXPECT_FALSE(t.contains(shown)) << t.dump();

    if (c.code == 0) {
        ASSERT_TRUE(finish(t));
        EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    } else {
        t.type(key::Enter);
        EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
        EXPECT_TRUE(sb.calls(Sandbox::kDetectX).empty());
    }
    EXPECT_FALSE(t.contains(shown)) << t.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ToolsScriptErrors,
    ::testing::Values(ToolsCase{"succeeds", "tools: a warning on standard error", 0},
                      ToolsCase{"fails", "tools: cannot put the files in place", 1},
                      ToolsCase{"missing", nullptr, 127}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the package-manager script ----

TEST_F(CommandErrors, PackageCheckErrorsLeaveTheListAsPrintedAndStayOffTheScreen) {
    const std::string check_warning = "pm: check warning on standard error";
    const std::string install_warning = "pm: install warning on standard error";
    std::string go = sb.dir() + "/go";
    sb.fixture_script(Sandbox::kPm,
                      "if [ \"$1\" = --check ]; then\n"
                      "  printf 'm gcc\\n'\n"
                      "  echo '" + check_warning + "' >&2\n" +
                          until_logged(check_warning) + "  printf 'm make\\n'\n"
                      "  exit 0\n"
                      "fi\n"
                      "echo '" + install_warning + "' >&2\n" +
                          hold_until(go) + "exit 0\n");

    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for(kConsentEnd));
    ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
    EXPECT_NE(flowed(t.screen_text()).find(std::string("- gcc - make ") + kConsentEnd),
              std::string::npos)
        << t.dump();
    EXPECT_FALSE(t.contains(check_warning)) << t.dump();
    // The warning between the two lines it came between.
    std::vector<std::string> check_records{
        "m gcc\n", check_warning + "\n", "m make\n",
        "execCmd: ./installer/pm.sh --check voduza [0]\n"};
    auto records = sb.log_records();
    auto found = std::search(records.begin(), records.end(), check_records.begin(),
                             check_records.end());
    EXPECT_NE(found, records.end()) << joined(records);

    // The installation attempt, under the spinner.
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for(kDownloading));
    ASSERT_TRUE(logged(t, install_warning));
    EXPECT_TRUE(t.contains(kDownloading)) << t.dump();
    EXPECT_FALSE(t.contains(install_warning)) << t.dump();
    std::ofstream(go) << "";
    ASSERT_TRUE(t.wait_for("Completed ├"));
    EXPECT_FALSE(t.contains(check_warning)) << t.dump();
    EXPECT_FALSE(t.contains(install_warning)) << t.dump();
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));

    records = sb.log_records();
    long at = index_of(records, "execCmd: ./installer/pm.sh --install voduza --logfile "
                                "/var/log/brivane-tools-install.log [0]\n");
    ASSERT_GE(at, 1) << joined(records);
    EXPECT_EQ(records[at - 1], install_warning + "\n") << joined(records);
}

}  // namespace
}  // namespace screen
