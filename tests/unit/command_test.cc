// The command runner against real shell commands, with the log parsed back.
#include "exec/command.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/product.h"
#include "base/seams.h"
#include "base/session.h"
#include "exec/command_internal.h"
#include "unit_support.h"

namespace {

// The records a command's output is logged as: once a record's worth has
// come, up to its last line end within that size (a longer line at the
// size), the rest last; each record ends its line in the log.
std::vector<std::string> output_records(const std::string& output) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < output.size();) {
        std::size_t n = output.size() - at;
        // If the chunk size were 10, "abc\ndefghijk\n" (13 bytes) would give "abc\n", as the last
        // line end within the first 10 bytes is at index 3, and then the remaining 9 bytes as the
        // rest.
        if (n >= kChunkSize) {
            // rfind takes the last index it may match, here the chunk's last byte. It can run back
            // past the start of this piece and find a line end already used, so a hit before `at`
            // counts as none and the line is cut at the chunk size.
            std::size_t end = output.rfind('\n', at + kChunkSize - 1);
            n = end != std::string::npos && end >= at ? end - at + 1 : kChunkSize;
        }
        std::string record = output.substr(at, n);
        // The added line end is not part of the output: `at` moves on by n, so no byte is skipped.
        // n is at least 1 here, which back() needs.
        if (record.back() != '\n') record += '\n';
        out.push_back(record);
        at += n;
    }
    return out;
}

// What a test routine saw of its activity block.
struct Seen {
    std::atomic<bool> called{false};
    std::atomic<bool> finished{false};
    std::atomic<int> running_at_start{-1};
    char message[sizeof ActivityBlock::message] = {};
    std::string started_file;  // created once the flag has been read
} seen;

// Has the signature of a pthread start routine. It notes the flag and the message as they are at
// its start, then stays until the runner clears the flag, so `finished` shows that the flag was
// cleared and that the runner waited for the thread.
void* copying_routine(void* argument) {
    auto* block = static_cast<ActivityBlock*>(argument);
    seen.running_at_start = block->running.load();
    std::memcpy(seen.message, block->message, sizeof seen.message);
    seen.called = true;
    // Tells a waiting shell command that the flag and message have been read. The file is created
    // after both, so a command that ends on seeing it cannot clear the flag too early.
    if (!seen.started_file.empty()) {
        int fd = open(seen.started_file.c_str(), O_WRONLY | O_CREAT, 0600);
        if (fd >= 0) close(fd);
    }
    while (block->running.load() != 0) usleep(1000);
    seen.finished = true;
    return nullptr;
}

class CommandTest : public ::testing::Test {
protected:
    // `seen` is global and outlives each fixture, so what an earlier test left there is cleared. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        seen.called = false;
        seen.finished = false;
        seen.running_at_start = -1;
        seen.message[0] = '\0';
        seen.started_file.clear();
    }

    std::string log_text() const { return unit_support::read_file(log_); }

    // The messages of the log's records, in order.
    std::vector<std::string> entries() const {
        const std::string text = log_text();
        // Without this guard a log with no records, which some test might expect, would be
        // reported as lacking its first timestamp.
        if (!text.empty()) {
            EXPECT_TRUE(unit_support::stamp_at(text, 0)) << "log does not start with a timestamp";
        }
        return unit_support::log_records_in(text);
    }

    // status_entry("true", 0) gives "execCmd: true [0]\n".
    static std::string status_entry(const std::string& command, int code) {
        return "execCmd: " + command + " [" + std::to_string(code) + "]\n";
    }

    // The records a text's output is logged as, followed by the status.
    static std::vector<std::string> chunked(const std::string& output, const std::string& status) {
        std::vector<std::string> out = output_records(output);
        out.push_back(status);
        return out;
    }

    // Must stay declared ahead of the log override and the two references, whose initialisers use
    // it. Destruction runs the other way, so the override goes while the directory object still
    // exists.
    unit_support::ScratchDir scratch_;
    // Every global and stand-in a test changes goes with the test.
    unit_support::LogPathOverride log_override_{scratch_.file("install.log")};
    const std::string& dir_ = scratch_.path();
    const std::string& log_ = log_override_.path();
};

// Output of `seq 1 last`.
std::string seq_output(int last) {
    std::string out;
    for (int i = 1; i <= last; ++i) out += std::to_string(i) + "\n";
    return out;
}

