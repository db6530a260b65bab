#include "packages/required.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/exit.h"
#include "base/log.h"
#include "base/product.h"
#include "packages/front.h"
#include "packages/list.h"
#include "packages/plan.h"

CapturedText opt_packages_not_installed;

namespace {

constexpr int kLocked = 123;
constexpr int kNoPackageManager = 124;

// The captured list as the list operations take it: null when the script
// printed nothing.
char* list_text(CapturedText& captured) { return captured.has_text() ? captured.data() : nullptr; }

// The format with every "%%" made "%%%%": what it gives is a format again,
// with the same literal percent signs.
std::string doubled_percents(const char* format) {
    std::string out;
    for (const char* p = format; *p; ++p) {
        out += *p;
        if (p[0] == '%' && p[1] == '%') {
            out += "%%%";
            ++p;
        }
    }
    return out;
}

// The failure whose message embeds the package list, cut to the error
// dialog.
StepEnd fail_with_list(const Front& front, const char* format, CapturedText& list) {
    TextArea area = front.text_area(TextKind::Error);
    return {Outcome::Failed, list_message(front, format, list, area.width, area.rows)};
}

StepEnd failed(std::string message) { return {Outcome::Failed, std::move(message)}; }

// A captured text holding `text`; none when the memory cannot be had.
CapturedText captured(std::string_view text) {
    CapturedText out;
    if (out.reserve_for(0, text.size())) {
        if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());
        out.set_size(text.size());
    }
    return out;
}

// The package list text without the packages `dropped` names, each
// optional one marked as such after its name.
std::string shown_list(std::string_view list, const std::vector<AbsentPackage>& dropped) {
    std::string out;
    const char* optional = tr("(optional)");
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t nl = list.find('\n', at);
        std::string_view line = list.substr(at, nl == std::string_view::npos ? list.size() - at : nl - at);
        at = nl == std::string_view::npos ? list.size() : nl + 1;
        bool gone = false;
        for (const auto& d : dropped)
            if (line.size() > 2 && line.substr(2) == d.name) gone = true;
        if (gone) continue;
        out += line;
        if (line.size() > 2 && line[0] == 'o' && line[1] == ' ') {
            out += ' ';
            out += optional;
        }
        out += '\n';
    }
    return out;
}

// The format with every '%' made "%%": a text that goes into a format as
// text.
std::string as_format_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// The consent's question with `line` under the list: the format's list
// place "%s" followed by the line.
std::string with_line_under_list(const char* format, const std::string& line) {
    std::string f = format;
    std::size_t place = f.find("%s");
    if (place == std::string::npos) return f;
    f.insert(place + 2, as_format_text(line) + "\n");
    return f;
}

// The whole plan in the log: every package and version, the absent ones,
// the sizes.
void log_plan(const Plan& plan) {
    write_log("The plan of the installation: %zu packages, %lld bytes to download, %lld bytes "
              "on disk, downloads kept in %s.\n",
              plan.packages.size(), plan.download, plan.disk, plan.cache.c_str());
    for (const auto& p : plan.packages)
        write_log("Plan: install %s %s (%s).\n", p.name.c_str(), p.version.c_str(),
                  class_word(p.cls));
    for (const auto& a : plan.absent)
        write_log("Plan: %s, %s, is not in the package sources of this guest%s%s.\n",
                  a.name.c_str(), class_word(a.cls),
                  a.kernel.empty() ? "" : "; it is the build tree of the running kernel ",
                  a.kernel.c_str());
}

}  // namespace

bool ask_for_plan(Plan& plan, bool logged) {
    char command[4096];
    CapturedText out;
    if (logged) {
        std::snprintf(command, sizeof command, "./installer/pm.sh --plan %s --logfile %s",
                      product_codename, log_path);
    } else {
        std::snprintf(command, sizeof command, "./installer/pm.sh --plan %s", product_codename);
    }
    int result = execCmd2(command, &out);
    if (result != 0) {
        write_log("The plan of the installation is not available (the package script's --plan "
                  "ended with %d); going on without it.\n",
                  result);
        return false;
    }
    if (!parse_plan(out.view(), plan)) {
        write_log("The plan of the installation is not available: the package script's answer "
                  "is not a plan; going on without it.\n");
        return false;
    }
    return true;
}

