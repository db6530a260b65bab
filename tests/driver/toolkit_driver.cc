// Opens one toolkit screen by name and prints its result once the screen is
// gone, so screens that the installer's flow does not reach are tested the
// way a user meets them.
//
//   toolkit-driver [--plain] [--action N] [--uname RELEASE MACHINE | --uname-fails]
//                  SCREEN [ARGS...]
//
// "-" stands for a null text; a selection list is given as LABEL=VALUE
// arguments. Prints "result=N" on standard output, after any state the screen
// hands back (such as "checked=N").
//
//   winProgress TITLE EVENT...   events: CODE|AMOUNT|TOTAL|SIZE|NAME|SIZETEXT|SUMMARY
//                                through the callback (fields left out are 0
//                                or null), "key" (waits for a key), "total=N",
//                                "mark=TEXT" (TEXT on the bottom row, outside
//                                the windows and drawn after everything the
//                                events before it drew)
//   winSimpleProgress TEXT       up until a key is pressed
//   exec_with_progress SIZE STEPCOUNT FIRSTINDEX SHOWWINDOW ITEM...
//                                one command an ITEM, indices from FIRSTINDEX
//                                on, an output buffer of SIZE ("-": none),
//                                shown when it holds 200 bytes at most;
//                                "--no-descriptors" before a command leaves it
//                                no descriptors for its pipes, "--reap-children"
//                                lets its status be lost; "key" waits for a key
//   layoutTextFromFile PATH      the file's text box, shown in a dialog with
//                                the button "Fine"; result 1 when a box was made
//   depDialog PATH RETRY         the conflicts read from the file; prints
//                                "retry=N" (RETRY the flag's value before)
//   missedPackages NAME...
//   ask_xen_installation CHOICE  prints "choice=N" (CHOICE the value before)
//   check_archive_packages PATH...
//   getProxyUserPassInput TITLE  the record holds "old-user" and
//                                "old-password" before; prints "user.bytes=N",
//                                "user=[TEXT]" (a long name as its first and
//                                last 8 bytes around "...") and "password=[TEXT]"
//
// Host probes, files and media, each by its own name with its arguments
// (a text result is printed as "text=[...]" or "text=null" before the
// result); "--uname RELEASE MACHINE" or "--uname-fails" before the name
// stands in for the kernel's identification:
//   check_root NAME, check_make, check_gcc, check_kernel_sources,
//   arch_x86_64, check_sup_arch, check_ia32_support, check_debian_x64,
//   check_selinux, check_disk_space SIZE (the buffer as "message=[...]",
//   "untouched=1" when the probe left it alone);
//   get_cd_dev MPOINT, get_fs_type MPOINT, is_isofs PATH, is_nonlocal PATH,
//   get_cd_mpoint PATH, do_umount COMMAND PATH;
//   find_file_up START NAME, find_dir_up START NAME, get_filename START NAME,
//   copy_file SRC DST, makedir PATH, removedir PATH, remove_directory PATH,
//   untar ARCHIVE DIR, copy_files_array DST FILE..., readTrimmedLines FILE,
//   openTemp TEXT (writes TEXT, reads it back: "read=[...]", and where the
//   stream's file is: "file=[...]"), swapfd FD1 FD2 (then writes
//   "written to FD1" on FD1 and "written to FD2" on FD2, and swaps back),
//   set_param FILE KEY VALUE
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <libintl.h>
#include <newt.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "base/exit.h"
#include "base/signals.h"
#include "base/product.h"
#include "base/seams.h"
#include "exec/command.h"
#include "flow/screen_front.h"
#include "flow/tools.h"
#include "host/checks.h"
#include "host/files.h"
#include "host/heap_text.h"
#include "host/media.h"
#include "ui/credentials.h"
#include "ui/dialog.h"
#include "ui/finish.h"
#include "ui/installer_steps.h"
#include "ui/progress.h"
#include "ui/question.h"
#include "ui/screen.h"
#include "ui/select.h"
#include "ui/status.h"
#include "ui/step_progress.h"
#include "ui/textfile.h"