// Exit codes come back unchanged, while a shell ended by a signal gives -1 and a record worded
// differently. `$$` is the shell's own process ID, so `kill -9 $$` ends the very process whose
// status is collected.
TEST_F(CommandTest, StatusIsDecodedAndLoggedAfterTheOutput) {
    struct Case {
        std::string command;
        std::string output;
        int result;
        std::string entry;
    } cases[] = {
        {"exit 0", "", 0, "execCmd: exit 0 [0]\n"},
        {"exit 123", "", 123, "execCmd: exit 123 [123]\n"},
        {"kill -9 $$", "", -1, "command kill -9 $$ got signal 9\n"},
        // The shell's own failure is an ordinary exit code.
        {"no-such-command-here 2>/dev/null", "", 127,
         "execCmd: no-such-command-here 2>/dev/null [127]\n"},
        {"echo out; exit 5", "out\n", 5, "execCmd: echo out; exit 5 [5]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Starts each case with a fresh log, so entries() holds the records of one command.
        std::remove(log_.c_str());
        EXPECT_EQ(execCmd(c.command.c_str()), c.result);
        std::vector<std::string> expected;
        // A command that prints nothing has no output record, not an empty one.
        if (!c.output.empty()) expected.push_back(c.output);
        expected.push_back(c.entry);
        EXPECT_EQ(entries(), expected);
    }
}

TEST_F(CommandTest, CommandPrintingNothingLeavesTheCaptureAsItWas) {
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "holding earlier text" : "without text");
        std::remove(log_.c_str());
        CapturedText text;
        if (earlier) {
            ASSERT_EQ(execCmd2("printf 'earlier output'", &text), 0);
        }
        // Comparing the pointer afterwards shows that the silent command neither released nor
        // moved the block, which the text alone would not tell.
        const char* before = text.data();
        // Drops the records of the command that supplied the earlier text; the last check expects
        // the record of `true` alone.
        std::remove(log_.c_str());

        EXPECT_EQ(execCmd2("true", &text), 0);
        EXPECT_EQ(text.has_text(), earlier);
        EXPECT_EQ(text.data(), before);
        EXPECT_EQ(text.view(), earlier ? "earlier output" : "");
        EXPECT_EQ(entries(), std::vector<std::string>{status_entry("true", 0)});
    }
}

// The first text is the longer one on purpose. If only the bytes were overwritten, the capture
// would read "abcuch longer earlier text"; view() checks that the size was reset and c_str() that
// a new terminator was written.
TEST_F(CommandTest, NewOutputOverwritesAnEarlierCaptureFromItsStart) {
    CapturedText text;
    ASSERT_EQ(execCmd2("printf 'a much longer earlier text'", &text), 0);
    EXPECT_EQ(execCmd2("printf abc", &text), 0);
    EXPECT_EQ(text.view(), "abc");
    EXPECT_STREQ(text.c_str(), "abc");
    // Room taken for reads that never came is given back.
    EXPECT_LE(text.capacity(), 4096u);
}

// Fast output, output of megabytes, and output that trickles in smaller
// pieces than a chunk are all captured whole and logged in full chunks with
// the rest last.
TEST_F(CommandTest, LongOutputIsCapturedWholeAndLoggedInChunks) {
    // 299 characters and the line end make 300 bytes, so the 30 trickled lines come to 9000 bytes.
    // The two seq outputs are 13893 and 1988895 bytes long.
    std::string line(299, 'x');
    std::string trickle;
    for (int i = 0; i < 30; ++i) trickle += line + "\n";
    struct Case {
        std::string command;
        std::string output;
    } cases[] = {
        {"seq 1 3000", seq_output(3000)},
        {"seq 1 300000", seq_output(300000)},  // megabytes: read straight into the capture
        {"for i in $(seq 1 30); do echo " + line + "; sleep 0.01; done", trickle},
    };
    for (const Case& c : cases) {
        // Without a capture the runner has nowhere to keep the text, yet the log must come out the
        // same, so both ways are compared with the same records.
        for (bool capturing : {true, false}) {
            // Shortened because one command contains the whole 299-character line.
            SCOPED_TRACE(c.command.substr(0, 20) + (capturing ? " captured" : " logged only"));
            // Keeps the cases meaningful should the chunk size change: a shorter output might
            // never need cutting.
            ASSERT_GT(c.output.size(), 2 * kChunkSize);
            std::remove(log_.c_str());
            CapturedText text;
            EXPECT_EQ(execCmd2(c.command.c_str(), capturing ? &text : nullptr), 0);
            if (capturing) {
                EXPECT_EQ(text.view(), c.output);
            }
            EXPECT_EQ(entries(), chunked(c.output, status_entry(c.command, 0)));
        }
    }
}

// The captured text, read as a text, ends at the first NUL; the log keeps
// every byte, a NUL shown as "^@".
TEST_F(CommandTest, NulEndsTheCapturedTextButNoLogRecord) {
    std::string command = "printf 'ab\\0cd'; head -c 4200 /dev/zero | tr '\\0' q; printf 'e\\0f'";
    // The lengths are given because a string built from a bare literal would end at its first NUL.
    // In all there are 5 + 4200 + 3 = 4208 bytes.
    std::string output = std::string("ab\0cd", 5) + std::string(4200, 'q') + std::string("e\0f", 3);
    CapturedText text;
    EXPECT_EQ(execCmd2(command.c_str(), &text), 0);
    // The size counts the bytes past the NUL as well, 4208 in all, although c_str() read as a C
    // string stops after "ab".
    EXPECT_EQ(text.size(), output.size());
    EXPECT_EQ(std::string(text.data(), text.size()), output);
    EXPECT_STREQ(text.c_str(), "ab");
    std::vector<std::string> expected = output_records(output);
    // There is no line end in the output, so the first record is cut at the chunk size. The count
    // also ties the 4200 above to that size: a much smaller or larger chunk would give another
    // number of records.
    ASSERT_EQ(expected.size(), 2u);
    for (std::string& record : expected) {
        // NULs are replaced after the cutting, since record sizes count the command's raw bytes
        // and not the two characters shown. The replacement contains no NUL, so the loop ends.
        for (std::size_t at; (at = record.find('\0')) != std::string::npos;)
            record.replace(at, 1, "^@");
    }
    expected.push_back(status_entry(command, 0));
    EXPECT_EQ(entries(), expected);
}

