// A private directory per test that stands in for the machine state the
// installer touches; every run of the program goes through sandbox-run.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "harness/terminal.h"
#include "host/quoting.h"

namespace screen {

// What a fixture script does when called: prints `out`, waits `delay`
// seconds, then kills itself with `signal` (when non-zero) or exits `code`.
struct Answer {
    std::string out;
    int code = 0;
    double delay = 0;
    int signal = 0;
};
void PrintTo(const Answer& a, std::ostream* os);

// What a shell command run in the sandbox did.
struct ShellResult {
    ExitStatus status;
    std::string out;  // its standard output
    std::string err;  // its standard error
};

class Sandbox {
public:
    // Names of the stand-in scripts: the package's `install`,
    // `installer/pm.sh`, `installer/detect-xserver.sh`, and the installed
    // tools' /usr/lib/brivane-tools/install (present after set_installed(true)).
    static constexpr const char* kInstall = "install";
    static constexpr const char* kPm = "pm.sh";
    static constexpr const char* kDetectX = "detect-xserver.sh";
    static constexpr const char* kInstalled = "installed";

    // A fresh directory (under $BRIVANE_SANDBOX_TMP, else /var/tmp, never
    // where a test mounts) with a copy of the built package whose scripts are
    // stand-ins: install exits 0, pm.sh exits 0 printing nothing,
    // detect-xserver.sh exits 1; console levels "7 4 1 7"; not installed.
    // It holds a copy of the toolkit driver too.
    Sandbox();
    // Removes the directory, also after a failure (see leave_test_dir).
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // False when the directory could not be prepared; error() tells why.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    const std::string& dir() const { return dir_; }
    std::string package_root() const { return dir_ + "/package"; }
    std::string setup_path() const { return dir_ + "/package/installer/setup"; }
    std::string log_path() const { return dir_ + "/log/brivane-tools-install.log"; }
    // The sandbox's copy of the toolkit driver. Every command run in the
    // sandbox finds it in $TOOLKIT_DRIVER too, and the driver reads the
    // catalogues of the sandbox's package.
    std::string driver_path() const { return dir_ + "/bin/toolkit-driver"; }

    // The four console levels as the program will read them, e.g. "7 4 1 7".
    void set_printk(const std::string& levels);
    // What the file holds now, blanks and tabs collapsed to single blanks.
    std::string printk() const;

    void set_installed(bool installed);
    void set_shutdown_exit(int code);

    // Every call of the script answers so.
    void fixture(const std::string& name, const std::string& out, int code, double delay = 0,
                 int signal = 0);
    // The n-th call gets the n-th answer; later calls the last one.
    void fixture_sequence(const std::string& name, const std::vector<Answer>& answers);
    // Calls whose first argument is `first_arg` (e.g. "--check") answer from
    // this sequence instead, counted among such calls only.
    void fixture_for(const std::string& name, const std::string& first_arg,
                     const std::vector<Answer>& answers);
    // Replaces the script by the recorder followed by a shell body of the test's.
    void fixture_script(const std::string& name, const std::string& body);
    // Where the script lies in the sandbox's package (or the installed tree).
    std::string fixture_path(const std::string& name) const;
    // Puts the built package's own script back in place of the stand-in
    // (kInstall, kPm or kDetectX).
    void use_package_script(const std::string& name);

    // The whole log ("" when none was written).
    std::string log() const;
    // The log's records: the messages after each "YYYY-MM-DDTHH:MM:SS+ZZZZ: ".
    std::vector<std::string> log_records() const;
    // The argument lines of each call of a script ("shutdown" for the
    // shutdown recorder); the working directory of each call.
    std::vector<std::string> calls(const std::string& name) const;
    std::vector<std::string> call_dirs(const std::string& name) const;