const AbsentPackage* first_absent_mandatory(const Plan& plan) {
    const AbsentPackage* first = nullptr;
    for (const auto& a : plan.absent) {
        if (a.cls != 'm') continue;
        // The kernel's build tree says most of why.
        if (!a.kernel.empty()) return &a;
        if (!first) first = &a;
    }
    return first;
}

// A message built around the package list in display form. The list is
// data: it fills the translated format and never becomes one. A list too
// long for the dialog is cut at a whole line and counted, so that what the
// message says after the list, its question above all, stays in sight.
std::string list_message(const Front& front, const char* format, CapturedText& list, int width,
                         int rows, std::size_t lines_after) {
    prepare_output_message(list_text(list));
    // Only the list's head can show; the rest is only counted, so that a
    // list of any size costs no copy of it. The text ends at its first NUL.
    ListHead head = list_head(list.c_str());
    // The lines are measured by the screen's layout, which must not see
    // bytes the locale cannot decode.
    return fill_with_list(format, front.displayable(head.lines).c_str(),
                          tr_format("... and %d more\n"), width, rows, front.text_rows,
                          head.lines_after + lines_after);
}

namespace {

// What the package script's --check finds missing, in `list`: nothing when
// the run goes on to the consent, else the step's end (Go when nothing is
// missing, or nothing can be installed and nothing is mandatory).
std::optional<StepEnd> find_missing(const Front& front, CapturedText& list) {
    char command[4096];
    front.step(tr("Checking the packages the tools need."));
    std::snprintf(command, sizeof command, "./installer/pm.sh --check %s", product_codename);
    int result = execCmd2(command, &list);
    if (result == 0) {
        if (check_list_empty(list_text(list))) return StepEnd{};
        return std::nullopt;
    }
    if (result != kNoPackageManager) return failed(tr("Unable to identify the missing components."));
    if (check_list_for_mandatory_packages(list_text(list))) {
        return fail_with_list(
            front,
            tr_format("Installer cannot detect package manager on your system. Install "
                      "the following packages and rerun Brivane Tools installation:\n%s"),
            list);
    }
    return StepEnd{};
}

// The plan, when the package manager can tell it: a package the sources
// lack or too little room stops the run here, before anything is
// installed. Nothing when the run may go on.
std::optional<StepEnd> plan_failure(const Plan& plan) {
    log_plan(plan);
    if (const AbsentPackage* absent = first_absent_mandatory(plan))
        return failed(absent_message(*absent));
    std::string space = missing_space(plan);
    if (!space.empty()) return failed(space);
    return std::nullopt;
}

// The consent to install `shown` (with `lines_after` lines not shown), the
// plan's summary under the list when there is one: true to install.
bool consent(const Front& front, CapturedText& shown, std::size_t lines_after, const Plan* plan) {
    const char* format = tr_format("You need to install the following components before you can "
                                   "proceed:\n%sDo you want to install them now?");
    std::string with_summary = plan ? with_line_under_list(format, plan_summary(*plan)) : format;
    TextArea area = front.text_area(TextKind::Question);
    std::string question =
        list_message(front, with_summary.c_str(), shown, area.width, area.rows, lines_after);
    return front.ask(tr("Component Installation"), question.c_str());
}

// The install attempts, each told what is left of the wait for another
// package manager's lock; `list` gets what the last one printed.
StepEnd install_missing(const Front& front, CapturedText& list) {
    char command[4096];
    front.step(tr("Installing the packages the tools need."));
    for (int attempt = 1;; ++attempt) {
        exit_if_signalled();
        // A whole wait for the lock is bounded across the attempts: each one
        // gets what is left of it.
        int wait_left = front.lock_wait_left();
        if (wait_left >= 0) {
            std::snprintf(command, sizeof command,
                          "./installer/pm.sh --install %s --logfile %s --lock-wait %d",
                          product_codename, log_path, wait_left);
        } else {
            std::snprintf(command, sizeof command, "./installer/pm.sh --install %s --logfile %s",
                          product_codename, log_path);
        }
        // Each attempt answers for itself: one that prints nothing has no
        // list, rather than the list of the attempt before it.
        list.reset();
        int result = execCmd3(command, &list, front.activity, nullptr);
        if (result == kLocked) {
            LockAnswer answer = front.retry_when_locked(
                attempt, tr("Error"),
                tr("Failed to install required packages because another instance of package "
                   "manager is already running. You may retry or cancel installation."));
            if (answer == LockAnswer::Retry) continue;
            if (answer == LockAnswer::Cancel) return {Outcome::Cancelled, ""};
            if (answer == LockAnswer::WaitSpent) return {Outcome::Busy, front.wait_spent_message()};
        }
        if (result == 0) {
            if (list.has_text()) opt_packages_not_installed = std::move(list);
            front.step(tr("The packages the tools need are installed."));
            return {};
        }
        if (check_list_for_mandatory_packages(list_text(list))) {
            return fail_with_list(
                front,
                tr_format("An error occurred while installing the following packages:\n%s\n"
                          "Install these packages manually and start the Brivane Tools "
                          "installation again."),
                list);
        }
        return failed(tr("An unknown error occurred while installing the required packages."));
    }
}

}  // namespace