// A null message stands for the default text. One that is too long is cut to the array size less
// one, which leaves room for the terminator.
TEST_F(CommandTest, ThreadGetsTheMessageCutToTheBlock) {
    struct Case {
        const char* message;
        std::string expected;
    } cases[] = {
        {nullptr, "Please wait while downloading is in progress"},
        {"Installing", "Installing"},
        {nullptr, std::string(sizeof ActivityBlock::message - 1, 'm')},
    };
    std::string long_message(5000, 'm');
    // The third case starts with a null message, since the long string it points to is only built
    // here; that string must outlive the loop.
    cases[2].message = long_message.c_str();
    // The command ends only after the thread has looked at the flag.
    seen.started_file = dir_ + "/started";
    // The loop gives up after 1000 sleeps of 0.01 s, about 10 s, so a thread that never starts
    // makes the test fail and not hang.
    std::string command = "i=0; while [ ! -e " + seen.started_file +
                          " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; "
                          "echo done; exit 3";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.substr(0, 20));
        // A file left by the previous case would let this command end at once, before its own
        // thread has looked at the flag.
        std::remove(seen.started_file.c_str());
        seen.called = false;
        seen.finished = false;
        CapturedText text;
        EXPECT_EQ(execCmd3(command.c_str(), &text, copying_routine, c.message), 3);
        EXPECT_TRUE(seen.called);
        EXPECT_TRUE(seen.finished) << "the runner returned before joining its thread";
        // The flag must be raised before the thread is created; otherwise the routine could read 0
        // and leave immediately.
        EXPECT_EQ(seen.running_at_start, 1);
        EXPECT_EQ(std::string(seen.message), c.expected);
        EXPECT_EQ(text.view(), "done\n");
    }
}

TEST_F(CommandTest, FailedThreadCreationIsLoggedAndTheCommandStillRuns) {
    // Returns the error number as pthread_create does, without touching errno, so the runner has
    // to take the reason from the return value.
    seams().start_thread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
        return EAGAIN;
    };
    CapturedText text;
    EXPECT_EQ(execCmd3("seq 1 3; exit 123", &text, copying_routine, nullptr), 123);
    EXPECT_FALSE(seen.called);
    EXPECT_EQ(text.view(), seq_output(3));
    // The thread failure is logged ahead of the output, and neither the capture nor the exit code
    // 123 is affected by it.
    EXPECT_EQ(entries(), (std::vector<std::string>{
                             std::string("can't start thread: ") + std::strerror(EAGAIN) + "\n",
                             seq_output(3), status_entry("seq 1 3; exit 123", 123)}));
}

// The lowest descriptor number free now.
int lowest_free_descriptor() {
    // open() hands out the lowest free number, so taking one and closing it again reveals it. The
    // result is -1 when none is left.
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd;
}

using unit_support::ScreenFlag;

