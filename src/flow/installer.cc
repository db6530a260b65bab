#include "flow/installer.h"

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include <libgen.h>
#include <libintl.h>
#include <unistd.h>

#include "base/exit.h"
#include "base/signals.h"
#include "base/instance.h"
#include "base/log.h"
#include "base/product.h"
#include "flow/dry_run.h"
#include "flow/exit_status.h"
#include "flow/options.h"
#include "flow/runtime.h"
#include "flow/screen_front.h"
#include "flow/steps.h"
#include "flow/unattended.h"
#include "host/checks.h"
#include "packages/front.h"
#include "ui/dialog.h"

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

// What the start of the process found before the options are read.
struct ProcessStart {
    bool at_package_root = false;
    const char* foreign_locale[4] = {};
    std::size_t foreign_count = 0;
};

ProcessStart start_process(int argc, char** argv) {
    ProcessStart start;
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
    if (prog_path) {
        prog_dir = dirname(prog_path);
        start.at_package_root = chdir(prog_dir) == 0 && chdir("..") == 0;
    } else {
        prog_dir = ".";
    }

    // Locale and catalogue. A locale entry that names a path would make the
    // catalogue one from anywhere on the machine: such entries go first.
    start.foreign_count = drop_foreign_locale_entries(start.foreign_locale, 4);
    std::setlocale(LC_ALL, "");
    char resources[4096];
    std::snprintf(resources, sizeof resources, "%s/../resources", prog_dir);
    bindtextdomain("install", resources);
    textdomain("install");
    return start;
}

// The status of a start that only tells something (a wrong call, --version,
// --help, --status): what was asked for is the whole answer, and one not
// written (a full device, a reader gone) is a failure. Nothing for a run.
std::optional<int> tell_only(const Options& options) {
    if (!options.wrong.empty()) {
        std::fprintf(stderr, "%s\n", options.wrong.c_str());
        std::fprintf(stderr, tr_format("Run \"%s --help\" for the options.\n"), prog_name);
        return EXIT_WRONG_CALL;
    }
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
    return std::nullopt;
}

// The one place the mode is asked: every difference it makes is its front's.
const Front& front_for(const Options& options) {
    return options.mode == RunMode::Unattended ? unattended_front(options) : screen_front();
}

[[noreturn]] void stop_outside_package() {
    Error(1,
          tr_format("The installer cannot find the installation package it belongs to (started as "
                    "\"%s\"), so it stopped before changing anything. Start it by its path inside "
                    "the unpacked package, for example ./installer/setup."),
          prog_name);
}

void check_root_user() {
    char name[4096];
    std::snprintf(name, sizeof name, tr_format("%s Installer"), PRODUCT_NAME);
    check_root(name);
}

// The dry run only tells: no log, no lock, nothing changed. It needs root
// as the run it stands for does, for the package manager's answers.
int run_dry(const Options& options, const ProcessStart& start) {
    set_product_info();
    log_path = nullptr;
    if (!start.at_package_root) stop_outside_package();
    check_root_user();
    return dry_run(options);
}

// Profile and start line, and what the start changed of the environment.
void record_start(const Front& front, const ProcessStart& start, bool path_changed,
                  const std::string& started_path) {
    set_product_info();
    write_log("\n\n%s %s Installer started.\n", PRODUCT_NAME, PRODUCT_VERSION_STRING);
    front.record_start();
    if (path_changed) {
        write_log("The commands' PATH is %s (the run was started with PATH=%s).\n",
                  std::getenv("PATH"), started_path.c_str());
    }
    for (std::size_t i = 0; i < start.foreign_count && i < 4; ++i) {
        write_log(
            "The locale entry %s of the environment was ignored: it holds \"/\" or "
            "\"..\", and so could name a message catalogue outside the package.\n",
            start.foreign_locale[i]);
    }
    if (!start.at_package_root) stop_outside_package();
}

}  // namespace

int run_installer(int argc, char** argv) {
    const ProcessStart start = start_process(argc, argv);
    // The options that only tell something change nothing, not even the
    // log; any other argument is ignored.
    Options options = parse_options(
        std::span<char* const>(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0).subspan(
            argc > 0 ? 1 : 0));
    if (std::optional<int> told = tell_only(options)) return *told;
    const Front& front = front_for(options);

    // Before any command runs: a run as root finds the system's programs
    // whatever PATH it was started with.
    const char* inherited_path = std::getenv("PATH");
    std::string started_path = inherited_path ? inherited_path : "";
    bool path_changed = ::geteuid() == 0 && give_commands_the_system_paths();
    if (options.dry_run) return run_dry(options, start);

    record_start(front, start, path_changed, started_path);
    check_root_user();
    return run_steps(front);
}
