// The plan before the consent, as the user meets it: the package script's
// plan is in the log before the question, its count and sizes are the line
// under the consent's list, optional packages are marked, and a package the
// sources lack or a full file system stops the run before anything is
// installed.
#include <string>
#include <vector>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

const char* kConsent =
    "You need to install the following components before you can proceed:\n%sDo you want to "
    "install them now?";
const char* kList = "m gcc\nm make\nm linux-headers-6.1.0-13-amd64\no dkms\n";

// A plan of the list's four packages and 37 dependencies, with the sizes
// apt gives on Debian 12.
std::string plan_of_41() {
    std::string plan = "package m gcc 4:12.2.0-3\npackage m make 4.3-4.1\n"
                       "package m linux-headers-6.1.0-13-amd64 6.1.55-1\n"
                       "package o dkms 3.0.10-8+deb12u1\n";
    for (int i = 1; i <= 37; ++i) plan += "package d libdep" + std::to_string(i) + " 1.0-1\n";
    return plan + "size 67127016 262285312\ncache /var/cache/apt/archives/\n";
}

// The words of a text with every run of blanks and line ends one blank, as
// the dialog's reflowed text reads.
std::string words(const std::string& text) {
    std::string out;
    for (char c : text) {
        bool blank = c == ' ' || c == '\n';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

class Plan : public SandboxTest {
protected:
    void answers(const std::string& plan, int plan_code = 0) {
        sb.fixture_for(Sandbox::kPm, "--check", {Answer{kList, 0}});
        sb.fixture_for(Sandbox::kPm, "--plan", {Answer{plan, plan_code}});
        sb.fixture_for(Sandbox::kPm, "--install", {Answer{"", 0}});
    }
    std::string shown(const Terminal& t) const { return flowed(t.screen_text()); }
    std::vector<std::string> pm_calls() const { return sb.calls(Sandbox::kPm); }

    // Presses the error dialog's button and expects status 1, with nothing
    // of the packages installed and the tools' script never started.
    ::testing::AssertionResult stops_before_installing(Terminal& t, const std::string& exit_label) {
        if (auto r = wait_dialog(t, "Error", {exit_label}); !r) return r;
        std::string text = shown(t);
        t.type(key::Enter);
        if (auto r = t.exits_with(ExitStatus::code(1)); !r) return r;
        if (pm_calls() != std::vector<std::string>{kCheck, kPlanCall})
            return ::testing::AssertionFailure() << "pm.sh calls: " << pm_calls().size();
        if (!sb.calls(Sandbox::kInstall).empty())
            return ::testing::AssertionFailure() << "the tools' script ran";
        return ::testing::AssertionSuccess() << text;
    }
};

struct Language {
    const char* name;
    const char* language;  // LANGUAGE, "" for the untranslated texts
    const char* summary;   // the line the plan of 41 gives
    const char* optional;  // the mark of an optional package
};
void PrintTo(const Language& l, std::ostream* os) { *os << l.name; }

class PlanInLanguage : public Plan, public ::testing::WithParamInterface<Language> {};

// The consent's text and list stay; the plan's line comes under the list,
// and the optional package is marked. The whole plan is in the log while
// the question is asked.
TEST_P(PlanInLanguage, ConsentTellsTheCountAndSizesUnderItsList) {
    const Language& l = GetParam();
    bool german_run = *l.language != '\0';
    if (german_run && !has_german_catalogue(sb)) GTEST_SKIP() << "no German catalogue built";
    answers(plan_of_41());
    std::string consent = german_run ? german(sb, kConsent) : kConsent;
    std::string next = german_run ? german(sb, "Next >") : "Next >";
    std::string cancel = german_run ? german(sb, "Cancel") : "Cancel";
    std::string exit_label = german_run ? german(sb, " Exit ") : " Exit ";
    std::size_t place = consent.find("%s");
    ASSERT_NE(place, std::string::npos) << consent;
    std::string expected = words(consent.substr(0, place)) + " - gcc - make - linux-headers-6.1.0-13-amd64 - dkms " +
                           l.optional + " " + l.summary + " " + words(consent.substr(place + 2));

    Terminal t(german_run ? sb.installer({std::string("LANGUAGE=") + l.language}) : sb.installer());
    ASSERT_TRUE(t.wait_focus(next, {next, cancel}));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for(words(consent.substr(place + 2)).substr(0, 20)));
    ASSERT_TRUE(t.wait_focus(next, {next, cancel}));
    EXPECT_NE(shown(t).find(expected), std::string::npos) << expected << "\n" << t.dump();

    std::string log = sb.log();
    EXPECT_NE(log.find("The plan of the installation: 41 packages, 67127016 bytes to download, "
                       "262285312 bytes on disk, downloads kept in /var/cache/apt/archives/.\n"),
              std::string::npos)
        << log;
    for (const char* record : {"Plan: install gcc 4:12.2.0-3 (mandatory).\n",
                               "Plan: install dkms 3.0.10-8+deb12u1 (optional).\n",
                               "Plan: install libdep1 1.0-1 (dependency).\n",
                               "Plan: install libdep37 1.0-1 (dependency).\n"})
        EXPECT_NE(log.find(record), std::string::npos) << record << log;
    EXPECT_EQ(pm_calls(), (std::vector<std::string>{kCheck, kPlanCall}));

    t.type(key::Enter);
    std::string title = format1(german_run ? german(sb, "%s Installation Completed")
                                           : std::string("%s Installation Completed"),
                                "Brivane Tools");
    ASSERT_TRUE(wait_dialog(t, title, {exit_label}));
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(pm_calls(), (std::vector<std::string>{kCheck, kPlanCall, kInstallCall}));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, PlanInLanguage,
    ::testing::Values(Language{"English", "", "41 packages, 67 MB to download, 262 MB on disk",
                               "(optional)"},
                      Language{"German", "de",
                               "41 Pakete, 67 MB herunterzuladen, 262 MB auf dem Datenträger",
                               "(optional)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a plan (a package manager that cannot simulate), the consent is
// the one of before, and the log says why.
TEST_F(Plan, WithoutAPlanTheRunGoesOnAsBefore) {
    answers("", 1);
    Terminal t(sb.installer());
    ASSERT_TRUE(agree(t));
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_NE(sb.log().find("The plan of the installation is not available (the package script's "
                            "--plan ended with 1); going on without it.\n"),
              std::string::npos)
        << sb.log();
    EXPECT_EQ(pm_calls(), (std::vector<std::string>{kCheck, kPlanCall, kInstallCall}));
}

// The running kernel's build tree that the sources lack stops the run at
// once, naming the package and the kernel.
TEST_F(Plan, AMandatoryPackageTheSourcesLackStopsBeforeAnythingIsInstalled) {
    answers("package m gcc 4:12.2.0-3\npackage m make 4.3-4.1\npackage o dkms 3.0.10-8\n"
            "absent m linux-headers-6.1.0-13-amd64 6.1.0-13-amd64\n"
            "size 51212748 194104320\ncache /var/cache/apt/archives/\n");
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    auto stopped = stops_before_installing(t, " Exit ");
    ASSERT_TRUE(stopped);
    std::string message =
        "The package linux-headers-6.1.0-13-amd64 is not in the package sources of this guest: "
        "the tools' kernel modules cannot be built for the running kernel 6.1.0-13-amd64; "
        "install its headers, or boot a distribution kernel, and start again. Nothing was "
        "installed.";
    EXPECT_NE(std::string(stopped.message()).find(words(message)), std::string::npos)
        << stopped.message();
    auto records = sb.log_records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2], "Error: " + message + "\n");
    EXPECT_NE(sb.log().find("Plan: linux-headers-6.1.0-13-amd64, mandatory, is not in the package "
                            "sources of this guest; it is the build tree of the running kernel "
                            "6.1.0-13-amd64.\n"),
              std::string::npos)
        << sb.log();
}

// Any other mandatory package is named as such.
TEST_F(Plan, AnotherMandatoryPackageTheSourcesLackIsNamed) {
    answers("package m gcc 4:12.2.0-3\nabsent m make\nsize 1 1\ncache /var/cache/apt/archives/\n");
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    auto stopped = stops_before_installing(t, " Exit ");
    ASSERT_TRUE(stopped);
    EXPECT_NE(std::string(stopped.message())
                  .find(words("The package make is not in the package sources of this guest, and "
                              "the tools cannot be installed without it; add a package source that "
                              "has it, and start again. Nothing was installed.")),
              std::string::npos)
        << stopped.message();
}

// An optional package the sources lack leaves the consent's list, and the
// notice after the tools names it, as the installation leaves it out.
TEST_F(Plan, AnOptionalPackageTheSourcesLackIsLeftOutOfTheConsent) {
    sb.fixture_for(Sandbox::kPm, "--check", {Answer{"m gcc\no dkms\n", 0}});
    sb.fixture_for(Sandbox::kPm, "--plan",
                   {Answer{"package m gcc 4:12.2.0-3\nabsent o dkms\nsize 5216 48128\n"
                           "cache /var/cache/apt/archives/\n",
                           0}});
    sb.fixture_for(Sandbox::kPm, "--install", {Answer{"o dkms\n", 0}});
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for("Do you want to install them now?"));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    EXPECT_NE(shown(t).find("- gcc 1 package, 5.2 kB to download, 48 kB on disk Do you want"),
              std::string::npos)
        << t.dump();
    EXPECT_FALSE(t.contains("dkms")) << t.dump();
    t.type(key::Enter);
    ASSERT_TRUE(wait_dialog(t, "Components installation", {"Ok"}));
    EXPECT_TRUE(t.contains("- dkms")) << t.dump();
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
}

// Only an optional package is missing, and the sources lack it: nothing to
// ask about or install; the notice at the end names it.
TEST_F(Plan, OnlyAnOptionalPackageTheSourcesLackAsksNothing) {
    sb.fixture_for(Sandbox::kPm, "--check", {Answer{"o dkms\n", 0}});
    sb.fixture_for(Sandbox::kPm, "--plan",
                   {Answer{"absent o dkms\nsize 0 0\ncache /var/cache/apt/archives/\n", 0}});
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(wait_dialog(t, "Components installation", {"Ok"}));
    EXPECT_TRUE(t.contains("- dkms")) << t.dump();
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_FALSE(t.contains("Do you want to install them now?"));
    EXPECT_EQ(pm_calls(), (std::vector<std::string>{kCheck, kPlanCall}));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
}

// The package cache on a file system of its own that is full: the run stops
// with the numbers before anything is installed. The stand-in mounts it in
// the sandbox's mount namespace, which the installer shares.
TEST_F(Plan, AFullFileSystemStopsBeforeAnythingIsInstalled) {
    std::string full = sb.dir() + "/full-cache";
    sb.fixture_script(Sandbox::kPm,
                      "case $1 in\n"
                      "--check) printf 'm gcc\\n'; exit 0 ;;\n"
                      "--plan)\n"
                      "  mkdir -p " + shell_quote(full) + " &&\n"
                      "  mount -t tmpfs -o size=64k tmpfs " + shell_quote(full) + " &&\n"
                      "  head -c 65536 /dev/zero >" + shell_quote(full + "/filler") + " 2>/dev/null\n"
                      "  printf 'package m gcc 4:12.2.0-3\\nsize 2000000 100\\ncache %s\\n' " +
                          shell_quote(full) + "\n"
                      "  exit 0 ;;\n"
                      "esac\n"
                      "exit 0\n");
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    auto stopped = stops_before_installing(t, " Exit ");
    ASSERT_TRUE(stopped);
    std::string expected = "Error: There is not enough free space for the packages the tools need: "
                           "their download takes 2.0 MB in the package cache " + full +
                           ", whose file system has 0 B free. Nothing was installed. Free some "
                           "space there and start again.\n";
    auto records = sb.log_records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2], expected) << sb.log();
}

}  // namespace
}  // namespace screen