TEST_F(CommandTest, ShellThatCannotBeStartedIsLoggedAndNothingElseHappens) {
    struct Case {
        const char* name;
        int screen;            // innewt
        int free_descriptors;  // 0: as many as there are
        bool spawn_fails;
    } cases[] = {
        // The pipe needs two, the log one.
        {"no descriptors for the output pipe", 0, 1, false},
        // The output pipe gets its two; the error pipe finds one.
        {"no descriptors for the error pipe", 1, 3, false},
        {"the shell does not start", 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(log_.c_str());
        // Undoes a replaced spawn at the end of each turn, so one case's failure does not carry
        // over into the next.
        ScopedSeams this_case;
        if (c.spawn_fails)
            seams().spawn = [](pid_t*, const char*, const posix_spawn_file_actions_t*,
                               const posix_spawnattr_t*, char* const*, char* const*) {
                // posix_spawn reports failure through its return value, and this does the same.
                return ENOENT;
            };
        int lowest = lowest_free_descriptor();
        ASSERT_GE(lowest, 0);
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        if (c.free_descriptors) {
            struct rlimit tight = saved;
            // The limit is one above the highest number that may be opened. With lowest 5 and 3
            // free descriptors it becomes 8, so 5, 6 and 7 remain. Only the soft limit is lowered,
            // so the process may raise it again.
            tight.rlim_cur = static_cast<rlim_t>(lowest + c.free_descriptors);
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        }
        CapturedText text;
        int result;
        {
            ScreenFlag screen(c.screen);
            result = execCmd3("echo never", &text, copying_routine, nullptr);
        }
        // Restored before the checks, because reading the log and probing for a free descriptor
        // both need to open files.
        setrlimit(RLIMIT_NOFILE, &saved);

        EXPECT_EQ(result, -1);
        // The failure has to be noticed before the activity thread is started, so the routine must
        // not have run.
        EXPECT_FALSE(seen.called);
        EXPECT_FALSE(text.has_text());
        EXPECT_EQ(entries(), std::vector<std::string>{"Error on popen(echo never)\n"});
        // A leaked end would occupy the lowest number and push the next free one up.
        EXPECT_EQ(lowest_free_descriptor(), lowest) << "a pipe end was left open";
    }
}

TEST_F(CommandTest, UncollectableStatusIsLogged) {
    // With SIGCHLD ignored the kernel reaps the shell itself.
    struct sigaction ignore = {}, saved;
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
    CapturedText text;
    // The output arrives in full; it is the wait for the shell that fails, as the kernel keeps no
    // status for an ignored child. The result is therefore -1 even though the command succeeded.
    int result = execCmd2("echo gone", &text);
    sigaction(SIGCHLD, &saved, nullptr);

    EXPECT_EQ(result, -1);
    EXPECT_EQ(text.view(), "gone\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"gone\n", "error in pclose(echo gone)\n"}));
}

std::atomic<int> interrupted_reads{0};
std::atomic<int> alarms{0};

TEST_F(CommandTest, InterruptedReadsAreRetriedSilently) {
    // A handler without SA_RESTART, as newt installs for the resize signal.
    struct sigaction on_alarm = {}, saved;
    on_alarm.sa_handler = [](int) { ++alarms; };
    sigemptyset(&on_alarm.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &on_alarm, &saved), 0);
    // Counts interruptions and passes the result on unchanged. The count appears in the failure
    // message below but is not checked, since an alarm may hit the poll instead.
    seams().read_pipe = [](int fd, void* buffer, std::size_t count) {
        ssize_t n = ::read(fd, buffer, count);
        if (n < 0 && errno == EINTR) ++interrupted_reads;
        return n;
    };
    interrupted_reads = 0;
    alarms = 0;
    // Values are seconds and microseconds: the first alarm comes after 2 ms and then one every 2
    // ms. The command sleeps 10 times 20 ms, so about 100 alarms are due, well above the 10
    // demanded below.
    struct itimerval every = {{0, 2000}, {0, 2000}}, off = {};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);

    std::string command = "for i in $(seq 1 10); do echo line $i; sleep 0.02; done";
    CapturedText text;
    int result = execCmd2(command.c_str(), &text);
    // The timer must stop before the old handler returns, because the default action of SIGALRM
    // ends the process.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);

    std::string output;
    for (int i = 1; i <= 10; ++i) output += "line " + std::to_string(i) + "\n";
    // The runner reads only what has come and waits for the rest in poll:
    // the alarms interrupt that wait, or a read.
    EXPECT_GT(alarms.load(), 10) << interrupted_reads.load() << " reads interrupted";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(text.view(), output);
    // No read error may show up in the log. The ten lines come to 71 bytes and form a single
    // record although they arrive one by one.
    EXPECT_EQ(entries(), chunked(output, status_entry(command, 0)));
}

std::atomic<int> read_calls{0};
std::atomic<int> failing_reads{0};  // reads that fail before the pipe is read

ssize_t failing_read(int fd, void* buffer, std::size_t count) {
    // The counter is compared before it is raised: with one failure allowed, call 0 fails and call
    // 1 reads the pipe. The failing calls consume nothing, so the output is still there for the
    // later reads.
    if (read_calls++ < failing_reads) {
        errno = EIO;
        return -1;
    }
    return ::read(fd, buffer, count);
}

