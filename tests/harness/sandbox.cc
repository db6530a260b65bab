#include "harness/sandbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace screen {

// Shell text that waits for the file `go` to appear. It gives up after 400 rounds of 0.05 s, about
// 20 seconds, so a test that never makes the file cannot hang the script for good.
std::string hold_until(const std::string& go) {
    return "i=0; while [ ! -e " + shell_quote(go) +
           " ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n";
}

// Gives the first match, or -1 when there is none. A test comparing the order of two records must
// rule out -1 first, as it is smaller than any real position.
long index_of(const std::vector<std::string>& records, const std::string& record) {
    auto at = std::find(records.begin(), records.end(), record);
    return at == records.end() ? -1 : at - records.begin();
}

::testing::AssertionResult go_on(Terminal& t) {
    // Enter is sent only once the focus is seen on the button; otherwise the key could land on
    // whatever screen is still up.
    auto ready = t.wait_focus("Next >", {"Next >", "Cancel"});
    if (ready) t.type(key::Enter);
    return ready;
}

// Looks up a message in the sandbox package's own catalogue. The language and the locale belong to
// the whole process, so both are put back before returning. Without a translation dgettext gives
// back msgid itself.
std::string german(const Sandbox& sb, const char* msgid) {
    const char* old_language = getenv("LANGUAGE");
    // Kept as copies, because the later setenv and setlocale calls may overwrite what the returned
    // pointers lead to.
    std::string saved_language = old_language ? old_language : "";
    std::string saved_locale = setlocale(LC_MESSAGES, nullptr);
    setenv("LANGUAGE", "de", 1);
    // In the plain C locale gettext pays no heed to LANGUAGE, so another one is set for the
    // lookup.
    setlocale(LC_MESSAGES, "C.UTF-8");
    std::string resources = sb.package_root() + "/resources";
    bindtextdomain("install", resources.c_str());
    bind_textdomain_codeset("install", "UTF-8");
    std::string text = dgettext("install", msgid);
    setlocale(LC_MESSAGES, saved_locale.c_str());
    // A variable that was unset is unset again, not left behind as an empty one.
    if (old_language)
        setenv("LANGUAGE", saved_language.c_str(), 1);
    else
        unsetenv("LANGUAGE");
    return text;
}

bool has_german_catalogue(const Sandbox& sb) {
    return fs::exists(sb.package_root() + "/resources/de/LC_MESSAGES/install.mo");
}

// The format must take exactly one string argument. A result longer than 4095 bytes is cut to fit
// the buffer.
std::string format1(const std::string& fmt, const char* arg) {
    char buf[4096];
    snprintf(buf, sizeof buf, fmt.c_str(), arg);
    return buf;
}

