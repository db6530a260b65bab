// The exit path, the fatal-error path and the message boxes before the
// screen is up (plain mode). The ending calls run in forked children; the
// log and what a child wrote to standard error are read back from files.
#include "ui/dialog.h"

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/exit.h"
#include "ui/screen.h"
#include "unit_support.h"

namespace {

using unit_support::IsRecords;
using unit_support::read_file;

// Sends standard error of the calling process to a file.
void stderr_to(const std::string& path) {
    std::fflush(stderr);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, 2) < 0) _exit(99);
    ::close(fd);
}

std::string patterned(std::size_t length) {
    std::string s;
    s.reserve(length);
    for (std::size_t i = 0; i < length; ++i) s += static_cast<char>('A' + (i * 11 + i / 26) % 26);
    return s;
}

class PlainDialogDeathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        innewt = 0;
        // The children's exit path may write the console level back: only
        // ever to the scratch file.
        ASSERT_EQ(std::string(unit_support::printk_scratch.file()).rfind("/tmp/", 0), 0u);
    }
    std::string log_text() const { return read_file(log_.path()); }
    std::string err_text() const { return read_file(err_); }

    unit_support::ScratchDir dir_;
    unit_support::LogPathOverride log_{dir_.file("install.log")};
    std::string err_ = dir_.file("stderr.txt");
};

TEST_F(PlainDialogDeathTest, InsExitBeforeTheScreenLogsTheCodeAndExitsWithIt) {
    for (int code : {0, 1, 2}) {
        SCOPED_TRACE(code);
        std::remove(log_.path().c_str());
        EXPECT_EXIT(insExit(code), ::testing::ExitedWithCode(code), "");
        EXPECT_TRUE(IsRecords(log_text(), {"Exiting with code " + std::to_string(code) + "\n"}));
    }
}

TEST_F(PlainDialogDeathTest, ErrorWritesTheMessageToStderrLogsItAndExits) {
    EXPECT_EXIT(
        {
            stderr_to(err_);
            Error(1, "Could not read %s: %s\n", "a", "b");
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(err_text(), "Could not read a: b\n\n") << "the message, then an empty line";
    EXPECT_TRUE(IsRecords(log_text(), {"Error: Could not read a: b\n\n", "Exiting with code 1\n"}));
}

TEST_F(PlainDialogDeathTest, ErrorExitsWithTheGivenCode) {
    EXPECT_EXIT(
        {
            stderr_to(err_);
            Error(3, "code %d", 3);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(err_text(), "code 3\n");
    EXPECT_TRUE(IsRecords(log_text(), {"Error: code 3\n", "Exiting with code 3\n"}));
}

TEST_F(PlainDialogDeathTest, LongFatalMessagesAreKeptWhole) {
    for (std::size_t length : {999u, 1000u, 1001u, 1999u, 2000u, 5000u, 12345u}) {
        SCOPED_TRACE(length);
        std::remove(log_.path().c_str());
        const std::string message = patterned(length);
        EXPECT_EXIT(
            {
                stderr_to(err_);
                Error(1, "%s", message.c_str());
            },
            ::testing::ExitedWithCode(1), "");
        EXPECT_EQ(err_text(), message + "\n");
        EXPECT_TRUE(IsRecords(log_text(), {"Error: " + message + "\n", "Exiting with code 1\n"}));
    }
}

TEST_F(PlainDialogDeathTest, ArgumentsAfterALongOneSurviveTheBufferGrowing) {
    const std::string head = patterned(2500), tail = patterned(1700);
    const std::string expected = head + "|42|" + tail + "|x";
    EXPECT_EXIT(
        {
            stderr_to(err_);
            Error(1, "%s|%d|%s|%c", head.c_str(), 42, tail.c_str(), 'x');
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(err_text(), expected + "\n");
    EXPECT_TRUE(IsRecords(log_text(), {"Error: " + expected + "\n", "Exiting with code 1\n"}));
}

class PlainMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        innewt = 0;
    }

    unit_support::ScratchDir dir_;
    unit_support::LogPathOverride log_{dir_.file("install.log")};
};

TEST_F(PlainMessageTest, MessageBoxesPrintTheTextAndANewline) {
    struct Case {
        const char* name;
        int (*show)(const char*);
    };
    const Case cases[] = {
        {"show_message", [](const char* t) { return show_message(t, " OK "); }},
        {"show_message2 titled", [](const char* t) { return show_message2(t, " OK ", "Notice"); }},
        {"show_message2 untitled", [](const char* t) { return show_message2(t, " OK ", nullptr); }},
        {"show_strmessage", [](const char* t) { return show_strmessage(t, " OK "); }},
    };
    const std::string text = "Two lines\nof text";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        int result = c.show(text.c_str());
        std::fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, text + "\n");
        EXPECT_EQ(result, static_cast<int>(text.size() + 1)) << "the write's result";
    }
    EXPECT_FALSE(unit_support::exists(log_.path())) << "message boxes log nothing";
}

}  // namespace