// One failure less than the limit must still deliver the whole output; 1 << 30 failures means that
// in practice no read succeeds and the runner gives up.
TEST_F(CommandTest, ReadErrorsAreLoggedAndAFailingPipeIsGivenUp) {
    struct Case {
        std::string command;
        int failures;
        int result;
        std::string output;  // what is captured
        std::string last;    // the last log entry
    } cases[] = {
        {"printf 'hello\\n'", 1, 0, "hello\n", status_entry("printf 'hello\\n'", 0)},
        {"printf 'hello\\n'", kMaxReadErrors - 1, 0, "hello\n",
         status_entry("printf 'hello\\n'", 0)},
        // Reading stops; the status is still collected.
        {"sleep 0.2; exit 7", 1 << 30, 7, "", status_entry("sleep 0.2; exit 7", 7)},
        // A writer that never ends is stopped by its broken pipe.
        {"exec yes", 1 << 30, -1, "",
         "command exec yes got signal " + std::to_string(SIGPIPE) + "\n"},
    };
    // The shell inherits the disposition: a broken pipe ends `yes`.
    struct sigaction by_default = {}, saved;
    by_default.sa_handler = SIG_DFL;
    // An ignored SIGPIPE would stay ignored across exec, and `yes` would then see write errors in
    // place of the signal expected here. `exec` makes `yes` replace the shell, so the signal ends
    // the process whose status is collected.
    ASSERT_EQ(sigaction(SIGPIPE, &by_default, &saved), 0);
    seams().read_pipe = failing_read;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " with " + std::to_string(c.failures) + " failures");
        std::remove(log_.c_str());
        // Both counters are shared by all cases, so they are set anew before each command.
        read_calls = 0;
        failing_reads = c.failures;
        CapturedText text;
        EXPECT_EQ(execCmd2(c.command.c_str(), &text), c.result);
        EXPECT_EQ(text.view(), c.output);

        bool gives_up = c.failures >= kMaxReadErrors;
        std::string error = "error in reading output of command " + c.command + "\n";
        std::string gave_up = "gave up reading output of command " + c.command + " after " +
                              std::to_string(kMaxReadErrors) + " read errors\n";
        // One identical record per failed read, with the count capped at kMaxReadErrors; the
        // giving-up record follows, then the output and the status.
        std::vector<std::string> expected(gives_up ? kMaxReadErrors : c.failures, error);
        if (gives_up) expected.push_back(gave_up);
        if (!c.output.empty()) expected.push_back(c.output);
        expected.push_back(c.last);
        EXPECT_EQ(entries(), expected);
    }
    sigaction(SIGPIPE, &saved, nullptr);
}

std::atomic<int> allocations{0};
std::atomic<int> allowed_allocations{0};

// Lets the first allowed_allocations calls through and fails the rest: with 1 allowed, the first
// call succeeds and the second returns null. The old block is left untouched on failure, as with
// realloc itself.
void* limited_realloc(void* block, std::size_t size) {
    if (allocations++ >= allowed_allocations) return nullptr;
    return std::realloc(block, size);
}

TEST_F(CommandTest, CaptureThatCannotGrowIsCutButOutputAndStatusAreKept) {
    struct Case {
        const char* name;
        int allowed;
        const char* earlier;
    } cases[] = {
        {"second growth fails", 1, nullptr},
        {"a later growth fails", 3, nullptr},
        {"first growth fails", 0, nullptr},
        {"first growth fails over earlier text", 0, "earlier"},
    };
    std::string command = "seq 1 150000; exit 4";
    // 938895 bytes, far more than the few growths allowed below can hold.
    std::string output = seq_output(150000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedText text;
        if (c.earlier) {
            // Runs before the limiter is installed, so the earlier text gets its block from the
            // ordinary allocator and does not count as a growth.
            ASSERT_EQ(execCmd2((std::string("printf ") + c.earlier).c_str(), &text), 0);
        }
        std::remove(log_.c_str());
        allocations = 0;
        allowed_allocations = c.allowed;
        int result;
        {
            ScopedSeams growth;
            seams().reallocate = limited_realloc;
            result = execCmd2(command.c_str(), &text);
        }

        EXPECT_EQ(result, 4);
        // How far each growth goes is the runner's affair, so the kept size is read back. It must
        // then agree with the text, which has to be a prefix of the output, and with the number in
        // the log.
        std::size_t kept = text.size();
        EXPECT_LT(kept, output.size());
        if (c.allowed > 0) {
            EXPECT_GT(kept, 0u);
        } else {
            EXPECT_EQ(kept, 0u);
        }
        EXPECT_EQ(text.view(), output.substr(0, kept));
        // When the first growth fails over earlier text, the old block stays: has_text() is still
        // true, but the size is 0 and the old words are no longer shown.
        EXPECT_EQ(text.has_text(), c.allowed > 0 || c.earlier != nullptr);

        // Every output byte logged in full chunks, one cut entry among them.
        std::string cut = "capture of output of command " + command + " cut at " +
                          std::to_string(kept) + " bytes: out of memory\n";
        // Where the cut record falls depends on when the allocation fails, so it is taken out and
        // the others are compared in order.
        std::vector<std::string> got = entries();
        std::vector<std::string> rest;
        int cuts = 0;
        for (const std::string& entry : got) {
            if (entry == cut)
                ++cuts;
            else
                rest.push_back(entry);
        }
        // Much more output follows the failed growth, yet the loss is reported once and not for
        // each later read.
        EXPECT_EQ(cuts, 1);
        EXPECT_EQ(rest, chunked(output, status_entry(command, 4)));
    }
}

// ---- standard error while the screen is up ----

// The process's standard error goes to a file while the object lives.
class StderrToFile {
public:
    explicit StderrToFile(const std::string& path) {
        // Text still buffered belongs to the old destination, so it is written out before the
        // descriptor changes.
        std::fflush(stderr);
        // The copy gets a number of 3 or above and is closed on exec, so the shell under test does
        // not inherit it.
        saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // dup2 does not carry close-on-exec over to descriptor 2, so a started shell inherits
            // the file as its standard error. The original descriptor is then superfluous.
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
    }
    ~StderrToFile() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    // A copy would restore descriptor 2 and close the saved one a second time.
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

private:
    int saved_ = -1;
};

