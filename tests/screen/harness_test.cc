// The screen harness itself, against tiny shell programs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "harness/terminal.h"

namespace screen {
namespace {

// Runs the script with `/bin/sh -c`. Scripts that must stay on screen end in `exec sleep 30`: the
// sleep keeps the terminal open while the test looks, and `exec` puts it in the shell's place, so
// the pid stays the same and a signal reaches the sleep itself.
Command shell(const std::string& script) { return {{"/bin/sh", "-c", script}, {}, ""}; }

bool has(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

TEST(Terminal, RendersUtf8LineDrawingAtCursorPositions) {
    Terminal t(shell("printf '\\033[2J\\033[5;10H┌─┐ hello\\033[6;10H└─┘'; exec sleep 30"));
    ASSERT_TRUE(t.wait_for("hello"));
    // The escape counts rows and columns from 1, Pos from 0: `5;10H` is row 4, column 9, and the
    // four cells of "┌─┐ " put hello at column 13. Counting UTF-8 bytes instead of cells would
    // give 19.
    EXPECT_EQ(t.find("hello"), (Pos{4, 13}));
    EXPECT_EQ(t.row(4), "         ┌─┐ hello");
    EXPECT_EQ(t.row(5), "         └─┘");
    EXPECT_EQ(t.cell(4, 10).text, "─");
    EXPECT_TRUE(has(t.screen_text(), "┌─┐ hello\n         └─┘"));
}

// A character whose bytes come in two reads (a serial line delivers a few
// bytes at a time) is one character, not two replacement characters.
TEST(Terminal, JoinsACharacterCutBetweenTwoReads) {
    // The first sleep falls after two of the three bytes of "├", the second after one of the three
    // bytes of "─", so both ways of cutting a three-byte character are tried.
    Terminal t(shell("printf 'x\\342\\224'; sleep 0.5; printf '\\234 y\\342'; sleep 0.5; "
                     "printf '\\224\\200 done'; exec sleep 30"));
    ASSERT_TRUE(t.wait_for("done"));
    EXPECT_EQ(t.row(0), "x├ y─ done");
    // The three printf calls send 3, 4 and 7 bytes. The row shows ten characters, so this counts
    // what was read, not cells.
    EXPECT_EQ(t.bytes_read(), 14u);
}

// What the line carries each way: the program's output with the echo of the
// keys (the terminal's "\r\n" for Enter), and the keys.
TEST(Terminal, CountsTheBytesEachWay) {
    Terminal t(shell("printf abcdef; read line; printf got; exec sleep 30"));
    ASSERT_TRUE(t.wait_for("abcdef"));
    EXPECT_EQ(t.bytes_read(), 6u);
    t.type("xy\r");
    ASSERT_TRUE(t.wait_for("got"));
    EXPECT_EQ(t.bytes_written(), 3u);
    // 6 bytes of abcdef, 4 of echo ("xy" and "\r\n") and 3 of got. The `read` keeps "got" back
    // until Enter, which is why the count of 6 above cannot run ahead.
    EXPECT_EQ(t.bytes_read(), 13u);
}

TEST(Terminal, ReportsColoursAndAttributesOfCells) {
    // In these sequences 30+n picks foreground n and 40+n background n, so 31 and 47 must come
    // back as indexes 1 and 7. The 0 resets everything, which leaves "plain" with the default
    // colour.
    Terminal t(
        shell("printf '\\033[1;31;47mBOLD\\033[0m plain \\033[7mREV\\033[0m'; exec sleep 30"));
    ASSERT_TRUE(t.wait_for("REV"));
    auto bold = t.style_of("BOLD");
    ASSERT_TRUE(bold);
    EXPECT_TRUE(bold->bold);
    EXPECT_TRUE(bold->fg.indexed);
    EXPECT_EQ(bold->fg.index, 1);
    EXPECT_EQ(bold->bg.index, 7);
    auto plain = t.style_of("plain");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->bold);
    EXPECT_TRUE(plain->fg.is_default);
    EXPECT_TRUE(t.style_of("REV")->reverse);
    EXPECT_FALSE(t.style_of("absent"));
}

TEST(Terminal, TellsTheFocusedOfTwoButtonsByColourAndCursor) {
    // Two buttons as newt draws them: different colours, the cursor on the focused one.
    Terminal t(
        shell("printf '\\033[5;5H\\033[37;41m Yes \\033[0m\\033[5;20H\\033[31;47m No "
              "\\033[0m\\033[5;21H';"
              "exec sleep 30"));
    ASSERT_TRUE(t.wait_for("No"));
    EXPECT_EQ(t.cursor(), (Pos{4, 20}));
    // `5;21H` is row 4, column 20, the second cell of " No ", which starts at column 19.
    EXPECT_EQ(t.focused({" Yes ", " No "}), " No ");
    EXPECT_NE(*t.style_of(" Yes "), *t.style_of(" No "));
}

// No reset stands between the two texts, so " No " keeps the colours of " Yes ". The cursor is on
// " No " as in the test before, yet focused() names neither: without a difference in colour the
// cursor does not decide.
TEST(Terminal, FocusIsUndecidedWhenButtonsLookAlike) {
    Terminal t(shell(
        "printf '\\033[5;5H\\033[37;41m Yes \\033[5;20H No \\033[0m\\033[5;21H'; exec sleep 30"));
    ASSERT_TRUE(t.wait_for("No"));
    EXPECT_EQ(t.focused({" Yes ", " No "}), "");
}

TEST(Terminal, TypedBytesReachTheProgram) {
    Terminal t(shell("echo ready; read line; echo \"got:$line\"; exec sleep 30"));
    ASSERT_TRUE(t.wait_for("ready"));
    EXPECT_TRUE(t.running());
    t.type("abc");
    t.type(key::Enter);
    // The echo of the keys shows just "abc", so "got:abc" can come only from the program, after
    // Enter has completed the line for `read`.
    EXPECT_TRUE(t.wait_for("got:abc"));
}

// The reply ESC[3;7R is six bytes without a newline, hence `-icanon`, `min 6` and `bs=6`. `-echo`
// keeps the raw reply off the screen, and `tr` turns its escape into a visible E.
TEST(Terminal, AnswersTerminalQueries) {
    // A cursor-position request must be answered, or programs that ask hang.
    Terminal t(shell(
        "stty -icanon -echo min 6; printf '\\033[3;7H\\033[6n';"
        "r=$(dd bs=6 count=1 2>/dev/null | tr '\\033' E); printf '\\033[10;1Hreply:%s' \"$r\";"
        "exec sleep 30"));
    EXPECT_TRUE(t.wait_for("reply:E[3;7R"));
}

TEST(Terminal, WaitGoneSeesTextDisappear) {
    Terminal t(shell("echo first; read x; printf '\\033[2J\\033[Hsecond'; exec sleep 30"));
    ASSERT_TRUE(t.wait_for("first"));
    // Taken while the program still blocks in `read`, so it holds the old screen for wait_change()
    // to compare with.
    std::string before = t.screen_text();
    t.type(key::Enter);
    EXPECT_TRUE(t.wait_gone("first"));
    EXPECT_TRUE(t.wait_change(before));
    EXPECT_TRUE(t.contains("second"));
}

TEST(Terminal, FailedWaitCarriesTheScreen) {
    Terminal t(shell("echo visible-text; exec sleep 30"));
    ASSERT_TRUE(t.wait_for("visible-text"));
    auto r = t.wait_for("never-shown", 200ms);
    EXPECT_FALSE(r);
    std::string msg = r.message();
    EXPECT_TRUE(has(msg, "never-shown")) << msg;
    EXPECT_TRUE(has(msg, "|visible-text")) << msg;
    EXPECT_TRUE(has(msg, "cursor")) << msg;
}

TEST(Terminal, FailedWaitEndsEarlyWhenTheProgramIsGone) {
    Terminal t(shell("echo bye"));
    auto start = std::chrono::steady_clock::now();
    auto r = t.wait_for("never-shown", 8s);
    EXPECT_FALSE(r);
    // A wait that ran to its limit would take 8 seconds, so staying under 5 shows that the
    // program's end cut it short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(has(r.message(), "bye")) << r.message();
}

TEST(Terminal, WaitExitGivesTheExitCode) {
    Terminal t(shell("echo done; exit 3"));
    EXPECT_EQ(t.wait_exit(), ExitStatus::code(3));
    EXPECT_TRUE(t.contains("done"));
    EXPECT_EQ(t.exit_status(), ExitStatus::code(3));
    EXPECT_FALSE(t.running());
}

TEST(Terminal, ExitMismatchCarriesTheScreen) {
    Terminal t(shell("echo last-words; exit 2"));
    auto r = t.exits_with(ExitStatus::code(0));
    EXPECT_FALSE(r);
    std::string msg = r.message();
    EXPECT_TRUE(has(msg, "got exit code 2")) << msg;
    EXPECT_TRUE(has(msg, "|last-words")) << msg;
    // The status outlives the failed comparison above and can be asked for again.
    EXPECT_TRUE(t.exits_with(ExitStatus::code(2)));
}

TEST(Terminal, SignalEndsTheProgram) {
    Terminal t(shell("echo ready; exec sleep 30"));
    ASSERT_TRUE(t.wait_for("ready"));
    t.send_signal(SIGTERM);
    EXPECT_EQ(t.wait_exit(), ExitStatus::signal(SIGTERM));
}

TEST(Terminal, HangUpSendsSighup) {
    Terminal t(shell("echo ready; exec sleep 30"));
    ASSERT_TRUE(t.wait_for("ready"));
    t.hang_up();
    EXPECT_EQ(t.wait_exit(), ExitStatus::signal(SIGHUP));
}

TEST(Terminal, ResizeChangesTheProgramsWindowSize) {
    Terminal t(
        shell("trap 'echo size=$(stty size)' WINCH; stty size; while :; do sleep 0.05; done"), 80,
        24);
    // The trap is set before the first `stty size`, so once "24 80" shows, a resize cannot come
    // too early. The loop sleeps in short steps because a shell runs a trap only after its
    // foreground command ends.
    ASSERT_TRUE(t.wait_for("24 80"));
    t.resize(100, 30);
    EXPECT_EQ(t.cols(), 100);
    EXPECT_EQ(t.rows(), 30);
    EXPECT_TRUE(t.wait_for("size=30 100"));
}

TEST(Terminal, StartsInTheGivenSizeDirectoryAndEnvironment) {
    Command c = shell(
        "echo \"$(stty size) dir=$(pwd) term=$TERM lang=$LANG x=${X:-unset}\"; exec sleep 30");
    c.cwd = "/usr";
    c.env = env_with(default_env(), {"X=42"});
    Terminal t(c, 100, 30);
    EXPECT_TRUE(t.wait_for("30 100 dir=/usr term=xterm lang=C.UTF-8 x=42"));
}

TEST(Terminal, EnvWithSetsReplacesAndRemoves) {
    auto env = env_with({"A=1", "B=2", "C=3"}, {"A=9", "B", "D=4"});
    // An entry with "=" sets and one without removes. The untouched entries come first, then the
    // set ones in the order given, so the replaced A moves behind C.
    EXPECT_EQ(env, (std::vector<std::string>{"C=3", "A=9", "D=4"}));
}

TEST(Terminal, DestructorEndsAProgramStillRunning) {
    char path[] = "/tmp/harness-pid.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    pid_t child = -1;
    {
        Terminal t(shell(std::string("echo $$ > ") + path + "; echo ready; exec sleep 30"));
        ASSERT_TRUE(t.wait_for("ready"));
        child = t.pid();
    }
    std::ifstream in(path);
    pid_t written = -1;
    in >> written;
    unlink(path);
    EXPECT_EQ(written, child);
    errno = 0;
    // A child still running would give 0 here and a zombie its pid. Only a child already waited
    // for gives -1 with ECHILD.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);  // already reaped: no zombie left
    EXPECT_EQ(errno, ECHILD);
}

TEST(RunWithoutTerminal, HasNoControllingTerminal) {
    char path[] = "/tmp/harness-out.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    auto status = run_without_terminal(
        shell("if (exec 3</dev/tty) 2>/dev/null; then echo has-tty; else echo no-tty; fi;"
              "read x || echo stdin-empty; exit 4"),
        path);
    std::string out = read_file(path);
    unlink(path);
    EXPECT_EQ(status, ExitStatus::code(4));
    EXPECT_EQ(out, "no-tty\nstdin-empty\n");
}

}  // namespace
}  // namespace screen
