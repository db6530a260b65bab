// The flow's steps driven through a recording front: every outcome of the
// package step (against a package script stand-in in a scratch package
// root), every outcome of the finish, the statuses each mode's front gives
// them, and the reboot command through the command runner's seams.
#include "flow/steps.h"

#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/product.h"
#include "base/seams.h"
#include "flow/screen_front.h"
#include "flow/tools.h"
#include "flow/unattended.h"
#include "packages/required.h"
#include "unit_support.h"

namespace {

using unit_support::IsRecords;
using unit_support::LogPathOverride;
using unit_support::read_file;
using unit_support::ScratchDir;
using unit_support::write_file;

// What the recording front was asked, in order, and what it answers.
struct Recording {
    std::vector<std::string> calls;
    bool ask = true;
    std::vector<LockAnswer> locked;  // the answer after attempt n, n from 1
    int finish = 0;
    int lock_wait = -1;
};
Recording rec;

void note(std::string call) { rec.calls.push_back(std::move(call)); }

const Front kRecorder{
    [] { note("record_start"); },
    [] { return std::string(); },
    [] { return std::string(); },
    [](const char* text) { note(std::string("header ") + text); },
    [](const char* title, const char* text) {
        note(std::string("ask ") + title + ": " + text);
        return rec.ask;
    },
    [](int) { return Outcome::Go; },
    [](int attempt, const char*, const char*) {
        note("locked " + std::to_string(attempt));
        return attempt <= static_cast<int>(rec.locked.size()) ? rec.locked[attempt - 1]
                                                              : LockAnswer::Fail;
    },
    [] { return std::string("the whole wait is spent"); },
    [](const char* text, const char*, const char* title) {
        note(std::string("notice ") + title + ": " + text);
    },
    [](const char* text) { note(std::string("work ") + text); },
    [](const char* done) { note(std::string("work ends ") + done); },
    [](const char* text) { note(std::string("step ") + text); },
    [](int action, const char*, const char*, int offered, int focus) {
        note("finish " + std::to_string(action) + " offered " + std::to_string(offered) +
             " focus " + std::to_string(focus));
        return rec.finish;
    },
    [] { return rec.lock_wait; },
    [](TextKind) { return TextArea{58, 0}; },
    [](std::string_view text) { return std::string(text); },
    [](const char*, int) { return 1; },
    nullptr,
    [](bool chosen, const CommandResult& how) {
        note(std::string("reboot not done") + (chosen ? ", chosen" : "") + ", ended " +
             std::to_string(static_cast<int>(how.end)) + "/" + std::to_string(how.value));
    },
    [](Outcome outcome) { return 100 + static_cast<int>(outcome); },
};

// A package script that answers --check from check.out and check.status,
// fails --plan, and answers the n-th --install with line n of
// install.statuses (0 when there is none) after printing install.out; every
// call's words are appended to calls.
constexpr char kPackageScript[] = R"sh(#!/bin/sh
printf '%s\n' "$*" >> calls
case $1 in
--check)
    cat check.out 2>/dev/null
    exit "$(cat check.status)" ;;
--plan)
    exit 1 ;;
--install)
    echo attempt >> attempts
    n=$(wc -l < attempts)
    cat install.out 2>/dev/null
    status=$(sed -n "${n}p" install.statuses 2>/dev/null)
    exit "${status:-0}" ;;
esac
exit 9
)sh";