namespace {

const char* text(const std::string& arg) { return arg == "-" ? nullptr : arg.c_str(); }

int number(const std::string& arg) { return std::atoi(arg.c_str()); }

// A selection list from LABEL=VALUE arguments (split at the last '='), with
// its end mark; the labels point into the arguments.
std::vector<SelectItem> select_items(const std::vector<std::string>& a, std::size_t from,
                                     std::vector<std::string>& labels) {
    labels.clear();
    std::vector<int> values;
    for (std::size_t i = from; i < a.size(); ++i) {
        std::size_t eq = a[i].rfind('=');
        labels.push_back(a[i].substr(0, eq));
        values.push_back(eq == std::string::npos ? 0 : number(a[i].substr(eq + 1)));
    }
    std::vector<SelectItem> items;
    for (std::size_t i = 0; i < labels.size(); ++i) items.push_back({labels[i].c_str(), values[i]});
    items.push_back({nullptr, 0});
    return items;
}

// ---- progress windows ----

std::vector<std::string> split(const std::string& s, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = s.find(separator, from)) != std::string::npos; from = at + 1)
        parts.push_back(s.substr(from, at - from));
    parts.push_back(s.substr(from));
    return parts;
}

// Feeds the events to the record's callback (or, without a record in plain
// mode, to showProgress, as a transaction driver would).
void progress_events(ProgressWindow* record, const std::vector<std::string>& a, std::size_t from) {
    for (std::size_t i = from; i < a.size(); ++i) {
        if (a[i] == "key") {
            if (innewt) newtWaitForKey();
            continue;
        }
        if (a[i].rfind("mark=", 0) == 0) {
            if (innewt) {
                newtDrawRootText(0, -1, a[i].c_str() + 5);
                newtRefresh();
            }
            continue;
        }
        if (a[i].rfind("total=", 0) == 0) {
            set_trans_total_size(std::strtoull(a[i].c_str() + 6, nullptr, 10));
            continue;
        }
        std::vector<std::string> f = split(a[i], '|');
        f.resize(7);
        auto u64 = [](const std::string& v) { return std::strtoull(v.c_str(), nullptr, 10); };
        auto str = [](const std::string& v) { return v.empty() ? nullptr : text(v); };
        ProgressCallback callback = record ? record->callback : showProgress;
        if (callback)
            callback(number(f[0]), record, u64(f[1]), u64(f[2]), number(f[3]), str(f[4]),
                     str(f[5]), str(f[6]));
    }
}

// Takes every descriptor there is but one, which the log's record needs, so
// that the command's pipes cannot be made; given back by release().
class DescriptorsTaken {
public:
    void take() {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds_.push_back(fd);
        if (!fds_.empty()) {
            ::close(fds_.back());
            fds_.pop_back();
        }
    }
    void release() {
        for (int fd : fds_) ::close(fd);
        fds_.clear();
    }
    ~DescriptorsTaken() { release(); }

private:
    std::vector<int> fds_;
};

std::string escaped(const char* s) {
    std::string out;
    for (; *s; ++s) out += *s == '\n' ? std::string("\\n") : std::string(1, *s);
    return out;
}

