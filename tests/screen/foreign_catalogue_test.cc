// A message catalogue the package did not bring: one named by a path in
// LANGUAGE is not read at all, and a translation of a format that asks for
// other arguments than its original is not used.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "harness/sandbox.h"

namespace fs = std::filesystem;

namespace screen {
namespace {

const char* kWelcome =
    "Welcome to %s Installer!\n\nInformation on installing %s is available in the "
    "installation guide supplied with this package. You can consult this document for "
    "assistance before continuing.\n\nClick \"Next\" to start the installation "
    "process.\nClick \"Cancel\" at any moment to stop installing.";
const char* kHeader = "%s Installer - Copyright (C) 2026 Brivane. All rights reserved.";

// A text as a po file's quoted string.
std::string po_quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

class ForeignCatalogue : public SandboxTest {
protected:
    // Compiles the pairs into DIR/LC_MESSAGES/install.mo, without the checks
    // msgfmt would make of the formats.
    void catalogue(const std::string& dir,
                   const std::vector<std::pair<std::string, std::string>>& pairs) {
        fs::create_directories(dir + "/LC_MESSAGES");
        std::ofstream po(dir + "/install.po");
        po << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
        for (const auto& [id, text] : pairs)
            po << "msgid " << po_quoted(id) << "\nmsgstr " << po_quoted(text) << "\n\n";
        po.close();
        std::string command = "msgfmt -o " + shell_quote(dir + "/LC_MESSAGES/install.mo") + " " +
                              shell_quote(dir + "/install.po");
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Walks the run to its end: the welcome in English, a completed run.
    void english_run(Terminal& t) {
        ASSERT_TRUE(t.wait_for("Welcome to Brivane Tools Installer!"));
        ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
        t.type(key::Enter);
        ASSERT_TRUE(finish(t));
        EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
        EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    }
};

TEST_F(ForeignCatalogue, NamedByAPathInLanguageIsNotRead) {
    std::string dir = sb.dir() + "/x";
    catalogue(dir, {{"%s Installer", "%s%n%s%n"},
                    {kWelcome, "Hallo %s%n%s%n%s%n"},
                    {kHeader, "%s%n%s%n"},
                    {"Next >", "Foreign >"}});
    // From the package's resources up to the root, then down to the
    // catalogue.
    fs::path resources = fs::canonical(sb.package_root() + "/resources");
    std::string up;
    for (auto it = resources.begin(); it != resources.end(); ++it)
        if (*it != "/") up += "../";
    std::string language = up + fs::canonical(dir).string().substr(1);
    Terminal t(sb.installer({"LANGUAGE=" + language}));
    english_run(t);
    EXPECT_FALSE(t.contains("Foreign")) << t.dump();
    auto records = sb.log_records();
    EXPECT_NE(std::find(records.begin(), records.end(),
                        "The locale entry LANGUAGE of the environment was ignored: it holds \"/\" "
                        "or \"..\", and so could name a message catalogue outside the package.\n"),
              records.end())
        << sb.log();
}

TEST_F(ForeignCatalogue, FormatsThatAskForOtherArgumentsAreShownAsTheOriginal) {
    // In the package's own resources, so the catalogue is read; the header's
    // translation converts what the original does and is used.
    catalogue(sb.package_root() + "/resources/xx",
              {{"%s Installer", "%s%n"},
               {kWelcome, "Hallo %s%n%s%n%s%n"},
               {kHeader, "Kopfzeile von %s"},
               {"Please wait while %s is in progress", "%d%n"}});
    Terminal t(sb.installer({"LANGUAGE=xx"}));
    ASSERT_TRUE(t.wait_for("Kopfzeile von Brivane Tools"));
    ASSERT_TRUE(t.wait_for("┤ Brivane Tools Installer ├"));
    english_run(t);
    EXPECT_FALSE(t.contains("Hallo")) << t.dump();
}

}  // namespace
}  // namespace screen