    // The installer by its absolute path, started from the sandbox directory
    // (behind the words of BRIVANE_TEST_WRAPPER when that is set, as for the
    // driver below: the checks under bench/ run the tests so).
    Command installer(const std::vector<std::string>& env_changes = {}) const;
    // Any program inside the sandbox: argv as given, from `cwd` (which makes
    // a relative program path resolve there).
    Command command(const std::vector<std::string>& argv, const std::string& cwd,
                    const std::vector<std::string>& env_changes = {}) const;
    // A command line for /bin/sh, run inside the sandbox from the package
    // root with no terminal, its standard output and error kept apart.
    ShellResult shell(const std::string& script, const std::vector<std::string>& env_changes = {},
                      Timeout timeout = kDefaultTimeout) const;
    // The toolkit's test driver with its arguments, from the package root.
    Command driver(const std::vector<std::string>& args,
                   const std::vector<std::string>& env_changes = {}) const;
    // A symbolic link at dir()/rel_path to the sandbox's installer; returns its path.
    std::string link_to_setup(const std::string& rel_path = "links/setup") const;

private:
    void write_recorder(const std::string& name, const std::string& body) const;
    void write_answers(const std::string& name, const std::string& key,
                       const std::vector<Answer>& answers);
    void fail(const std::string& why) const;

    std::string dir_;
    mutable std::string error_;
};

// A test with its own sandbox `sb`. Its set-up stops the test, with the
// sandbox's error, when the directory could not be prepared; a fixture that
// sets up more calls this SetUp() first and returns on HasFatalFailure().
template <class Base>
class SandboxFixture : public Base {
protected:
    void SetUp() override { ASSERT_TRUE(sb.ok()) << sb.error(); }
    Sandbox sb;
};
class SandboxTest : public SandboxFixture<::testing::Test> {};
template <class P>
class SandboxTestWithParam : public SandboxFixture<::testing::TestWithParam<P>> {};

// Whether a test's scratch directories stay after it (BRIVANE_KEEP_TEST_DIRS
// set and not "0"); without it they go even when the test failed, so that
// a failing run leaves nothing behind.
bool keep_test_dirs();
// Removes `dir` with everything in it unless keep_test_dirs(); says on
// standard error, behind `tag`, what became of it when it stays or the test
// failed.
void leave_test_dir(const std::string& dir, const char* tag);


// Presses "Next >" on the installer's welcome question once it reads keys.
::testing::AssertionResult go_on(Terminal& t);
// A stand-in script's shell lines that hold until the file `go` exists
// (20 s at most), then go on with what follows them.
std::string hold_until(const std::string& go);
// Where `record` stands among a log's records; -1 when it is not there.
long index_of(const std::vector<std::string>& records, const std::string& record);

// The German text the sandbox package's catalogue holds for msgid (msgid
// itself when it has none), and whether that catalogue was built.
std::string german(const Sandbox& sb, const char* msgid);
bool has_german_catalogue(const Sandbox& sb);
// A format with one %s filled.
std::string format1(const std::string& format, const char* arg);

// The toolkit driver ended normally and printed "result=N" once its screen
// was gone.
::testing::AssertionResult ends_with_result(Terminal& t, int expected);
// What the toolkit driver printed when run in plain mode without a terminal
// (a test failure unless it ended with status 0).
std::string plain_driver_output(const Sandbox& sb, const std::vector<std::string>& args);
// Until the cursor stands on the button: with a single button newt draws it
// focused last, so this is the sign that the dialog reads keys.
::testing::AssertionResult wait_cursor_on(Terminal& t, const std::string& label);

// Until the dialog titled `title` is complete and reads keys: the title on
// its top border, every one of `buttons` drawn (labels as find_button takes
// them) and the cursor on one of them, which newt moves there last.
::testing::AssertionResult wait_dialog(Terminal& t, const std::string& title,
                                       const std::vector<std::string>& buttons);
// The text inside the window titled `title`: its rows between the borders,
// runs of blanks made single blanks, so that a reflowed sentence reads
// whole; "" when no such window is on the screen.
std::string window_text(const Terminal& t, const std::string& title);

// The entry of the action choice (installed tools) drawn as current, in
// colours of its own with the cursor on its row: "Upgrade", "Remove", or ""
// while neither is.
std::string current_action(const Terminal& t);

// Presses `button` (" Exit " or "Reboot") on the finish screen once it is up.
::testing::AssertionResult finish(Terminal& t, const std::string& button = " Exit ");

// Goes on at the welcome question and agrees to install the missing
// packages the consent question names.
::testing::AssertionResult agree(Terminal& t);

// How a run that starts at the welcome question ends: through its finish
// screen, by the confirmed cancel of the welcome question, or at the error
// dialog of a tools' script that failed.
enum class RunEnd { Completed, Cancelled, Failed };
// Walks the run from the welcome question to that end and waits for the
// exit status it gives (0, 0 and 1).
::testing::AssertionResult walk_to_end(Terminal& t, RunEnd end);

}  // namespace screen