StepEnd download_required_packages(const Front& front) {
    CapturedText list;
    if (std::optional<StepEnd> end = find_missing(front, list)) return *end;

    // An optional package the sources lack is left out.
    Plan plan;
    bool planned = ask_for_plan(plan, true);
    if (planned) {
        if (std::optional<StepEnd> end = plan_failure(plan)) return *end;
    }
    // Only the list's head can show, and only it is copied: the rest is
    // counted.
    ListHead head = list_head(list.c_str());
    CapturedText shown =
        captured(shown_list(head.lines, planned ? plan.absent : std::vector<AbsentPackage>{}));
    // Only optional packages the sources lack: nothing to ask about or
    // install, and the notice at the end names them.
    if (planned && head.lines_after == 0 && check_list_empty(list_text(shown))) {
        std::string optional;
        for (const auto& a : plan.absent)
            if (a.cls == 'o') optional += "o " + a.name + "\n";
        write_log("None of the missing packages is in the package sources of this guest, and all "
                  "of them are optional: nothing is installed.\n");
        opt_packages_not_installed = captured(optional);
        return {};
    }
    if (!consent(front, shown, head.lines_after, planned ? &plan : nullptr))
        return {Outcome::Cancelled, ""};
    return install_missing(front, list);
}

std::string packages_left_note(const Front& front) {
    char command[4096];
    CapturedText out;
    std::snprintf(command, sizeof command, "./installer/pm.sh --left %s --logfile %s",
                  product_codename, log_path ? log_path : "/dev/null");
    if (execCmd2(command, &out) != 0) return "";
    std::string names, how;
    std::string_view text = out.view();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::string_view line = text.substr(at, nl == std::string_view::npos ? text.size() - at : nl - at);
        at = nl == std::string_view::npos ? text.size() : nl + 1;
        if (line.starts_with("stays ") && line.size() > 6 &&
            line.find(' ', 6) == std::string_view::npos) {
            names += (names.empty() ? "" : " ") + std::string(line.substr(6));
        } else if (line.starts_with("how ") && line.size() > 4) {
            how = line.substr(4);
        }
    }
    if (names.empty() || how.empty()) return "";
    // The names and the command are shown: only what the locale can show.
    names = front.displayable(names);
    how = front.displayable(how);
    write_log("The distribution packages installed for the tools stay installed: %s. They are "
              "removed, with what only they need, by: %s\n",
              names.c_str(), how.c_str());
    char note[4096];
    std::snprintf(note, sizeof note,
                  tr_format("The distribution packages installed for the tools stay: %s. To "
                            "remove them: %s"),
                  names.c_str(), how.c_str());
    return note;
}

void show_optional_packages(const Front& front) {
    if (!opt_packages_not_installed.has_text()) return;
    // The product name goes in first; the list's place stays "%s". The
    // translation's "%%" are doubled, so that they are still text when the
    // list fills the result.
    std::string notice = doubled_percents(
        tr_format("%s was successfully installed, but we recommend you to install the "
                  "following packages as well:\n%s"));
    char format[4096];
    std::snprintf(format, sizeof format, notice.c_str(), PRODUCT_NAME, "%s");
    // The notice scrolls, and nothing follows the list: only its size counts.
    std::string message = list_message(front, format, opt_packages_not_installed, 0, 0);
    front.notice(message.c_str(), tr("Ok"), tr("Components installation"));
    opt_packages_not_installed.reset();
}