// The steps run in a scratch package root of their own, with the log there.
class FlowSteps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        ASSERT_NE(::getcwd(saved_cwd, sizeof saved_cwd), nullptr);
        std::filesystem::create_directory(dir.file("installer"));
        write_file(dir.file("installer/pm.sh"), kPackageScript);
        std::filesystem::permissions(dir.file("installer/pm.sh"),
                                     std::filesystem::perms(0755));
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
        rec = Recording{};
        action = ACTION_INSTALL;
        product_codename = "linux";
    }
    void TearDown() override {
        opt_packages_not_installed.reset();
        ASSERT_EQ(::chdir(saved_cwd), 0);
    }

    // The package script finds `list` missing, ending with `status`.
    void check_finds(const std::string& list, int status = 0) {
        write_file(dir.file("check.out"), list);
        write_file(dir.file("check.status"), std::to_string(status) + "\n");
    }
    // The install attempts end with these statuses, each printing `out`.
    void installs_end(const std::string& statuses, const std::string& out = "") {
        write_file(dir.file("install.statuses"), statuses);
        write_file(dir.file("install.out"), out);
    }
    std::string script_calls() const { return read_file(dir.file("calls")); }
    StepEnd package_step() {
        RunState run{kRecorder, "", 0, 0};
        return packages_step(run);
    }

    ScratchDir dir;
    // Keeps every global (the action and the code name the steps are given
    // included) and puts it back after the test.
    LogPathOverride log{dir.file("install.log")};
    char saved_cwd[4096];
};

TEST_F(FlowSteps, PackageStepGoesOnWhenNothingIsMissing) {
    check_finds("");
    StepEnd end = package_step();
    EXPECT_EQ(end.outcome, Outcome::Go);
    EXPECT_EQ(end.message, "");
    EXPECT_EQ(rec.calls, std::vector<std::string>{"step Checking the packages the tools need."});
    EXPECT_EQ(script_calls().find("--install"), std::string::npos) << script_calls();
}

TEST_F(FlowSteps, PackageStepIsNoneOfARemoval) {
    check_finds("m gcc\n");
    action = ACTION_REMOVE;
    EXPECT_EQ(package_step().outcome, Outcome::Go);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_FALSE(unit_support::exists(dir.file("calls")));
}

TEST_F(FlowSteps, PackageStepWithoutAPackageManager) {
    // Only optional packages: the run goes on without them.
    check_finds("o libfoo\n", 124);
    EXPECT_EQ(package_step().outcome, Outcome::Go);
    // A mandatory one: the step fails and names it.
    check_finds("m gcc\no libfoo\n", 124);
    StepEnd end = package_step();
    EXPECT_EQ(end.outcome, Outcome::Failed);
    EXPECT_NE(end.message.find("cannot detect package manager"), std::string::npos) << end.message;
    EXPECT_NE(end.message.find("- gcc\n"), std::string::npos) << end.message;
    EXPECT_EQ(script_calls().find("--install"), std::string::npos) << script_calls();
}

TEST_F(FlowSteps, PackageStepFailsWhenTheCheckFails) {
    check_finds("", 2);
    StepEnd end = package_step();
    EXPECT_EQ(end.outcome, Outcome::Failed);
    EXPECT_EQ(end.message, "Unable to identify the missing components.");
}

TEST_F(FlowSteps, PackageStepDeclinedInstallsNothing) {
    check_finds("m gcc\n");
    rec.ask = false;
    StepEnd end = package_step();
    EXPECT_EQ(end.outcome, Outcome::Cancelled);
    EXPECT_EQ(end.message, "");
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[1].rfind("ask Component Installation: ", 0), 0u) << rec.calls[1];
    EXPECT_NE(rec.calls[1].find("- gcc\n"), std::string::npos) << rec.calls[1];
    EXPECT_EQ(script_calls().find("--install"), std::string::npos) << script_calls();
}

TEST_F(FlowSteps, PackageStepInstallsWithConsent) {
    check_finds("m gcc\no libfoo\n");
    installs_end("0\n", "o libfoo\n");
    rec.lock_wait = 7;
    StepEnd end = package_step();
    EXPECT_EQ(end.outcome, Outcome::Go);
    ASSERT_EQ(rec.calls.size(), 4u);
    EXPECT_EQ(rec.calls[2], "step Installing the packages the tools need.");
    EXPECT_EQ(rec.calls[3], "step The packages the tools need are installed.");
    // The front's wait goes to the package script; what the install left
    // out is kept for the notice.
    EXPECT_NE(script_calls().find("--lock-wait 7\n"), std::string::npos) << script_calls();
    EXPECT_STREQ(opt_packages_not_installed.c_str(), "o libfoo\n");
}