// Log records of a command's output as the runner cuts them: full chunks,
// then the rest.
std::vector<std::string> chunks_of(const std::string& output) { return output_records(output); }

class ErrorOutputTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }

    // A shell snippet that holds until the log has a record `text` (5 s at
    // most), so that what the command writes next comes after it.
    std::string until_logged(const std::string& text) const {
        // The pattern wants the text after ": " and at the end of a line, so a record that merely
        // contains it does not match. -s keeps grep silent while there is no log yet; its
        // complaint would land in the standard error being tested. The text must hold no single
        // quote, as it stands inside one pair.
        return "i=0; until grep -qs ': " + text + "$' '" + log_.path() +
               "' || [ $i -ge 500 ]; do sleep 0.01; i=$((i+1)); done; ";
    }

    unit_support::ScratchDir scratch_;
    unit_support::LogPathOverride log_{scratch_.file("install.log")};
};

// Two pipes have no common order, so commands that switch streams wait for their error text to be
// logged. In plain mode standard error is not piped: "B" goes to the file standing in for the
// terminal, and both output lines share one record.
TEST_F(ErrorOutputTest, ScreenUpLogsErrorsInOrderWithOutputAndCapturesOutputAlone) {
    std::string seq = seq_output(3000);  // three full chunks and a rest
    std::vector<std::string> seq_then_errors = chunks_of(seq);
    seq_then_errors.insert(seq_then_errors.end(), {"B\n", "C\n"});
    struct Case {
        const char* name;
        int screen;  // innewt
        std::string command;
        int code;
        std::string output;                // captured: standard output alone
        std::vector<std::string> records;  // the log before the status record
        std::string terminal;              // what reached the installer's standard error
    } cases[] = {
        {"error between two lines", 1,
         "echo A; echo B >&2; " + until_logged("B") + "echo C; exit 3", 3, "A\nC\n",
         {"A\n", "B\n", "C\n"}, ""},
        {"error after several chunks", 1,
         "seq 1 3000; echo B >&2; " + until_logged("B") + "echo C", 0, seq + "C\n",
         seq_then_errors, ""},
        {"errors alone", 1, "echo B >&2; " + until_logged("B") + "echo D >&2; exit 1", 1, "",
         {"B\n", "D\n"}, ""},
        // The output's end is logged when it comes, the error text after it.
        {"error after the output's end", 1, "echo A; exec >&-; echo B >&2", 0, "A\n",
         {"A\n", "B\n"}, ""},
        {"no error output", 1, "seq 1 3000", 0, seq, chunks_of(seq), ""},
        {"plain mode", 0, "echo A; echo B >&2; echo C; exit 3", 3, "A\nC\n", {"A\nC\n"},
         "B\n"},
    };
    std::string terminal = scratch_.file("terminal");
    for (const Case& c : cases) {
        for (bool capturing : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (capturing ? ", captured" : ", logged only"));
            std::remove(log_.path().c_str());
            // Taken before standard error is redirected, as the saved copy held by that object
            // would otherwise shift the number. Both objects are gone again when it is compared.
            int lowest = lowest_free_descriptor();
            CapturedText text;
            int result;
            {
                // The file is truncated on opening, so each run checks its own error text only.
                StderrToFile to_file(terminal);
                ScreenFlag screen(c.screen);
                result = execCmd2(c.command.c_str(), capturing ? &text : nullptr);
            }
            EXPECT_EQ(result, c.code);
            if (capturing) {
                EXPECT_EQ(text.view(), c.output);
                // A command that writes only errors must leave the capture without any text, not
                // with an empty one.
                EXPECT_EQ(text.has_text(), !c.output.empty());
            }
            std::vector<std::string> records = c.records;
            records.push_back("execCmd: " + c.command + " [" + std::to_string(c.code) + "]\n");
            EXPECT_TRUE(unit_support::IsRecords(unit_support::read_file(log_.path()), records));
            EXPECT_EQ(unit_support::read_file(terminal), c.terminal);
            EXPECT_EQ(lowest_free_descriptor(), lowest) << "a pipe end was left open";
        }
    }
}