::testing::AssertionResult ends_with_result(Terminal& t, int expected) {
    // The exit is awaited first, so the number is read from finished output and not from a
    // half-printed line.
    auto exited = t.exits_with(ExitStatus::code(0));
    if (!exited) return exited;
    auto shown = t.wait_for("result=");
    if (!shown) return shown;
    std::string s = t.screen_text();
    // Seven is the length of "result=". From "result=-1" the loop below takes "-1"; with no digits
    // there the number stays empty and matches no expected value.
    size_t at = s.find("result=") + 7;
    size_t end = at;
    while (end < s.size() && (std::isdigit(static_cast<unsigned char>(s[end])) || s[end] == '-'))
        ++end;
    std::string number = s.substr(at, end - at);
    if (number == std::to_string(expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "expected result=" << expected << ", got result=" << number << "\n"
           << t.dump();
}

::testing::AssertionResult wait_cursor_on(Terminal& t, const std::string& label) {
    // The cursor may stand from two columns before the label to one past its end: a label of 6
    // characters at column 10 allows columns 8 to 17.
    return t.wait_until(
        [&] {
            Pos b = t.find_button(label);
            Pos c = t.cursor();
            return b.row >= 0 && c.row == b.row && c.col >= b.col - 2 &&
                   c.col <= b.col + static_cast<int>(label.size()) + 1;
        },
        "the cursor on \"" + label + "\"");
}

::testing::AssertionResult wait_dialog(Terminal& t, const std::string& title,
                                       const std::vector<std::string>& buttons) {
    // The frame's own signs around the title keep the same words inside a window's text from
    // matching.
    const std::string head = "┤ " + title + " ├";
    if (auto r = t.wait_for(head); !r) return r;
    std::string names;
    for (const std::string& b : buttons) names += " \"" + b + "\"";
    return t.wait_until(
        [&] {
            // The title is checked again on each look, as the window may have gone since the first
            // wait. A single missing button also means waiting on, so a half-drawn row does not
            // pass.
            if (!t.contains(head)) return false;
            Pos c = t.cursor();
            bool on_one = false;
            for (const std::string& label : buttons) {
                Pos b = t.find_button(label);
                if (b.row < 0) return false;
                if (c.row == b.row && c.col >= b.col - 2 &&
                    c.col <= b.col + static_cast<int>(label.size()) + 1)
                    on_one = true;
            }
            return on_one;
        },
        "the dialog \"" + title + "\" with the cursor on one of" + names);
}

// Reads the text inside the window's frame as one line. Starting from the title it walks out to
// the two upper corners, then takes the rows down to the lower left corner. Runs of blanks and row
// ends shrink to one blank, so a test need not know where the text wraps. Gives an empty string
// when the title is not on the screen.
std::string window_text(const Terminal& t, const std::string& title) {
    Pos head = t.find("┤ " + title + " ├");
    if (head.row < 0) return {};
    int left = head.col, right = head.col;
    while (left > 0 && t.cell(head.row, left).text != "┌") --left;
    while (right < t.cols() - 1 && t.cell(head.row, right).text != "┐") ++right;
    std::string out;
    for (int r = head.row + 1; r < t.rows() && t.cell(r, left).text != "└"; ++r) {
        for (int c = left + 1; c < right; ++c) {
            Cell cell = t.cell(r, c);
            if (cell.text == " " || cell.text.empty()) {
                if (!out.empty() && out.back() != ' ') out += ' ';
            } else {
                out.append(cell.text);
            }
        }
        if (!out.empty() && out.back() != ' ') out += ' ';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string current_action(const Terminal& t) {
    // Two blanks after the label tell the entry from the window's title.
    auto up = t.style_of("Upgrade  "), rm = t.style_of("Remove  ");
    // Equal styles mean that neither entry is highlighted yet; only when they differ does the
    // cursor's row decide.
    if (!up || !rm || *up == *rm) return "";
    int row = t.cursor().row;
    if (row == t.find("Upgrade  ").row) return "Upgrade";
    if (row == t.find("Remove  ").row) return "Remove";
    return "";
}

// A non-zero exit is recorded as a test failure, but the output is still returned.
std::string plain_driver_output(const Sandbox& sb, const std::vector<std::string>& args) {
    std::vector<std::string> plain{"--plain"};
    plain.insert(plain.end(), args.begin(), args.end());
    std::string out = sb.dir() + "/plain.out";
    EXPECT_EQ(run_without_terminal(sb.driver(plain), out), ExitStatus::code(0));
    return read_file(out);
}

::testing::AssertionResult finish(Terminal& t, const std::string& button) {
    if (auto r = t.wait_for("Completed ├"); !r) return r;
    // contains() below looks once and does not wait, so the button row must be on the screen
    // before it is asked about Reboot.
    if (auto r = t.wait_for("│  Exit  │"); !r) return r;
    if (t.contains("│ Reboot │")) {
        if (auto r = t.tab_to(button, {" Exit ", "Reboot"}); !r) return r;
    } else if (button != " Exit ") {
        return ::testing::AssertionFailure() << "no " << button << " button\n" << t.dump();
    }
    t.type(key::Enter);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult agree(Terminal& t) {
    if (auto r = go_on(t); !r) return r;
    // Both questions have the same buttons, so this text is what tells the second from the first.
    // Without it the second Enter could go to the screen just answered.
    if (auto r = t.wait_for("Do you want to install them now?"); !r) return r;
    if (auto r = t.wait_focus("Next >", {"Next >", "Cancel"}); !r) return r;
    t.type(key::Enter);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult walk_to_end(Terminal& t, RunEnd end) {
    // All three ends start from the same first question. A completed and a cancelled run must both
    // exit with 0, a failed one with 1.
    if (auto r = t.wait_focus("Next >", {"Next >", "Cancel"}); !r) return r;
    switch (end) {
    case RunEnd::Completed:
        if (auto r = go_on(t); !r) return r;
        if (auto r = finish(t); !r) return r;
        return t.exits_with(ExitStatus::code(0));
    case RunEnd::Cancelled:
        if (auto r = t.tab_to("Cancel", {"Next >", "Cancel"}); !r) return r;
        t.type(key::Enter);
        if (auto r = t.wait_for("Are you sure you want to cancel?"); !r) return r;
        if (auto r = t.tab_to(" Yes ", {" Yes ", " No "}); !r) return r;
        t.type(key::Enter);
        return t.exits_with(ExitStatus::code(0));
    case RunEnd::Failed:
        if (auto r = go_on(t); !r) return r;
        if (auto r = wait_dialog(t, "Error", {" Exit "}); !r) return r;
        t.type(key::Enter);
        return t.exits_with(ExitStatus::code(1));
    }
    return ::testing::AssertionFailure() << "no such end of a run";
}

namespace {


// The part of the stand-in scripts that records each call and picks the
// scripted answer; `answers` holds any/<n>/ and arg<first-argument>/<n>/.
std::string recorder(const std::string& dir, const std::string& name) {
    // The paths become part of shell source, so they are quoted here.
    std::string calls = shell_quote(dir + "/calls/" + name);
    std::string answers = shell_quote(dir + "/answers/" + name);
    // Each call appends one line of arguments and, to a second file, one line with its directory.
    // This runs ahead of any answer, so the answer body finds the present call already counted.
    return "#!/bin/sh\n"
           "# Test stand-in for " +
           name +
           ": records the call, answers as scripted.\n"
           "calls=" +
           calls +
           "\n"
           "answers=" +
           answers +
           "\n"
           "printf '%s\\n' \"$*\" >> \"$calls\"\n"
           "pwd -P >> \"$calls.cwd\"\n";
}

// Picks the answer by call number. When the first argument has answers of its own, only calls with
// that argument are counted; otherwise every recorded call counts, so an "any" call after one
// "--plan" call is number 2. A missing number falls back to the nearest lower one: with answers 1
// and 2, the fifth call gets answer 2. With no answer at all the script exits 0 in silence. Output
// comes before the delay, and a signal is sent before the exit code is reached.
const char* kAnswerBody =
    "key=any\n"
    "if [ -n \"$1\" ] && [ -d \"$answers/arg$1\" ]; then\n"
    "  key=\"arg$1\"\n"
    "  n=$(awk -v a=\"$1\" '$1 == a { c++ } END { print c + 0 }' \"$calls\")\n"
    "else\n"
    "  n=$(($(wc -l < \"$calls\")))\n"
    "fi\n"
    "i=$n\n"
    "while [ \"$i\" -gt 1 ] && [ ! -d \"$answers/$key/$i\" ]; do i=$((i - 1)); done\n"
    "a=\"$answers/$key/$i\"\n"
    "[ -d \"$a\" ] || exit 0\n"
    "[ -f \"$a/out\" ] && cat \"$a/out\"\n"
    "[ -f \"$a/delay\" ] && sleep \"$(cat \"$a/delay\")\"\n"
    "[ -f \"$a/signal\" ] && kill -\"$(cat \"$a/signal\")\" $$\n"
    "exit \"$(cat \"$a/code\")\"\n";

}  // namespace

// GoogleTest finds this by argument-dependent lookup when it prints an Answer, so it has to stay
// in the namespace of that type.
void PrintTo(const Answer& a, std::ostream* os) {
    *os << "{out \"" << a.out << "\", code " << a.code;
    if (a.delay > 0) *os << ", delay " << a.delay << " s";
    if (a.signal) *os << ", signal " << a.signal;
    *os << "}";
}

// Unset, empty and "0" all mean no.
bool keep_test_dirs() {
    const char* keep = getenv("BRIVANE_KEEP_TEST_DIRS");
    return keep && *keep && std::string(keep) != "0";
}

void leave_test_dir(const std::string& dir, const char* tag) {
    if (dir.empty()) return;
    // Only a failed test gets the hint on how to keep its directory.
    const bool failed = ::testing::Test::HasFailure();
    if (keep_test_dirs()) {
        fprintf(stderr, "[%9s ] kept for inspection: %s\n", tag, dir.c_str());
        return;
    }
    // The error code form does not throw on a file system error, which matters because a
    // destructor calls this.
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec)
        fprintf(stderr, "[%9s ] cannot remove %s: %s\n", tag, dir.c_str(), ec.message().c_str());
    else if (failed)
        fprintf(stderr, "[%9s ] removed %s (BRIVANE_KEEP_TEST_DIRS=1 keeps it)\n", tag,
                dir.c_str());
}

// Any step that fails reports the reason and returns at once, leaving the later ones undone.
Sandbox::Sandbox() {
    // Not under /tmp: tests mount file systems of their own there, and the
    // driver they run from here must stay in sight under them.
    const char* base = getenv("BRIVANE_SANDBOX_TMP");
    std::string tmpl = std::string(base && *base ? base : "/var/tmp") + "/brivane-sandbox.XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a buffer it may change, with its own
    // ending zero.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        fail("cannot create a directory from " + tmpl);
        return;
    }
    // Set only after success: with an empty dir_ the destructor has nothing to remove.
    dir_ = buf.data();
    chmod(dir_.c_str(), 0755);  // the program may drop privileges in its scripts

    std::error_code ec;
    fs::path package(PACKAGE_BUILD_DIR);
    if (!fs::exists(package / "installer" / "setup")) {
        fail("the program is not built: no " + (package / "installer" / "setup").string());
        return;
    }
    fs::copy(package, package_root(), fs::copy_options::recursive | fs::copy_options::copy_symlinks,
             ec);
    if (ec) {
        fail("cannot copy " + package.string() + ": " + ec.message());
        return;
    }
    for (const char* sub : {"bin", "log", "calls", "answers", "usrlib/upper", "usrlib/work",
                            "usrsbin/upper", "usrsbin/work"}) {
        fs::create_directories(dir_ + "/" + sub, ec);
        if (ec) {
            fail(std::string("cannot create ") + sub + ": " + ec.message());
            return;
        }
    }
    // The build tree may lie under a path a test mounts over (a checkout
    // under /tmp): the sandbox runs a copy of its own.
    fs::create_hard_link(TOOLKIT_DRIVER, driver_path(), ec);
    // A hard link cannot cross file systems, so a real copy is the fallback.
    if (ec) {
        ec.clear();
        fs::copy_file(TOOLKIT_DRIVER, driver_path(), ec);
    }
    if (ec) {
        fail(std::string("cannot copy ") + TOOLKIT_DRIVER + ": " + ec.message());
        return;
    }
    set_printk("7 4 1 7");
    for (const char* name : {kInstall, kPm, kDetectX}) fixture(name, "", 0);
    fixture(kDetectX, "", 1);
}

Sandbox::~Sandbox() { leave_test_dir(dir_, "SANDBOX"); }

// Keeps the first reason only, while each one is reported. ADD_FAILURE does not end the test or
// the calling function, so callers return by themselves.
void Sandbox::fail(const std::string& why) const {
    if (error_.empty()) error_ = why;
    ADD_FAILURE() << "sandbox: " << why;
}

void Sandbox::set_printk(const std::string& levels) {
    if (!write_file(dir_ + "/printk", levels + "\n")) fail("cannot write printk");
}

// Words are joined by single blanks, so "7\t4\t1\t7" and "7 4 1 7" compare equal whatever the
// program wrote between them.
std::string Sandbox::printk() const {
    std::istringstream in(read_file(dir_ + "/printk"));
    std::string word, out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

// Setting it to true also resets the general answers of kInstalled to a silent exit 0, so answers
// of the test's own have to be scripted afterwards.
void Sandbox::set_installed(bool installed) {
    std::error_code ec;
    fs::remove_all(dir_ + "/usrlib/upper/brivane-tools", ec);
    if (installed) fixture(kInstalled, "", 0);
}

void Sandbox::set_shutdown_exit(int code) {
    if (!write_file(dir_ + "/shutdown-exit", std::to_string(code) + "\n"))
        fail("cannot write shutdown-exit");
}

// A name other than the two tested here is taken as a file in the package's installer directory.
std::string Sandbox::fixture_path(const std::string& name) const {
    if (name == kInstall) return package_root() + "/install";
    if (name == kInstalled) return dir_ + "/usrlib/upper/brivane-tools/install";
    return package_root() + "/installer/" + name;
}

void Sandbox::use_package_script(const std::string& name) {
    if (name == kInstalled) {
        fail("the package holds no installed tools' script");
        return;
    }
    fs::path built = fs::path(PACKAGE_BUILD_DIR) / fs::relative(fixture_path(name), package_root());
    std::error_code ec;
    fs::copy_file(built, fixture_path(name), fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(fixture_path(name), fs::status(built).permissions(), ec);
    if (ec) fail("cannot put back " + built.string() + ": " + ec.message());
}

void Sandbox::write_recorder(const std::string& name, const std::string& body) const {
    if (!write_file(fixture_path(name), recorder(dir_, name) + body, true))
        fail("cannot write the stand-in " + fixture_path(name));
}

// Lays the answers out as kAnswerBody reads them, numbered from 1. The record of calls is not
// cleared: if two calls were already made, the next "any" call is number 3 and takes the third
// answer, or the last one in a shorter list.
void Sandbox::write_answers(const std::string& name, const std::string& key,
                            const std::vector<Answer>& answers) {
    std::string base = dir_ + "/answers/" + name + "/" + key;
    std::error_code ec;
    // Without this a shorter list would leave older answers with higher numbers, and later calls
    // would pick those.
    fs::remove_all(base, ec);
    for (size_t i = 0; i < answers.size(); ++i) {
        const Answer& a = answers[i];
        std::string d = base + "/" + std::to_string(i + 1);
        bool ok =
            write_file(d + "/out", a.out) && write_file(d + "/code", std::to_string(a.code) + "\n");
        // The script goes by whether these files exist, so they are written only for an answer
        // that has a delay or a signal.
        if (ok && a.delay > 0) ok = write_file(d + "/delay", std::to_string(a.delay) + "\n");
        if (ok && a.signal != 0) ok = write_file(d + "/signal", std::to_string(a.signal) + "\n");
        if (!ok) fail("cannot write the answers of " + name);
    }
    // Also replaces a body set by fixture_script. Answers under other keys stay in force.
    write_recorder(name, kAnswerBody);
}

// A single answer serves every call, as later call numbers fall back to it.
void Sandbox::fixture(const std::string& name, const std::string& out, int code, double delay,
                      int signal) {
    fixture_sequence(name, {Answer{out, code, delay, signal}});
}

void Sandbox::fixture_sequence(const std::string& name, const std::vector<Answer>& answers) {
    write_answers(name, "any", answers);
}

// For calls with this first argument these answers go before the general ones, in whatever order
// the two were set.
void Sandbox::fixture_for(const std::string& name, const std::string& first_arg,
                          const std::vector<Answer>& answers) {
    write_answers(name, "arg" + first_arg, answers);
}

// The body runs after the call is recorded and can use the shell variables calls and answers.
// Scripted answers are not consulted unless the body does so.
void Sandbox::fixture_script(const std::string& name, const std::string& body) {
    write_recorder(name, body);
}

std::string Sandbox::log() const { return read_file(log_path()); }

std::vector<std::string> Sandbox::log_records() const { return log_records_of(log_path()); }

std::vector<std::string> Sandbox::calls(const std::string& name) const {
    return split_lines(read_file(dir_ + "/calls/" + name));
}

// Line k here belongs to line k of calls(), since the recorder writes both for each call.
std::vector<std::string> Sandbox::call_dirs(const std::string& name) const {
    return split_lines(read_file(dir_ + "/calls/" + name + ".cwd"));
}

Command Sandbox::command(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::vector<std::string>& env_changes) const {
    Command c;
    if (!ok()) {
        // Never run anything outside a working sandbox.
        c.argv = {"/bin/false"};
        return c;
    }
    c.argv = {SANDBOX_RUN, dir_};
    c.argv.insert(c.argv.end(), argv.begin(), argv.end());
    // The driver's catalogues are the sandbox package's, for the same reason.
    c.env = env_with(default_env(), {"TOOLKIT_DRIVER=" + driver_path(),
                                     "DRIVER_RESOURCES=" + package_root() + "/resources"});
    // The caller's changes are applied last, on top of the sandbox's own settings.
    c.env = env_with(c.env, env_changes);
    c.cwd = cwd;
    return c;
}

ShellResult Sandbox::shell(const std::string& script, const std::vector<std::string>& env_changes,
                           Timeout timeout) const {
    const std::string out = dir_ + "/shell.out", err = dir_ + "/shell.err";
    std::error_code ec;
    // Removed first, so a run that ends before its redirection takes effect cannot return the
    // errors of an earlier one.
    fs::remove(err, ec);
    // The script's errors are redirected from within, which keeps them apart from the output that
    // run_without_terminal collects.
    Command c = command({"/bin/sh", "-c", "exec 2>" + shell_quote(err) + "\n" + script}, package_root(),
                        env_changes);
    ShellResult r;
    r.status = run_without_terminal(c, out, timeout);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

namespace {

// The words of BRIVANE_TEST_WRAPPER (a checker such as valgrind, with its
// options) put in front of the program under test; none when it is unset.
std::vector<std::string> wrapped(std::vector<std::string> argv) {
    const char* wrapper = getenv("BRIVANE_TEST_WRAPPER");
    if (!wrapper || !*wrapper) return argv;
    std::vector<std::string> words;
    // The words are split at blanks with no regard to quotes: "valgrind -q" gives two words, and
    // an option containing a blank cannot be passed.
    std::istringstream in(wrapper);
    for (std::string word; in >> word;) words.push_back(word);
    argv.insert(argv.begin(), words.begin(), words.end());
    return argv;
}

}  // namespace

Command Sandbox::installer(const std::vector<std::string>& env_changes) const {
    // The wrapper goes on before command() adds the runner, so a checker is started inside the
    // sandbox, right in front of the program.
    return command(wrapped({setup_path()}), dir_, env_changes);
}

Command Sandbox::driver(const std::vector<std::string>& args,
                        const std::vector<std::string>& env_changes) const {
    std::vector<std::string> argv{driver_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return command(wrapped(argv), package_root(), env_changes);
}

std::string Sandbox::link_to_setup(const std::string& rel_path) const {
    // rel_path must be relative: joining an absolute path would drop dir_ and place the link
    // outside the sandbox.
    fs::path link = fs::path(dir_) / rel_path;
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    // A failure to make the parent directory shows up here as well, since the link then has
    // nowhere to go.
    fs::create_symlink(setup_path(), link, ec);
    if (ec) fail("cannot make the link " + link.string() + ": " + ec.message());
    return link.string();
}

}  // namespace screen
