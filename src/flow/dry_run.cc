#include "flow/dry_run.h"

#include <cstdio>
#include <string>

#include "base/exit.h"
#include "base/product.h"
#include "base/session.h"
#include "exec/command.h"
#include "flow/exit_status.h"
#include "flow/tools.h"
#include "flow/unattended.h"
#include "packages/list.h"
#include "packages/plan.h"
#include "packages/required.h"
#include "ui/dialog.h"

namespace {

constexpr int kNoPackageManager = 124;

// The package's class as the dry run's lines name it.
const char* class_label(char cls) {
    switch (cls) {
    case 'm':
        return tr("mandatory");
    case 'o':
        return tr("optional");
    case 'u':
        return tr("upgrade");
    default:
        return tr("dependency");
    }
}

void line(const std::string& text) { progress_line(text.c_str()); }

// The names of a package list text, blanks apart.
std::string names_of(const char* list) {
    std::string out;
    for (const char* p = list; *p;) {
        const char* end = p;
        while (*end && *end != '\n') ++end;
        std::string l(p, end);
        if (l.size() > 2) out += (out.empty() ? "" : " ") + l.substr(2);
        p = *end ? end + 1 : end;
    }
    return out;
}

// The packages a real installation would install, told; ends the run with
// status 1 where it would fail.
void tell_packages() {
    char command[4096];
    CapturedText list;
    std::snprintf(command, sizeof command, "./installer/pm.sh --check %s", product_codename);
    int result = execCmd2(command, &list);
    if (result == kNoPackageManager) {
        if (check_list_for_mandatory_packages(list.c_str())) {
            Error(1, tr_format("No package manager known to the installer was found, and the tools "
                               "need these packages: %s"),
                  names_of(list.c_str()).c_str());
        }
        line(tr("Packages to install: none (no package manager known to the installer)."));
        return;
    }
    if (result != 0) Error(1, "%s", tr("Unable to identify the missing components."));
    if (check_list_empty(list.has_text() ? list.c_str() : nullptr)) {
        line(tr("Packages to install: none."));
        return;
    }
    Plan plan;
    if (!ask_for_plan(plan, false)) {
        char text[4096];
        std::snprintf(text, sizeof text,
                      tr_format("Packages to install: %s, and what they depend on (the package "
                                "manager cannot tell the whole plan)."),
                      names_of(list.c_str()).c_str());
        line(text);
        return;
    }
    if (const AbsentPackage* absent = first_absent_mandatory(plan)) {
        Error(1, "%s", absent_message(*absent).c_str());
    }
    std::string space = missing_space(plan);
    if (!space.empty()) Error(1, "%s", space.c_str());
    char text[4096];
    std::snprintf(text, sizeof text, tr_format("Packages to install: %s."),
                  plan_summary(plan).c_str());
    line(text);
    for (const auto& p : plan.packages) {
        std::snprintf(text, sizeof text, "  %s %s (%s)", p.name.c_str(), p.version.c_str(),
                      class_label(p.cls));
        line(text);
    }
    for (const auto& a : plan.absent) {
        std::snprintf(text, sizeof text,
                      tr_format("Left out: %s (optional): not in the package sources of this "
                                "guest."),
                      a.name.c_str());
        line(text);
    }
}

// The line of a run with nothing to do; false for a kind with work to do.
bool told_nothing_to_do(ActionKind kind, const std::string& known) {
    char text[4096];
    switch (kind) {
    case ActionKind::NothingToRemove:
        line(tr("Nothing to do: Brivane Tools is not installed, so there is nothing to remove."));
        return true;
    case ActionKind::SameInstalled:
        std::snprintf(text, sizeof text,
                      tr_format("Nothing to do: Brivane Tools %s is installed already."),
                      PRODUCT_VERSION_STRING);
        line(text);
        return true;
    case ActionKind::NewerInstalled:
        std::snprintf(text, sizeof text,
                      tr_format("Nothing to do: Brivane Tools %s is installed, newer than this "
                                "package's %s (--allow-downgrade installs the older version)."),
                      known.c_str(), PRODUCT_VERSION_STRING);
        line(text);
        return true;
    default:
        return false;
    }
}

// The action line of a run with work to do; `version` is the installed
// one's as it is told.
std::string action_text(ActionKind kind, const std::string& version) {
    char text[4096];
    switch (kind) {
    case ActionKind::Remove:
        std::snprintf(text, sizeof text, tr_format("Action: removal of Brivane Tools %s."),
                      version.c_str());
        return text;
    case ActionKind::RemoveLeftovers:
        return tr("Action: removal of what the cut-off change left.");
    case ActionKind::Install:
        std::snprintf(text, sizeof text, tr_format("Action: installation of Brivane Tools %s."),
                      PRODUCT_VERSION_STRING);
        return text;
    case ActionKind::Reinstall:
        std::snprintf(text, sizeof text,
                      tr_format("Action: reinstallation of Brivane Tools %s."),
                      PRODUCT_VERSION_STRING);
        return text;
    case ActionKind::Downgrade:
        std::snprintf(text, sizeof text,
                      tr_format("Action: downgrade of Brivane Tools from %s to %s."),
                      version.c_str(), PRODUCT_VERSION_STRING);
        return text;
    default:
        break;
    }
    std::snprintf(text, sizeof text, tr_format("Action: upgrade of Brivane Tools from %s to %s."),
                  version.c_str(), PRODUCT_VERSION_STRING);
    return text;
}

}  // namespace

int dry_run(const Options& options) {
    int installed = get_installed();
    const std::string known = installed ? installed_version() : std::string();
    const std::string version = known.empty() ? tr("of an unknown version") : known;
    // The same choice as the real run's (decide_action): a cut-off change is
    // always completed, an older package is no downgrade without
    // --allow-downgrade, this version again only with --reinstall.
    const bool unfinished = change_unfinished();
    if (unfinished) {
        line(tr("An installation, upgrade or removal of Brivane Tools was cut off before it "
                "finished; a run completes it."));
    }
    ActionKind kind = decide_action(options, installed != 0, known, unfinished);
    if (told_nothing_to_do(kind, known)) return EXIT_NOTHING_TO_DO;
    line(action_text(kind, version));
    if (kind == ActionKind::Remove || kind == ActionKind::RemoveLeftovers)
        line(tr("Packages to install: none."));
    else
        tell_packages();
    line(is_reboot_required()
             ? tr("Reboot: may follow: an X server runs whose drivers the tools replace.")
             : tr("Reboot: none expected."));
    line(tr("This was a dry run: nothing was changed."));
    return EXIT_DONE;
}