// The package manager's lock held: what the front answers decides.
struct LockCase {
    const char* name;
    std::vector<LockAnswer> answers;
    std::string statuses;
    Outcome outcome;
    std::string message;
    int attempts;
};

class PackageStepLocked : public FlowSteps, public ::testing::WithParamInterface<LockCase> {};

TEST_P(PackageStepLocked, TheFrontsAnswerDecides) {
    const LockCase& c = GetParam();
    check_finds("m gcc\n");
    installs_end(c.statuses);
    rec.locked = c.answers;
    StepEnd end = package_step();
    EXPECT_EQ(end.outcome, c.outcome);
    EXPECT_EQ(end.message, c.message);
    EXPECT_EQ(read_file(dir.file("attempts")).size(), c.attempts * std::strlen("attempt\n"));
    std::vector<std::string> asked;
    for (const auto& call : rec.calls)
        if (call.rfind("locked ", 0) == 0) asked.push_back(call);
    EXPECT_EQ(asked.size(), std::min<std::size_t>(c.answers.size(), c.attempts)) << asked.size();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PackageStepLocked,
    ::testing::Values(
        LockCase{"RetriedThenInstalled", {LockAnswer::Retry}, "123\n0\n", Outcome::Go, "", 2},
        LockCase{"WaitSpent", {LockAnswer::Retry, LockAnswer::WaitSpent}, "123\n123\n",
                 Outcome::Busy, "the whole wait is spent", 2},
        LockCase{"Cancelled", {LockAnswer::Cancel}, "123\n", Outcome::Cancelled, "", 1},
        LockCase{"GivenUp", {LockAnswer::Fail}, "123\n", Outcome::Failed,
                 "An unknown error occurred while installing the required packages.", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlowSteps, PackageStepFailureNamesWhatWasNotInstalled) {
    check_finds("m gcc\n");
    installs_end("1\n", "m gcc\n");
    StepEnd end = package_step();
    EXPECT_EQ(end.outcome, Outcome::Failed);
    EXPECT_NE(end.message.find("An error occurred while installing the following packages:\n"
                               "- gcc\n"),
              std::string::npos)
        << end.message;
}

// ---- the finish ----

TEST_F(FlowSteps, FinishOffersTheRebootOnlyWhereItIsNeeded) {
    for (int needed : {0, 1}) {
        for (int chosen : {0, 1}) {
            rec = Recording{};
            rec.finish = chosen;
            RunState run{kRecorder, "", needed, 0};
            EXPECT_TRUE(finish_step(run).goes_on());
            EXPECT_EQ(run.reboot_chosen, chosen);
            EXPECT_EQ(rec.calls, std::vector<std::string>{"finish " + std::to_string(action) +
                                                          " offered " + std::to_string(needed) +
                                                          " focus 1"});
        }
    }
}

struct FinishCase {
    const char* name;
    bool required, chosen, rebooted;
    CommandResult how;
    Outcome outcome;
    std::vector<std::string> calls;
};

class FinishOutcome : public ::testing::TestWithParam<FinishCase> {};

TEST_P(FinishOutcome, ARebootLeftUndoneIsTheFrontsToTell) {
    const FinishCase& c = GetParam();
    rec = Recording{};
    EXPECT_EQ(reboot_outcome(kRecorder, c.required, c.chosen, c.rebooted, c.how), c.outcome);
    EXPECT_EQ(rec.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FinishOutcome,
    ::testing::Values(
        FinishCase{"NoRebootNeeded", false, false, false, {}, Outcome::Go, {}},
        FinishCase{"Rebooted", true, true, true, {CommandResult::End::exited, 0}, Outcome::Go, {}},
        FinishCase{"NotChosen", true, false, false, {}, Outcome::RebootNeeded,
                   {"reboot not done, ended 2/0"}},
        FinishCase{"CommandFailed", true, true, false, {CommandResult::End::exited, 1},
                   Outcome::RebootNeeded, {"reboot not done, chosen, ended 0/1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each mode's statuses: the screens end with 0 or 1, the unattended run
// tells nothing to do (3), busy (4) and a reboot left undone (5).
TEST(FrontStatuses, EachModeMapsTheOutcomes) {
    Options options;
    options.mode = RunMode::Unattended;
    const Front& screens = screen_front();
    const Front& unattended = unattended_front(options);
    struct Case {
        Outcome outcome;
        int screens, unattended;
    };
    for (Case c : {Case{Outcome::Go, 0, 0}, Case{Outcome::Cancelled, 0, 0},
                   Case{Outcome::NothingToDo, 3, 3}, Case{Outcome::Busy, 1, 4},
                   Case{Outcome::Failed, 1, 1}, Case{Outcome::RebootNeeded, 0, 5}}) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        EXPECT_EQ(screens.status(c.outcome), c.screens);
        EXPECT_EQ(unattended.status(c.outcome), c.unattended);
    }
}

// A step that does not go on ends the run with its front's status, and
// with its message as a fatal error.
TEST(EndWith, TheFrontsStatusAndTheMessage) {
    EXPECT_EXIT(end_with(kRecorder, {Outcome::Busy, ""}), ::testing::ExitedWithCode(103), "");
    EXPECT_EXIT(end_with(kRecorder, {Outcome::Failed, "it broke"}),
                ::testing::ExitedWithCode(104), "it broke");
}

// ---- the reboot through the command runner ----

// What the runner started, and the shell that stands in for the reboot
// command: it ends with 0 only when its standard input is /dev/null.
std::vector<std::string> spawned;
std::string stand_in;

int record_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    for (int i = 0; argv[i]; ++i) spawned.push_back(argv[i]);
    std::string shell = path;
    char* const replaced[] = {const_cast<char*>(shell.c_str()), const_cast<char*>("-c"),
                              stand_in.data(), nullptr};
    return ::posix_spawn(pid, path, actions, attributes, replaced, envp);
}

struct RebootCase {
    const char* name;
    const char* command;
    bool issued;
    CommandResult::End end;
    int value;
    std::vector<std::string> records;
};

class Reboot : public ::testing::TestWithParam<RebootCase> {};

TEST_P(Reboot, RunsThroughTheRunnerWithItsOwnRecords) {
    const RebootCase& c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    LogPathOverride log(dir.file("install.log"));
    ScopedSeams restore;
    spawned.clear();
    stand_in = c.command;
    seams().spawn = record_spawn;
    // Our own standard input a pipe, which the command must not get.
    int saved_input = ::dup(STDIN_FILENO);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ASSERT_GE(::dup2(pipe_ends[0], STDIN_FILENO), 0);
    CommandResult how;
    bool issued = sys_reboot(&how);
    ::dup2(saved_input, STDIN_FILENO);
    for (int fd : {saved_input, pipe_ends[0], pipe_ends[1]}) ::close(fd);
    EXPECT_EQ(issued, c.issued);
    EXPECT_EQ(how.end, c.end);
    EXPECT_EQ(how.value, c.value);
    ASSERT_FALSE(spawned.empty());
    EXPECT_EQ(spawned.back(), kRebootCommand);
    EXPECT_TRUE(IsRecords(read_file(log.path()), c.records));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, Reboot,
    ::testing::Values(
        RebootCase{"Issued", "test \"$(readlink /proc/self/fd/0)\" = /dev/null", true,
                   CommandResult::End::exited, 0, {"Guest OS is going to reboot.\n"}},
        RebootCase{"Failed", "exit 3", false, CommandResult::End::exited, 3,
                   {"Guest OS is going to reboot.\n", "Error: reboot can not be invoked.\n"}},
        RebootCase{"Killed", "kill -9 $$", false, CommandResult::End::killed, 9,
                   {"Guest OS is going to reboot.\n",
                    std::string("command ") + kRebootCommand + " got signal 9\n",
                    "Error: reboot can not be invoked.\n"}},
        RebootCase{"OutputLogged", "echo going down", true, CommandResult::End::exited, 0,
                   {"Guest OS is going to reboot.\n", "going down\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