// The commands of a series, one after the other with one record; the state
// after each goes to `state`. The result is the last command's.
int progress_series(const std::vector<std::string>& a, std::string& state) {
    bool with_output = a[0] != "-";
    std::size_t size = with_output ? std::strtoul(a[0].c_str(), nullptr, 10) : 0;
    StepProgress record{};
    record.stepCount = number(a[1]);
    record.stepIndex = number(a[2]);
    record.actionCode = static_cast<unsigned>(action);
    record.showWindow = static_cast<std::uint64_t>(number(a[3]));
    bool no_descriptors = false, reap_children = false;
    int result = 0;
    for (std::size_t i = 4; i < a.size(); ++i) {
        if (a[i] == "--no-descriptors") {
            no_descriptors = true;
            continue;
        }
        if (a[i] == "--reap-children") {
            reap_children = true;
            continue;
        }
        if (a[i] == "key") {
            if (innewt) newtWaitForKey();
            continue;
        }
        std::vector<char> output(size + 1, 'X');  // past the buffer: never written
        DescriptorsTaken taken;
        if (no_descriptors) taken.take();
        if (reap_children) std::signal(SIGCHLD, SIG_IGN);
        result = exec_with_progress(a[i].c_str(), &record, with_output ? output.data() : nullptr,
                                    size);
        if (reap_children) std::signal(SIGCHLD, SIG_DFL);
        taken.release();
        no_descriptors = reap_children = false;
        std::string n = std::to_string(record.stepIndex);
        state += "exit." + n + "=" + std::to_string(result) + "\n";
        state += "percent." + n + "=" + std::to_string(record.percent) + "\n";
        state += "text." + n + "=[" + std::string(record.text) + "]\n";
        state += "window." + n + "=" + std::to_string(prep_open() ? 1 : 0) + "\n";
        if (with_output) {
            std::size_t bytes = std::strlen(output.data());
            // A long output would push the rest off the screen.
            if (bytes <= 200) state += "output." + n + "=[" + escaped(output.data()) + "]\n";
            state += "bytes." + n + "=" + std::to_string(bytes) + "\n";
            state += "untouched." + n + "=" + (output[size] == 'X' ? "1" : "0") + "\n";
        }
        ++record.stepIndex;
    }
    return result;
}

// ---- host probes, files and media ----

struct FakeIdentification {
    bool fails = false;
    std::string release, machine;
} fake_identification;

int fake_uname(struct utsname* id) {
    if (fake_identification.fails) return -1;
    std::memset(id, 0, sizeof *id);
    std::snprintf(id->sysname, sizeof id->sysname, "Linux");
    std::snprintf(id->release, sizeof id->release, "%s", fake_identification.release.c_str());
    std::snprintf(id->machine, sizeof id->machine, "%s", fake_identification.machine.c_str());
    return 0;
}

std::string text_state(char* heap) {
    HeapText owned(heap);
    return owned ? "text=[" + escaped(owned.get()) + "]\n" : std::string("text=null\n");
}

