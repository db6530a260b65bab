#include "flow/installer.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include <fcntl.h>
#include <libgen.h>
#include <libintl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/exit.h"
#include "base/signals.h"
#include "base/instance.h"
#include "base/log.h"
#include "base/product.h"
#include "flow/dry_run.h"
#include "flow/options.h"
#include "flow/runtime.h"
#include "flow/screens.h"
#include "flow/tools.h"
#include "flow/unattended.h"
#include "host/checks.h"
#include "host/terminfo.h"
#include "packages/conduct.h"
#include "packages/required.h"
#include "ui/dialog.h"
#include "ui/screen.h"

namespace {

const char* prog_name = nullptr;
char* prog_path = nullptr;
const char* prog_dir = nullptr;

// The program's own file. A name with a slash is resolved as given; a bare
// name was found through PATH, not in the working directory, so it, like a
// missing name, is answered by the kernel's link to the running program.
// Null when neither resolves.
char* find_program(const char* name) {
    char resolved[PATH_MAX];
    if (std::strchr(name, '/') && realpath(name, resolved)) return strdup(resolved);
    if (realpath("/proc/self/exe", resolved)) return strdup(resolved);
    return nullptr;
}

// newt reads its keys from standard input when that is a terminal, else
// from the controlling terminal.
bool has_key_source() {
    if (::isatty(STDIN_FILENO)) return true;
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The terminal's description as the screen library will read it: a damaged
// one crashes that library, and without one it ends the process in words of
// its own.
// The directory in which the check found the terminal's description;
// empty when it found none (a type the library draws on by itself).
std::string description_dir;

void check_terminal_type() {
    const char* term = std::getenv("TERM");
    TerminalCheck check = check_terminal_description(term);
    switch (check.state) {
    case TerminalDescription::Sound: {
        // DIR/c/TERM or DIR/hh/TERM.
        std::string dir = check.path;
        for (int i = 0; i < 2 && !dir.empty(); ++i) dir.erase(dir.rfind('/'));
        description_dir = dir;
        return;
    }
    case TerminalDescription::BuiltIn:
        return;
    case TerminalDescription::Damaged:
        write_log("The terminal description %s of the terminal type \"%s\" is damaged: %s.\n",
                  check.path.c_str(), term, check.damage.c_str());
        Error(1,
              tr_format(
                  "The description of the terminal type \"%s\" in %s is damaged, so the installer "
                  "cannot draw its screens. It stopped before changing anything. Repair or remove "
                  "that file, or set TERM to another terminal type, and start it again."),
              term, check.path.c_str());
    case TerminalDescription::Unknown:
        if (term && *term) {
            write_log("No terminal description of the terminal type \"%s\" was found.\n", term);
            Error(1,
                  tr_format(
                      "The terminal type \"%s\" (TERM) is not known on this system: no "
                      "description of it was found, so the installer cannot draw its screens. It "
                      "stopped before changing anything. Set TERM to the type of your terminal and "
                      "start it again."),
                  term);
        }
        [[fallthrough]];
    case TerminalDescription::Unset:
        write_log("The terminal type is not set (TERM is empty).\n");
        Error(1, "%s",
              tr("The terminal type is not set (TERM is empty), so the installer cannot draw its "
                 "screens. It stopped before changing anything. Set TERM to the type of your "
                 "terminal, for example TERM=linux on the console, and start it again."));
    }
}

// The screens need a terminal to draw on and to read keys from, and a
// terminal type the screen library can read.
void check_screen_conditions() {
    // With its output in a file or a pipe nobody would see the screens,
    // and two Enter presses would install.
    if (!::isatty(STDOUT_FILENO)) {
        Error(1, "%s",
              tr("The installer shows its screens on a terminal, and its standard output is not "
                 "one (it goes to a file or a pipe, or is closed), so nobody would see them. It "
                 "stopped before changing anything. Start it on a terminal, without redirecting "
                 "its output."));
    }
    if (!has_key_source()) {
        Error(1, "%s",
              tr("The installer reads its keys from a terminal, and it has none: its standard "
                 "input is not a terminal, and it has no controlling terminal. It stopped before "
                 "changing anything. Start it on a terminal."));
    }
    check_terminal_type();
}

// One installer at a time: two would lower and restore the console level
// over each other, and run their steps side by side. A script learns of
// the other one by its own status.
void take_one_installer_lock(bool unattended) {
    const char* why = "";
    switch (take_instance_lock(&why)) {
    case InstanceLock::Taken:
        break;
    case InstanceLock::Held:
        write_log("Another installer holds the lock %s.\n", instance_lock_path());
        Error(unattended ? EXIT_BUSY : 1, "%s",
              tr("Another Brivane Tools installer is running on this machine, so this one stopped "
                 "before changing anything. Let the other one finish, then start this one again "
                 "if it is still needed."));
    case InstanceLock::Failed:
        Error(1,
              tr_format(
                  "The installer cannot take its lock %s (%s), so it stopped before changing "
                  "anything: without it, a second installer could run beside this one. Remove what "
                  "is at that path and start it again."),
              instance_lock_path(), why);
    }
}

// What must hold before the screen comes up (an unattended run has none)
// and anything of the machine changes; each failing check ends the run
// with its own message.
void check_start_conditions(bool unattended) {
    char name[4096];
    std::snprintf(name, sizeof name, tr_format("%s Installer"), PRODUCT_NAME);
    check_root(name);
    if (!unattended) check_screen_conditions();

    take_one_installer_lock(unattended);
    // A run killed before it could restore the console level left the
    // level it found in a record: that one is the administrator's.
    recover_console_level();
}

// A reboot asked for with --reboot whose command failed: the guest still
// needs one, and whoever started the run is told so, with the command's
// status.
void tell_failed_reboot(int status) {
    char how[256];
    if (status == -1) {
        std::snprintf(how, sizeof how, "%s", tr("it could not be started"));
    } else if (WIFEXITED(status)) {
        std::snprintf(how, sizeof how, tr_format("exit status %d"), WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        std::snprintf(how, sizeof how, tr_format("ended by signal %d"), WTERMSIG(status));
    } else {
        std::snprintf(how, sizeof how, tr_format("status %d"), status);
    }
    write_log("The reboot command %s failed (%s).\n", kRebootCommand, how);
    std::fprintf(stderr,
                 tr_format("The reboot command \"%s\" failed (%s), so the guest was not rebooted. "
                           "The tools are in place, and the guest needs a reboot for them to take "
                           "effect: reboot it.\n"),
                 kRebootCommand, how);
}

// The screen library searches the description's directories once more,
// in the same order; told the directory the check found it in ($TERMINFO,
// the first it looks in), it opens that same file at once. The variable is
// as it was again before anything else runs, so no command sees it.
bool start_screen_at(const std::string& dir) {
    if (dir.empty()) return start_screen();
    const char* old = std::getenv("TERMINFO");
    const std::string saved = old ? old : "";
    ::setenv("TERMINFO", dir.c_str(), 1);
    bool started = start_screen();
    if (old)
        ::setenv("TERMINFO", saved.c_str(), 1);
    else
        ::unsetenv("TERMINFO");
    return started;
}

}  // namespace

int run_installer(int argc, char** argv) {
    // Signals first: from the first log record on, a write past the
    // file-size limit must fail rather than end the process.
    reset_signal_state();
    install_signal_handlers();

    // The package root, one level above the program, is the working
    // directory for the whole run; every command is relative to it, so
    // without it nothing may run.
    static char empty_name[] = "";
    prog_name = argc > 0 && argv[0] ? argv[0] : empty_name;
    prog_path = find_program(prog_name);
    bool at_package_root = false;
    if (prog_path) {
        prog_dir = dirname(prog_path);
        at_package_root = chdir(prog_dir) == 0 && chdir("..") == 0;
    } else {
        prog_dir = ".";
    }

    // Locale and catalogue. A locale entry that names a path would make the
    // catalogue one from anywhere on the machine: such entries go first.
    const char* foreign_locale[4];
    std::size_t foreign_count = drop_foreign_locale_entries(foreign_locale, 4);
    std::setlocale(LC_ALL, "");
    char resources[4096];
    std::snprintf(resources, sizeof resources, "%s/../resources", prog_dir);
    bindtextdomain("install", resources);
    textdomain("install");

    // The options that only tell something change nothing, not even the
    // log; any other argument is ignored.
    Options options = parse_options(
        std::span<char* const>(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0).subspan(
            argc > 0 ? 1 : 0));
    if (!options.wrong.empty()) {
        std::fprintf(stderr, "%s\n", options.wrong.c_str());
        std::fprintf(stderr, tr_format("Run \"%s --help\" for the options.\n"), prog_name);
        return EXIT_WRONG_CALL;
    }
    // What was asked for is the whole answer: one not written (a full
    // device, a reader gone) is a failure.
    switch (options.mode) {
    case RunMode::Version:
        std::printf("%s %s\n", PRODUCT_NAME, PRODUCT_VERSION_STRING);
        return status_after_output(0, prog_name);
    case RunMode::Help:
        std::fputs(help_text(prog_name).c_str(), stdout);
        return status_after_output(0, prog_name);
    case RunMode::Status:
        return status_after_output(print_status(options.json), prog_name);
    case RunMode::Screens:
    case RunMode::Unattended:
        break;
    }
    const bool unattended = options.mode == RunMode::Unattended;
    if (unattended) set_conduct(&unattended_conduct(options));
    // Before any command runs: a run as root finds the system's programs
    // whatever PATH it was started with.
    const char* inherited_path = std::getenv("PATH");
    std::string started_path = inherited_path ? inherited_path : "";
    bool path_changed = ::geteuid() == 0 && give_commands_the_system_paths();

    // The dry run only tells: no log, no lock, nothing changed. It needs
    // root as the run it stands for does, for the package manager's
    // answers.
    if (unattended && options.dry_run) {
        set_product_info();
        log_path = nullptr;
        if (!at_package_root) {
            Error(1,
                  tr_format("The installer cannot find the installation package it belongs to "
                            "(started as \"%s\"), so it stopped before changing anything. Start it "
                            "by its path inside the unpacked package, for example "
                            "./installer/setup."),
                  prog_name);
        }
        char name[4096];
        std::snprintf(name, sizeof name, tr_format("%s Installer"), PRODUCT_NAME);
        check_root(name);
        return dry_run(options);
    }

    // Profile and start line.
    set_product_info();
    write_log("\n\n%s %s Installer started.\n", PRODUCT_NAME, PRODUCT_VERSION_STRING);
    if (unattended) {
        write_log("Unattended run: %s, %s reboot, waiting at most %d s for a package manager's "
                  "lock.\n",
                  options.remove ? "removal" : "installation or upgrade",
                  options.reboot ? "with" : "without", options.lock_wait);
    }
    if (path_changed) {
        write_log("The commands' PATH is %s (the run was started with PATH=%s).\n",
                  std::getenv("PATH"), started_path.c_str());
    }
    for (std::size_t i = 0; i < foreign_count && i < 4; ++i) {
        write_log(
            "The locale entry %s of the environment was ignored: it holds \"/\" or "
            "\"..\", and so could name a message catalogue outside the package.\n",
            foreign_locale[i]);
    }
    if (!at_package_root) {
        Error(1,
              tr_format(
                  "The installer cannot find the installation package it belongs to (started as "
                  "\"%s\"), so it stopped before changing anything. Start it by its path inside "
                  "the unpacked package, for example ./installer/setup."),
              prog_name);
    }

    // Before the screen: the user, the terminal, the one installer.
    check_start_conditions(unattended);

    // Console level and the screen, which an unattended run has neither
    // of; from here on a fatal error shows in the error dialog (on standard
    // error without a screen).
    if (!unattended) set_error_presenter(show_error_dialog);
    if (!unattended && !start_screen_at(description_dir)) {
        Error(1, "%s", tr("The screen could not be started: the installer must run on a terminal."));
    }

    // Header and welcome.
    show_header();
    show_welcome_screen();

    // The action on an installed product, and the warning before it.
    int installed = get_installed();
    if (unattended) announce_unattended_action(options, installed);
    if (installed) {
        action = ask_action(unattended && !options.remove, unattended && options.remove);
        const char* warning =
            action == ACTION_REMOVE
                ? tr("You are about to start removing Brivane Tools. Please save your data and "
                     "close all running applications as X Server restart is possible, which may "
                     "cause data loss.\n\nDo you want to proceed to removing?")
                : tr("You are about to start upgrading Brivane Tools. Please save your data and "
                     "close all running applications as X Server restart is possible, which may "
                     "cause data loss.\n\nDo you want to proceed to upgrading?");
        if (conduct().ask(tr("Warning"), warning) == 0) insExit(0);
    }

    // Required packages, the tools' script, the notice of optional
    // packages. A termination request made while a step ran keeps the next
    // step from starting.
    exit_if_signalled();
    if (action != ACTION_REMOVE) download_required_packages();
    exit_if_signalled();
    install_full();
    exit_if_signalled();
    show_optional_packages();
    exit_if_signalled();

    // After a removal, the distribution packages that stay are named, on a
    // line of their own without a screen.
    std::string left;
    if (action == ACTION_REMOVE) {
        left = packages_left_note();
        if (unattended && !left.empty()) progress_line(left.c_str());
        exit_if_signalled();
    }

    // The reboot test and the finish screen.
    int reboot_required = is_reboot_required();
    exit_if_signalled();
    int reboot_chosen = show_finish_screen(action, reboot_required, 1, left);

    // Teardown, then the reboot from a plain terminal. The installer's lock
    // stays until the process ends, after the run's last record.
    exit_if_signalled();
    keep_instance_lock_past_unwind();
    leave_screen();
    // The mark tells a later --status, whichever mode ran, until the reboot
    // empties /run; it is there before the reboot is asked for, as the guest
    // needs one until it has happened.
    if (reboot_required && !mark_reboot_needed()) {
        write_log("The mark %s of the reboot the guest needs could not be written: %s.\n",
                  REBOOT_MARK, std::strerror(errno));
    }
    int reboot_status = 0;
    bool rebooted = reboot_required && reboot_chosen && sys_reboot(&reboot_status);
    if (unattended && reboot_required && !rebooted) {
        if (reboot_chosen) tell_failed_reboot(reboot_status);
        write_log("The guest needs a reboot, which was not done.\n");
        return EXIT_REBOOT_NEEDED;
    }
    return 0;
}