TEST_F(ErrorOutputTest, LongErrorOutputIsLoggedWholeInRecordsOfAtMostAChunk) {
    std::string command = "head -c 20000 /dev/zero | tr '\\0' q >&2; exit 2";
    ScreenFlag screen(1);
    CapturedText text;
    EXPECT_EQ(execCmd2(command.c_str(), &text), 2);
    EXPECT_FALSE(text.has_text());
    std::string logged = unit_support::read_file(log_.path());
    // The records: the error text in pieces, then the status.
    std::vector<std::string> records;
    // Walks the log by hand: skip the stamp, then take the run of q up to and including its line
    // end. A record that does not start with q is the status and takes all that remains.
    for (std::size_t at = 0; at < logged.size();) {
        ASSERT_TRUE(unit_support::stamp_at(logged, at)) << logged.substr(at, 80);
        at += unit_support::kStampLength;
        std::size_t next = logged.find_first_not_of('q', at);
        if (next == at) {
            next = logged.size();  // the status record, the last
        } else {
            EXPECT_EQ(logged[next], '\n') << "a record ends its line";
            ++next;
        }
        records.push_back(logged.substr(at, next - at));
        at = next;
    }
    // pop_back() must leave at least one error record to look at.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.back(), "execCmd: " + command + " [2]\n");
    records.pop_back();
    std::string errors;
    for (const std::string& record : records) {
        // The bytes of one read, and the line end the log gives them.
        EXPECT_LE(record.size(), kChunkSize + 1);
        // The last byte is the line end added by the log; dropping it lets the pieces be joined
        // into the 20000 bytes the command wrote.
        errors += record.substr(0, record.size() - 1);
    }
    EXPECT_EQ(errors, std::string(20000, 'q'));
    // Rounds up to the smallest number of records that can hold the text: chunks of 4096 would
    // give 24095 / 4096 = 5. More are allowed, since a read may return less than a chunk.
    EXPECT_GE(records.size(), (20000 + kChunkSize - 1) / kChunkSize);
}

// The shell holds its own ends of the pipes only: the read ends, and the
// write ends beyond its standard streams, stay with the runner.
TEST_F(ErrorOutputTest, ShellKeepsNoOtherEndOfItsPipes) {
    for (int screen_up : {0, 1}) {
        SCOPED_TRACE(screen_up ? "screen up" : "plain mode");
        CapturedText text;
        {
            ScreenFlag screen(screen_up);
            // The trailing `true` keeps the shell alive as the parent of ls, where some shells
            // would replace themselves with the last command; it also makes the exit code 0
            // whatever ls returns.
            ASSERT_EQ(execCmd2("ls -l /proc/$$/fd; true", &text), 0);
        }
        // "... 1 -> pipe:[123]" per descriptor of the shell.
        std::vector<std::pair<std::string, std::string>> descriptors;
        std::istringstream lines{std::string(text.view())};
        for (std::string line; std::getline(lines, line);) {
            std::size_t arrow = line.find(" -> ");
            // Skips lines without a link, such as the total that ls prints first.
            if (arrow == std::string::npos) continue;
            // Searches back from the arrow for the space before the number. In "x 1 -> pipe:[123]"
            // the arrow is at 3 and that space at 1, so the number starts at 2 and the target at 3
            // + 4 = 7.
            std::size_t number = line.rfind(' ', arrow - 1) + 1;
            descriptors.emplace_back(line.substr(number, arrow - number), line.substr(arrow + 4));
        }
        auto target = [&](const std::string& fd) {
            for (const auto& [number, to] : descriptors)
                if (number == fd) return to;
            // A descriptor that is not listed gives an empty target, which fails the "pipe:"
            // checks below.
            return std::string();
        };
        auto count = [&](const std::string& to) {
            int n = 0;
            for (const auto& d : descriptors) n += d.second == to;
            return n;
        };
        std::string out = target("1");
        ASSERT_TRUE(out.starts_with("pipe:")) << text.view();
        // Both ends of a pipe show the same "pipe:[...]" target, so a count of 1 means that the
        // shell has its standard output and neither the read end nor a spare write end.
        EXPECT_EQ(count(out), 1) << text.view();
        if (screen_up) {
            std::string err = target("2");
            ASSERT_TRUE(err.starts_with("pipe:")) << text.view();
            // The two streams need separate pipes, or error text could not be kept out of the
            // capture.
            EXPECT_NE(err, out);
            EXPECT_EQ(count(err), 1) << text.view();
        }
    }
}

// ---- the engine ----

// The lines a line sink hands over, as they came.
struct CollectedLines {
    std::vector<std::string> lines;
    // The sink carries a pointer to this object, so the object must not be copied or moved while
    // in use: a copy's sink would still add to the original. Lines are stored by length, which
    // keeps NULs inside them.
    LineSink sink{[](void* self, char* line, std::size_t length) {
                      EXPECT_EQ(line[length], '\0') << "a line is terminated";
                      static_cast<CollectedLines*>(self)->lines.emplace_back(line, length);
                  },
                  this};
};