std::string descriptor_target(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

bool run_host(const std::string& name, const std::vector<std::string>& a, int& result,
              std::string& state) {
    auto need = [&](std::size_t n) { return a.size() == n; };
    auto p = [&](std::size_t i) { return text(a[i]); };
    if (name == "check_root" && need(1)) {
        result = check_root(p(0));
    } else if (name == "check_make" && need(0)) {
        result = check_make();
    } else if (name == "check_gcc" && need(0)) {
        result = check_gcc();
    } else if (name == "check_kernel_sources" && need(0)) {
        result = check_kernel_sources();
    } else if (name == "arch_x86_64" && need(0)) {
        result = arch_x86_64();
    } else if (name == "check_sup_arch" && need(0)) {
        result = check_sup_arch();
    } else if (name == "check_ia32_support" && need(0)) {
        result = check_ia32_support();
    } else if (name == "check_debian_x64" && need(0)) {
        result = check_debian_x64();
    } else if (name == "check_selinux" && need(0)) {
        result = check_selinux();
    } else if (name == "check_disk_space" && need(1)) {
        const std::size_t size = std::strtoul(a[0].c_str(), nullptr, 10);
        std::vector<char> buffer(size + 1, 'X');  // one past the buffer: never written
        buffer[size] = '\0';
        const std::string before(buffer.data(), size);
        result = check_disk_space(size ? buffer.data() : nullptr, size);
        if (std::string(buffer.data(), size) == before) {
            state = "untouched=1\n";
        } else {
            state = "message=[" + escaped(buffer.data()) + "]\n";
            state += "bytes=" + std::to_string(std::strlen(buffer.data())) + "\n";
        }
    } else if (name == "get_cd_dev" && need(1)) {
        state = text_state(get_cd_dev(p(0)));
    } else if (name == "get_fs_type" && need(1)) {
        state = text_state(get_fs_type(p(0)));
    } else if (name == "is_isofs" && need(1)) {
        result = is_isofs(p(0));
    } else if (name == "is_nonlocal" && need(1)) {
        result = is_nonlocal(p(0));
    } else if (name == "get_cd_mpoint" && need(1)) {
        state = text_state(get_cd_mpoint(p(0)));
    } else if (name == "do_umount" && need(2)) {
        result = do_umount(p(0), p(1));
    } else if (name == "find_file_up" && need(2)) {
        state = text_state(find_file_up(p(0), p(1)));
    } else if (name == "find_dir_up" && need(2)) {
        state = text_state(find_dir_up(p(0), p(1)));
    } else if (name == "get_filename" && need(2)) {
        state = text_state(get_filename(p(0), p(1)));
    } else if (name == "copy_file" && need(2)) {
        result = copy_file(p(0), p(1));
    } else if (name == "makedir" && need(1)) {
        result = makedir(p(0));
    } else if (name == "removedir" && need(1)) {
        result = removedir(p(0));
    } else if (name == "remove_directory" && need(1)) {
        result = remove_directory(p(0));
    } else if (name == "untar" && need(2)) {
        result = untar(p(0), p(1));
    } else if (name == "copy_files_array" && a.size() >= 1) {
        std::vector<const char*> files;
        for (std::size_t i = 1; i < a.size(); ++i) files.push_back(p(i));
        files.push_back(nullptr);
        result = copy_files_array(files.data(), p(0));
    } else if (name == "readTrimmedLines" && need(1)) {
        FILE* file = std::fopen(a[0].c_str(), "re");
        if (file) {
            state = text_state(readTrimmedLines(file));
            std::fclose(file);
        } else {
            result = -1;
        }
    } else if (name == "openTemp" && need(1)) {
        FILE* stream = openTemp();
        state = "file=[" + descriptor_target(fileno(stream)) + "]\n";
        std::fputs(a[0].c_str(), stream);
        std::rewind(stream);
        char back[4096] = {};
        std::size_t n = std::fread(back, 1, sizeof back - 1, stream);
        state += "read=[" + escaped(std::string(back, n).c_str()) + "]\n";
        std::fclose(stream);
    } else if (name == "swapfd" && need(2)) {
        const int fd1 = number(a[0]), fd2 = number(a[1]);
        std::fflush(nullptr);
        result = swapfd(fd1, fd2);
        const std::string to1 = "written to " + a[0] + "\n", to2 = "written to " + a[1] + "\n";
        ssize_t ignored = ::write(fd1, to1.data(), to1.size());
        ignored = ::write(fd2, to2.data(), to2.size());
        (void)ignored;
        swapfd(fd1, fd2);
    } else if (name == "set_param" && need(3)) {
        result = set_param(p(0), p(1), p(2));
    } else {
        return false;
    }
    return true;
}

// ---- text files and credentials ----

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File open_or_stop(const std::string& path) {
    File file(std::fopen(path.c_str(), "r"));
    if (!file) {
        leave_screen();
        std::fprintf(stderr, "toolkit-driver: cannot open %s\n", path.c_str());
        std::exit(66);
    }
    return file;
}

// A null-terminated list of the arguments from `from` on.
std::vector<const char*> name_list(const std::vector<std::string>& a, std::size_t from) {
    std::vector<const char*> names;
    for (std::size_t i = from; i < a.size(); ++i) names.push_back(a[i].c_str());
    names.push_back(nullptr);
    return names;
}

std::string credentials_state(const ProxyCredentials& record) {
    std::string user = record.user;
    std::string shown =
        user.size() <= 40 ? user : user.substr(0, 8) + "..." + user.substr(user.size() - 8);
    return "user.bytes=" + std::to_string(user.size()) + "\nuser=[" + shown + "]\npassword=[" +
           record.password + "]\n";
}

int usage() {
    std::fprintf(stderr, "usage: toolkit-driver [--plain] [--action N] [--uname RELEASE MACHINE | "
                         "--uname-fails] SCREEN [ARGS...]\n");
    return 64;
}

// Runs the named screen; false when the name or its arguments are unknown.
// `state` receives what the screen hands back besides its result.
bool run(const std::string& screen, const std::vector<std::string>& a, int& result,
         std::string& state) {
    auto need = [&](std::size_t n) { return a.size() == n; };
    std::vector<std::string> labels;
    if (screen == "scrChoise" && need(4)) {
        result = scrChoise(text(a[0]), text(a[1]), number(a[2]), number(a[3]));
    } else if (screen == "scrChoiseRetry" && need(3)) {
        result = scrChoiseRetry(text(a[0]), text(a[1]), number(a[2]));
    } else if (screen == "scrChoiseNextSkipCancel" && need(2)) {
        result = scrChoiseNextSkipCancel(text(a[0]), text(a[1]), 0);
    } else if (screen == "baseDialog" && need(6)) {
        result = baseDialog(text(a[0]), text(a[1]), text(a[2]), nullptr, text(a[3]), text(a[4]),
                            number(a[5]));
    } else if (screen == "Cancel" && need(0)) {
        result = Cancel(0);
    } else if (screen == "show_message" && need(2)) {
        result = show_message(text(a[0]), text(a[1]));
    } else if (screen == "show_message2" && need(3)) {
        result = show_message2(text(a[0]), text(a[1]), text(a[2]));
    } else if (screen == "show_strmessage" && need(2)) {
        result = show_strmessage(text(a[0]), text(a[1]));
    } else if (screen == "Error" && need(2)) {
        Error(number(a[0]), "%s", a[1].c_str());
    } else if (screen == "winStatus" && need(4)) {
        // Stays up until a key is pressed.
        winStatus(number(a[0]), number(a[1]), text(a[2]), "%s", a[3].c_str());
        if (innewt) newtWaitForKey();
        winStatusStop();
        result = 0;
    } else if (screen == "install_full" && need(0)) {
        result = install_full(screen_front());
    } else if (screen == "execCmd3" && (need(1) || need(2))) {
        CapturedText captured;
        result = execCmd3(a[0].c_str(), &captured, progress_func,
                          a.size() == 2 ? text(a[1]) : nullptr);
    } else if (screen == "is_reboot_required" && need(0)) {
        result = is_reboot_required();
    } else if (screen == "scrSelectAction" && a.size() >= 3) {
        std::vector<SelectItem> items = select_items(a, 3, labels);
        result = scrSelectAction(text(a[0]), text(a[1]), items.data(), number(a[2]));
    } else if (screen == "scrSelectComponents" && a.size() >= 3) {
        std::vector<SelectItem> items = select_items(a, 3, labels);
        result = scrSelectComponents(text(a[0]), text(a[1]), items.data(), number(a[2]));
    } else if (screen == "srcSelectInstType" && need(1)) {
        result = srcSelectInstType(text(a[0]));
    } else if (screen == "scrChoiceCd" && need(0)) {
        result = scrChoiceCd();
    } else if (screen == "scrFinished" && need(4)) {
        result = scrFinished(text(a[0]), text(a[1]), number(a[2]), number(a[3]));
    } else if (screen == "scrFinishedWithCheckBox" && need(6)) {
        int checked = number(a[3]);
        result = scrFinishedWithCheckBox(text(a[0]), text(a[1]), text(a[2]), &checked,
                                         number(a[4]), number(a[5]));
        state = "checked=" + std::to_string(checked) + "\n";
    } else if (screen == "winProgress" && a.size() >= 1) {
        ProgressWindow* record = winProgress(text(a[0]));
        progress_events(record, a, 1);
        winProgressStop(record);
        result = 0;
    } else if (screen == "winSimpleProgress" && need(1)) {
        ProgressWindow* record = winSimpleProgress(text(a[0]));
        result = record ? 1 : 0;
        if (innewt) newtWaitForKey();
        winProgressStop(record);
    } else if (screen == "exec_with_progress" && a.size() >= 5) {
        result = progress_series(a, state);
    } else if (screen == "scrAgreement" && need(4)) {
        result = scrAgreement(text(a[0]), number(a[1]), a[2].c_str(), number(a[3]));
    } else if (screen == "layoutTextFromFile" && need(1)) {
        File file = open_or_stop(a[0]);
        newtComponent box = layoutTextFromFile(file.get());
        if (box) baseDialog("Text file", nullptr, nullptr, box, "Fine", nullptr, 0);
        result = box ? 1 : 0;
    } else if (screen == "depDialog" && need(2)) {
        File file = open_or_stop(a[0]);
        int retry = number(a[1]);
        result = depDialog(file.get(), &retry);
        state = "retry=" + std::to_string(retry) + "\n";
    } else if (screen == "missedPackages") {
        std::vector<const char*> names = name_list(a, 0);
        result = missedPackages(names.data());
    } else if (screen == "ask_xen_installation" && need(1)) {
        int choice = number(a[0]);
        ask_xen_installation(&choice);
        state = "choice=" + std::to_string(choice) + "\n";
        result = 0;
    } else if (screen == "license_agreement_show" && need(0)) {
        result = license_agreement_show();
    } else if (screen == "check_archive_packages") {
        std::vector<const char*> archives = name_list(a, 0);
        result = check_archive_packages(archives.data());
    } else if (screen == "getProxyUserPassInput" && need(1)) {
        ProxyCredentials record{};
        std::strcpy(record.user, "old-user");
        std::strcpy(record.password, "old-password");
        result = getProxyUserPassInput(text(a[0]), &record);
        state = credentials_state(record);
    } else if (screen == "WrongProxyCredentialsMessage" && need(0)) {
        result = WrongProxyCredentialsMessage();
    } else if (screen == "sys_reboot" && need(0)) {
        sys_reboot();
        result = 0;
    } else {
        return run_host(screen, a, result, state);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool plain = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        if (std::strcmp(argv[i], "--plain") == 0) {
            plain = true;
        } else if (std::strcmp(argv[i], "--action") == 0 && i + 1 < argc) {
            action = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--uname") == 0 && i + 2 < argc) {
            fake_identification.release = argv[++i];
            fake_identification.machine = argv[++i];
            seams().identify_kernel = fake_uname;
        } else if (std::strcmp(argv[i], "--uname-fails") == 0) {
            fake_identification.fails = true;
            seams().identify_kernel = fake_uname;
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();
    std::string screen = argv[i++];
    std::vector<std::string> args(argv + i, argv + argc);

    std::setlocale(LC_ALL, "");
    const char* resources = std::getenv("DRIVER_RESOURCES");
    bindtextdomain("install", resources ? resources : DRIVER_RESOURCES_DIR);
    textdomain("install");
    set_product_info();
    install_signal_handlers();
    set_error_presenter(show_error_dialog);

    if (!plain && !start_screen()) {
        std::fprintf(stderr, "toolkit-driver: no terminal\n");
        return 1;
    }
    int result = 0;
    std::string state;
    bool known = false;
    try {
        known = run(screen, args, result, state);
    } catch (...) {
        leave_screen();
        std::fprintf(stderr, "toolkit-driver: unexpected exception\n");
        return 70;
    }
    leave_screen();
    if (!known) return usage();
    std::printf("%sresult=%d\n", state.c_str(), result);
    return 0;
}