// Each ending is run with both record kinds. They differ in wording only for a normal exit; the
// other three endings log the same text either way.
TEST_F(CommandTest, ResultTellsHowTheCommandEndedAndIsLoggedOnceInTheRunnersWords) {
    using End = CommandResult::End;
    struct Case {
        const char* name;
        std::string command;
        bool spawn_fails;
        bool children_reaped;  // SIGCHLD ignored: the kernel reaps the shell
        End end;
        int value;
        std::string runner_record;    // in the command runner's words
        std::string progress_record;  // in the progress-reporting command's
    } cases[] = {
        {"exited", "exit 3", false, false, End::exited, 3, "execCmd: exit 3 [3]\n",
         "exec_with_progress: exit 3 3\n"},
        {"killed", "kill -9 $$", false, false, End::killed, 9,
         "command kill -9 $$ got signal 9\n", "command kill -9 $$ got signal 9\n"},
        {"not started", "echo never", true, false, End::not_started, 0,
         "Error on popen(echo never)\n", "Error on popen(echo never)\n"},
        {"not collected", "true", false, true, End::not_collected, 0, "error in pclose(true)\n",
         "error in pclose(true)\n"},
    };
    for (const Case& c : cases) {
        for (EndRecord records : {EndRecord::exec_cmd, EndRecord::exec_with_progress}) {
            bool runner = records == EndRecord::exec_cmd;
            SCOPED_TRACE(std::string(c.name) + (runner ? ", runner" : ", progress"));
            std::remove(log_.c_str());
            ScopedSeams this_case;
            if (c.spawn_fails)
                seams().spawn = [](pid_t*, const char*, const posix_spawn_file_actions_t*,
                                         const posix_spawnattr_t*, char* const*,
                                         char* const*) { return ENOENT; };
            // `saved` is filled in only when the case ignores SIGCHLD, and the restoring call
            // further down has the same condition.
            struct sigaction ignore = {}, saved;
            ignore.sa_handler = SIG_IGN;
            if (c.children_reaped) {
                ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
            }
            CollectedLines collected;
            CommandResult result = run_command(c.command.c_str(), collected.sink, records);
            if (c.children_reaped) sigaction(SIGCHLD, &saved, nullptr);

            EXPECT_EQ(result.end, c.end);
            EXPECT_EQ(result.value, c.value);
            // value holds the exit code or the signal number, while status() keeps the exit code
            // alone: `kill -9 $$` has value 9 but status -1.
            EXPECT_EQ(result.status(), c.end == End::exited ? c.value : -1);
            EXPECT_EQ(entries(),
                      std::vector<std::string>{runner ? c.runner_record : c.progress_record});
        }
    }
}

TEST_F(CommandTest, LineSinkHandsOverLinesOfAtMostItsLongestAndLogsNoOutput) {
    std::string longest(LineSink::kMaxLine, 'x');
    // The 5000 x are handed over as one piece of kMaxLine without a line end and a second with the
    // remainder. The subtraction needs kMaxLine to be no more than 5000.
    std::string rest(5000 - LineSink::kMaxLine, 'x');
    struct Case {
        std::string command;
        std::vector<std::string> lines;
    } cases[] = {
        {"printf 'a\\nb\\n'", {"a\n", "b\n"}},
        // What is left at the output's end is a line of its own.
        {"printf 'a\\nrest'", {"a\n", "rest"}},
        {"head -c 5000 /dev/zero | tr '\\0' x; echo", {longest, rest + "\n"}},
        // A line that comes in several reads is one line.
        {"printf 'one '; sleep 0.1; printf 'line\\n'; sleep 0.1; printf 'more\\n'",
         {"one line\n", "more\n"}},
        {"printf 'a\\0b\\n'", {std::string("a\0b\n", 4)}},
        {"true", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::remove(log_.c_str());
        CollectedLines collected;
        EXPECT_EQ(run_command(c.command.c_str(), collected.sink, EndRecord::exec_cmd).status(), 0);
        EXPECT_EQ(collected.lines, c.lines);
        // The output went to the sink, so the status is the sole record, even for commands that
        // print.
        EXPECT_EQ(entries(), std::vector<std::string>{status_entry(c.command, 0)});
    }
}

TEST(CapturedTextTest, MoveHandsTheTextOver) {
    CapturedText first;
    // The first argument is the number of bytes to keep, the second the number needed. Room comes
    // first, then the bytes, then set_size(), which makes them count as text.
    ASSERT_TRUE(first.reserve_for(0, 3));
    std::memcpy(first.data(), "abc", 3);
    first.set_size(3);
    CapturedText second(std::move(first));
    // The source of a move must remain usable: it has no text, and c_str() yields an empty string
    // and not null.
    EXPECT_FALSE(first.has_text());
    EXPECT_STREQ(first.c_str(), "");
    EXPECT_EQ(second.view(), "abc");
    CapturedText third;
    third = std::move(second);
    EXPECT_FALSE(second.has_text());
    EXPECT_EQ(third.view(), "abc");
    third.reset();
    EXPECT_FALSE(third.has_text());
    EXPECT_EQ(third.size(), 0u);
}

TEST(CapturedTextTest, GrowingKeepsTheKeptBytes) {
    CapturedText text;
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        // Pieces are 998 to 1001 bytes long, so the 2000 rounds add up to 2000890 bytes, and the
        // sizes requested do not fall on round numbers.
        std::string piece = std::to_string(i) + std::string(997, 'p');
        ASSERT_TRUE(text.reserve_for(expected.size(), expected.size() + piece.size()));
        // data() is asked for again after reserve_for(), because growing may have moved the block.
        std::memcpy(text.data() + expected.size(), piece.data(), piece.size());
        expected += piece;
        // Set in every round so that the size matches what the next reserve_for() is told to keep.
        text.set_size(expected.size());
    }
    EXPECT_EQ(text.view(), expected);
}

}  // namespace
