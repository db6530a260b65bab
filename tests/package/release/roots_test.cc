// The release program started under chroot in roots made for the test: an
// empty one that holds the package and a static busybox only, and the
// minbase systems of Debian 11, 12 and 13 without newt, in which the
// development build's program does not even start.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>

#include "harness/labels.h"
#include "release.h"

namespace release {
namespace {

using namespace screen;

std::string setup_in_root() { return package_in_root() + "/installer/setup"; }

// Cancels at the welcome question; the program then ends with status 0.
// `label` gives a button's label as the screen shows it.
::testing::AssertionResult cancel(
    Terminal& t, const std::function<std::string(const char*)>& label = [](const char* s) {
        return std::string(s);
    }) {
    const std::string yes = label(" Yes "), no = label(" No ");
    if (auto r = t.tab_to(label("Cancel"), {label("Next >"), label("Cancel")}); !r) return r;
    t.type(key::Enter);
    if (auto r = t.wait_focus(no, {yes, no}); !r) return r;
    if (auto r = t.tab_to(yes, {yes, no}); !r) return r;
    t.type(key::Enter);
    return t.exits_with(ExitStatus::code(0));
}

class EmptyRoot : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(make_empty_root(root));
    }

    fs::path log() const { return root / "var/log/brivane-tools-install.log"; }

    fs::path root = sb.dir() + "/root";
};

TEST_F(EmptyRoot, HoldsNoSharedObjectAndNoLoader) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string name = e.path().filename().string();
        EXPECT_EQ(name.find(".so"), std::string::npos) << e.path();
        EXPECT_EQ(name.find("ld-linux"), std::string::npos) << e.path();
    }
    std::string out;
    ASSERT_EQ(run({system_program("readelf"), "-l", (root / "bin/busybox").string()}, root, &out),
              ExitStatus::code(0))
        << out;
    EXPECT_TRUE(lines_with(out, "INTERP").empty()) << "busybox is linked dynamically";
}

TEST_F(EmptyRoot, WelcomeAppearsAndCancelEndsWithZero) {
    Terminal t(in_root(sb, root, {setup_in_root()}));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    EXPECT_TRUE(t.contains(kWelcomeText)) << t.dump();
    // The console levels it set are the sandbox's: /proc in the root is its.
    EXPECT_EQ(sb.printk(), "3 4 1 7");
    EXPECT_TRUE(cancel(t));
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    auto records = log_records_of(log().string());
    ASSERT_FALSE(records.empty()) << read_file(log().string());
    EXPECT_EQ(records.front(), "\n\nBrivane Tools " + version() + " Installer started.\n");
    EXPECT_EQ(records.back(), "Exiting with code 0\n");
    // Written inside the root, and nowhere else.
    EXPECT_EQ(sb.log(), "");
}

TEST_F(EmptyRoot, UnknownTerminalEndsWithOneAndALogRecord) {
    Terminal t(in_root(sb, root, {setup_in_root()}, {"TERM=brivane-no-such-terminal"}));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
    auto records = log_records_of(log().string());
    ASSERT_FALSE(records.empty());
    EXPECT_NE(std::find(records.begin(), records.end(),
                        "No terminal description of the terminal type "
                        "\"brivane-no-such-terminal\" was found.\n"),
              records.end())
        << read_file(log().string());
    EXPECT_EQ(records.back(), "Exiting with code 1\n") << read_file(log().string());
    // Said in the installer's words, not the terminal library's.
    EXPECT_TRUE(t.contains("The terminal type \"brivane-no-such-terminal\" (TERM) is not known"))
        << t.dump();
}

// A guest's locales: its UTF-8 one gives the translation; a locale of
// another character set gives English, since the converters it needs are
// shared objects. So is the bidirectional-text library newt would open.
// Each such object is a FIFO here, whose opening would hang the program
// before its first screen.
struct Locale {
    const char* lang;
    bool translated;  // whether the German catalogue shows
};
void PrintTo(const Locale& l, std::ostream* os) { *os << l.lang; }

class GuestLocale : public EmptyRoot, public ::testing::WithParamInterface<Locale> {
protected:
    void SetUp() override {
        EmptyRoot::SetUp();
        if (HasFatalFailure()) return;
        std::string out;
        fs::path locales = root / "usr/lib/locale";
        fs::create_directories(locales);
        fs::copy("/usr/lib/locale/C.utf8", locales / "C.utf8", fs::copy_options::recursive);
        ASSERT_EQ(run({system_program("localedef"), "-i", "de_DE", "-f", "ISO-8859-1",
                       (locales / "de_DE.ISO-8859-1").string()},
                      root, &out),
                  ExitStatus::code(0))
            << out;
        std::string multiarch = RELEASE_MULTIARCH;
        fs::path gconv = root / "usr/lib" / multiarch / "gconv";
        fs::create_directories(gconv);
        fs::copy_file("/usr/lib/" + multiarch + "/gconv/gconv-modules.cache",
                      gconv / "gconv-modules.cache");
        for (const fs::path& trap : {gconv / "ISO8859-1.so",
                                     root / "usr/lib" / multiarch / "libfribidi.so.0",
                                     root / "lib" / multiarch / "libfribidi.so.0"}) {
            fs::create_directories(trap.parent_path());
            ASSERT_EQ(mkfifo(trap.c_str(), 0644), 0) << trap;
        }
    }
};

TEST_P(GuestLocale, TranslatesInUtf8OnlyAndLoadsNothing) {
    auto [lang, translated] = GetParam();
    auto label = [&](const char* msgid) {
        return translated ? german(sb, msgid) : std::string(msgid);
    };
    ASSERT_TRUE(!translated || label("Next >") != "Next >") << "no German catalogue";
    Terminal t(in_root(sb, root, {setup_in_root()}, {std::string("LANG=") + lang, "LANGUAGE=de"}));
    ASSERT_TRUE(t.wait_focus(label("Next >"), {label("Next >"), label("Cancel")}));
    EXPECT_EQ(t.contains(kWelcomeText), !translated) << t.dump();
    EXPECT_TRUE(cancel(t, label));
    auto records = log_records_of(log().string());
    ASSERT_FALSE(records.empty()) << "no log in the root";
    EXPECT_EQ(records.back(), "Exiting with code 0\n");
}

// Of the locale the environment names for every category, the release
// program takes only the categories it reads (characters, numbers, times,
// messages): the files of the others are FIFOs here, whose opening would
// hang it before its first screen.
TEST_P(GuestLocale, TakesOnlyTheCategoriesItReads) {
    auto [lang, translated] = GetParam();
    fs::path dir = root / "usr/lib/locale" / (translated ? "C.utf8" : lang);
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    for (const char* unread : {"LC_COLLATE", "LC_MONETARY", "LC_PAPER", "LC_NAME", "LC_ADDRESS",
                               "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"}) {
        fs::path trap = dir / unread;
        ASSERT_TRUE(fs::exists(trap)) << trap;
        fs::remove(trap);
        ASSERT_EQ(mkfifo(trap.c_str(), 0644), 0) << trap;
    }
    auto label = [&](const char* msgid) {
        return translated ? german(sb, msgid) : std::string(msgid);
    };
    Terminal t(in_root(sb, root, {setup_in_root()}, {std::string("LANG=") + lang, "LANGUAGE=de"}));
    ASSERT_TRUE(t.wait_focus(label("Next >"), {label("Next >"), label("Cancel")})) << t.dump();
    EXPECT_TRUE(cancel(t, label));
}

INSTANTIATE_TEST_SUITE_P(Locales, GuestLocale,
                         ::testing::Values(Locale{"C.UTF-8", true},
                                           Locale{"de_DE.ISO-8859-1", false}),
                         [](const auto& info) {
                             return info.param.translated ? std::string("Utf8")
                                                          : std::string("Latin1");
                         });

// A catalogue put in the root's /tmp, whose translations of the welcome's
// formats ask for more arguments and write through %n, reached from the
// package's resources by LANGUAGE: the release program reads no catalogue
// through a path, and shows English.
TEST_F(EmptyRoot, CatalogueNamedByAPathInLanguageIsNotRead) {
    fs::path locales = root / "usr/lib/locale";
    fs::create_directories(locales);
    fs::copy("/usr/lib/locale/C.utf8", locales / "C.utf8", fs::copy_options::recursive);
    fs::path foreign = root / "tmp/x";
    fs::create_directories(foreign / "LC_MESSAGES");
    {
        std::ofstream po(foreign / "install.po");
        po << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
              "msgid \"%s Installer\"\nmsgstr \"%s%n%s%n\"\n\n"
              "msgid \"Next >\"\nmsgstr \"Foreign >\"\n";
    }
    std::string out;
    ASSERT_EQ(run({system_program("msgfmt"), "-o", (foreign / "LC_MESSAGES/install.mo").string(),
                   (foreign / "install.po").string()},
                  root, &out),
              ExitStatus::code(0))
        << out;
    Terminal t(in_root(sb, root, {setup_in_root()},
                       {"LANG=C.UTF-8", "LANGUAGE=../../../../tmp/x"}));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    EXPECT_TRUE(t.contains("┤ Brivane Tools Installer ├")) << t.dump();
    EXPECT_FALSE(t.contains("Foreign")) << t.dump();
    EXPECT_TRUE(cancel(t));
    auto records = log_records_of(log().string());
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const std::string& r) {
                                return r.starts_with("The locale entry LANGUAGE of the "
                                                     "environment was ignored");
                            }),
              1)
        << read_file(log().string());
}

// A guest's minbase root, changed only through an overlay of the test's.
class MinbaseRoot : public SandboxTestWithParam<Guest> {
protected:
    void SetUp() override {
        SandboxTestWithParam<Guest>::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fs::is_directory(lower / "usr/bin"))
            << lower << " is not made (a minbase_root*_made test makes it)";
    }

    // What the run changed, below the overlay.
    fs::path changed(const std::string& path) const { return upper / path.substr(1); }
    fs::path log() const { return changed("/var/log/brivane-tools-install.log"); }

    // The release whose headers the distribution's own kernel has, from
    // lists fetched into the root, and a stand-in uname in the root that
    // says it (FAKE_UNAME_R); empty, with a failure, when it cannot be had.
    std::string distribution_kernel() {
        std::string out = sb.dir() + "/depends.out";
        EXPECT_EQ(run_without_terminal(
                      in_root(sb, root,
                              {"/bin/sh", "-c",
                               "apt-get -q update >/dev/null && "
                               "apt-cache depends \"linux-headers-$(dpkg --print-architecture)\""},
                              {}, lower),
                      out, std::chrono::seconds(120)),
                  ExitStatus::code(0))
            << read_file(out);
        std::smatch m;
        std::string depends = read_file(out);
        if (!std::regex_search(depends, m, std::regex(R"(Depends: linux-headers-(\S+))"))) {
            ADD_FAILURE() << "no headers package in:\n" << depends;
            return "";
        }
        fs::create_directories(changed("/usr/local/bin"));
        fs::copy_file(std::string(FIXTURES_DIR) + "/pm/uname", changed("/usr/local/bin/uname"));
        return m[1];
    }

    fs::path root = sb.dir() + "/root";
    fs::path upper = sb.dir() + "/root.upper";
    fs::path lower = minbase_root(GetParam());
};

TEST_P(MinbaseRoot, HasNoNewtSoTheDevelopmentProgramDoesNotStart) {
    std::string multiarch = RELEASE_MULTIARCH;
    for (const char* dir : {"usr/lib", "lib"}) {
        fs::path libs = lower / dir / multiarch;
        if (!fs::is_directory(libs)) continue;
        for (const auto& e : fs::directory_iterator(libs))
            EXPECT_NE(e.path().filename().string().rfind("libnewt.so", 0), 0u) << e.path();
    }
    fs::create_directories(changed("/root"));
    fs::copy(PACKAGE_BUILD_DIR, changed("/root/development"), fs::copy_options::recursive);
    std::string out = sb.dir() + "/development.out";
    EXPECT_EQ(run_without_terminal(
                  in_root(sb, root, {"/root/development/installer/setup"}, {}, lower), out),
              ExitStatus::code(127));
    EXPECT_NE(read_file(out).find("libnewt.so.0.52"), std::string::npos) << read_file(out);
    EXPECT_FALSE(fs::exists(log()));
}

TEST_P(MinbaseRoot, WholeFreshInstallWithThePackageScripts) {
    // The package as a new user unpacks it, its real scripts, and stand-ins
    // for apt-get, apt-cache and dpkg-query that install from a list of their own.
    unpack(changed("/root"));
    fs::create_directories(changed("/opt/fakes"));
    for (const char* fake : {"apt-get", "apt-cache", "dpkg-query", "uname", "fake-pm-lib.sh"})
        fs::copy_file(std::string(FIXTURES_DIR) + "/pm/" + fake, changed("/opt/fakes") / fake);
    fs::create_directories(changed("/opt/fake-state"));
    std::ofstream(changed("/opt/fake-state/available"))
        << "gcc 4:12.2.0-3\nmake 4.3-4.1\nlinux-headers-6.1.0-13-amd64 6.1.55-1\ndkms 3.0.10-8\n";
    Terminal t(in_root(sb, root, {setup_in_root()},
                       {"PATH=/opt/fakes:/usr/sbin:/usr/bin:/sbin:/bin",
                        "FAKE_PM_STATE=/opt/fake-state", "FAKE_UNAME_R=6.1.0-13-amd64"},
                       lower));
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for("Do you want to install them now?"));
    for (const char* package : {"gcc", "make", "linux-headers-6.1.0-13-amd64", "dkms"})
        EXPECT_NE(flowed(t.screen_text()).find(std::string("- ") + package), std::string::npos)
            << package << "\n"
            << t.dump();
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));

    // The packages went in through the stand-in, all in one call; the plan
    // before it only simulated.
    std::vector<std::string> installs;
    for (const auto& call : lines_with(read_file(changed("/opt/fake-state/calls").string()), " install "))
        if (call.find(" -s ") == std::string::npos && call.find("--print-uris") == std::string::npos)
            installs.push_back(call);
    ASSERT_EQ(installs.size(), 1u) << ::testing::PrintToString(installs);
    const std::string wanted = " install gcc make linux-headers-6.1.0-13-amd64 dkms";
    EXPECT_EQ(installs[0].substr(installs[0].size() - std::min(installs[0].size(), wanted.size())),
              wanted);
    EXPECT_EQ(read_file(changed("/opt/fake-state/installed").string()),
              "gcc 4:12.2.0-3\nmake 4.3-4.1\nlinux-headers-6.1.0-13-amd64 6.1.55-1\ndkms 3.0.10-8\n");
    // The tools are in place inside the root, as the manifest lists them.
    std::string manifest = read_file(changed("/usr/lib/brivane-tools/manifest").string());
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    for (const auto& line : split_lines(manifest)) {
        if (line.rfind("f ", 0) == 0) {
            // The kernel module's places are named under /lib, which is a
            // link to usr/lib in a merged root.
            std::string path = line.substr(2);
            if (path.starts_with("/lib/") && fs::is_symlink(lower / "lib")) path = "/usr" + path;
            EXPECT_TRUE(fs::is_regular_file(changed(path))) << line;
        }
    }
    EXPECT_TRUE(fs::is_regular_file(changed("/usr/lib/brivane-tools/module/brivane_tools.c")));
    EXPECT_EQ(read_file(changed("/usr/lib/brivane-tools/VERSION").string()), version() + "\n");
    EXPECT_TRUE(fs::is_regular_file(changed("/usr/sbin/brivane-tools-info")));
    // The log inside the root tells the steps in the installer's order.
    std::string text = read_file(log().string());
    size_t check = text.find("execCmd: ./installer/pm.sh --check voduza [0]\n");
    size_t install = text.find(
        "execCmd: ./installer/pm.sh --install voduza --logfile "
        "/var/log/brivane-tools-install.log [0]\n");
    size_t tools = text.find("execCmd: ./install --install [0]\n");
    EXPECT_TRUE(check < install && install < tools && tools != std::string::npos) << text;
    auto records = log_records_of(log().string());
    ASSERT_FALSE(records.empty()) << "no log in the root";
    EXPECT_EQ(records.front(), "\n\nBrivane Tools " + version() + " Installer started.\n");
    EXPECT_EQ(sb.log(), "");
}

// The whole run as a new guest's administrator has it, with the real
// apt-get: the compiler, make, the running kernel's headers and dkms come
// from the Debian archive while the spinner turns, and none of apt's output
// reaches the screen; it is all in the log.
TEST_P(MinbaseRoot, WholeFreshInstallWithTheRealApt) {
    unpack(changed("/root"));
    const std::string release = distribution_kernel();
    ASSERT_FALSE(release.empty());

    Terminal t(in_root(sb, root, {setup_in_root()},
                       {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                        "FAKE_UNAME_R=" + release},
                       lower));
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for("Do you want to install them now?"));
    EXPECT_NE(flowed(t.screen_text()).find("- linux-headers-" + release), std::string::npos)
        << t.dump();
    // The plan's line under the list: the whole transaction.
    EXPECT_TRUE(std::regex_search(
        flowed(t.screen_text()),
        std::regex(R"(- dkms \(optional\) [0-9]+ packages, [0-9.]+ [kMG]?B to download, [0-9.]+ [kMG]?B on disk Do you want)")))
        << t.dump();
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for("Completed ├", std::chrono::seconds(240)));
    for (const char* apt_says : {"Setting up", "Unpacking", "Reading package lists", "debconf"})
        EXPECT_EQ(t.screen_text().find(apt_says), std::string::npos) << apt_says << "\n" << t.dump();
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));

    std::string status = sb.dir() + "/status.out";
    ASSERT_EQ(run_without_terminal(in_root(sb, root,
                                           {"dpkg-query", "-W", "-f=${db:Status-Status} ${Package}\n",
                                            "gcc", "make", "linux-headers-" + release, "dkms"},
                                           {}, lower),
                                   status),
              ExitStatus::code(0))
        << read_file(status);
    // dpkg-query answers in its database's order, by name.
    EXPECT_EQ(read_file(status), "installed dkms\ninstalled gcc\ninstalled linux-headers-" + release +
                                     "\ninstalled make\n");
    EXPECT_TRUE(fs::is_regular_file(changed("/usr/sbin/brivane-tools-info")));
    std::string text = read_file(log().string());
    EXPECT_NE(text.find("Setting up gcc"), std::string::npos) << text;
    EXPECT_NE(text.find("pm.sh: left uninstalled: nothing\n"), std::string::npos) << text;
    EXPECT_NE(text.find("execCmd: ./install --install [0]\n"), std::string::npos) << text;
}

// --lock-wait bounds the whole wait for another package manager's lock:
// with the real pm.sh and apt-get, and the dpkg frontend lock held as a
// running package manager holds it, the run is busy (4) within the wait and
// a few seconds, and the log's total is the wait that passed.
TEST_P(MinbaseRoot, TheLockWaitBoundsTheWholeWait) {
    unpack(changed("/root"));
    const std::string release = distribution_kernel();
    ASSERT_FALSE(release.empty());
    fs::copy_file(LOCK_HOLDER, changed("/usr/local/bin/lock-holder"));

    size_t seen = 0;
    for (int wait : {0, 4}) {
        SCOPED_TRACE("--lock-wait=" + std::to_string(wait));
        std::string run_out = sb.dir() + "/run.out";
        auto start = std::chrono::steady_clock::now();
        ExitStatus status = run_without_terminal(
            in_root(sb, root,
                    {"/usr/local/bin/lock-holder", "--fcntl", "/var/lib/dpkg/lock-frontend", "--",
                     setup_in_root(), "--unattended", "--lock-wait=" + std::to_string(wait)},
                    {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                     "FAKE_UNAME_R=" + release},
                    lower),
            run_out, std::chrono::seconds(120));
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        RecordProperty("seconds_" + std::to_string(wait), std::to_string(seconds));
        std::string text = read_file(log().string());
        ASSERT_GE(text.size(), seen);
        std::string this_run = text.substr(seen);
        seen = text.size();
        EXPECT_EQ(status, ExitStatus::code(4)) << read_file(run_out) << this_run;
        EXPECT_LT(seconds, wait + 4.0) << this_run;
        // The package manager did wait for the lock, in the run's wait.
        EXPECT_GE(seconds, wait - 0.5) << this_run;
        // apt names the holder when it can find it, and words it otherwise
        // when it cannot (as Debian 11's apt does for a holder it does not see).
        EXPECT_TRUE(this_run.find("Could not get lock /var/lib/dpkg/lock-frontend") != std::string::npos ||
                    this_run.find("Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend)") !=
                        std::string::npos)
            << this_run;
        EXPECT_NE(this_run.find("execCmd: ./installer/pm.sh --install voduza --logfile "
                                "/var/log/brivane-tools-install.log --lock-wait " +
                                std::to_string(wait) + " [123]\n"),
                  std::string::npos)
            << this_run;
        std::smatch total;
        ASSERT_TRUE(std::regex_search(
            this_run, total,
            std::regex(R"(The package manager's lock was still held after (\d+) s of waiting \(at most (\d+) s\))")))
            << this_run;
        EXPECT_EQ(std::stoi(total[2]), wait);
        EXPECT_GE(std::stoi(total[1]), wait) << this_run;
        EXPECT_LE(std::stoi(total[1]), seconds + 1) << this_run;
        EXPECT_NE(read_file(run_out).find("kept its lock for the whole wait of " +
                                          std::to_string(wait) + " seconds"),
                  std::string::npos)
            << read_file(run_out);
    }
}

// A self-built kernel whose headers no source has: the plan finds it out,
// and the run stops with the message before anything is installed; the
// guest's package list is the same before and after.
TEST_P(MinbaseRoot, AKernelWithoutHeadersInTheSourcesInstallsNothing) {
    unpack(changed("/root"));
    fs::create_directories(changed("/usr/local/bin"));
    fs::copy_file(std::string(FIXTURES_DIR) + "/pm/uname", changed("/usr/local/bin/uname"));
    const std::vector<std::string> env = {
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "FAKE_UNAME_R=6.1.0-custom"};
    auto packages = [&] {
        std::string out = sb.dir() + "/packages.out";
        EXPECT_EQ(run_without_terminal(
                      in_root(sb, root, {"dpkg-query", "-W", "-f=${db:Status-Status} ${Package} ${Version}\n"},
                              {}, lower),
                      out),
                  ExitStatus::code(0));
        return read_file(out);
    };
    std::string before = packages();
    ASSERT_NE(before.find("installed dpkg "), std::string::npos) << before;

    Terminal t(in_root(sb, root, {setup_in_root()}, env, lower));
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for("┤ Error ├", std::chrono::seconds(120)));
    EXPECT_NE(flowed(t.screen_text()).find("The package linux-headers-6.1.0-custom is not in the "
                                           "package sources of this guest"),
              std::string::npos)
        << t.dump();
    EXPECT_FALSE(t.contains("Do you want to install them now?"));
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
    EXPECT_EQ(packages(), before);
    std::string text = read_file(log().string());
    EXPECT_NE(text.find("Error: The package linux-headers-6.1.0-custom is not in the package "
                        "sources of this guest: the tools' kernel modules cannot be built for the "
                        "running kernel 6.1.0-custom;"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("pm.sh: install voduza"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(changed("/usr/sbin/brivane-tools-info")));
}

INSTANTIATE_TEST_SUITE_P(Guests, MinbaseRoot, ::testing::ValuesIn(kGuests),
                         [](const auto& info) { return std::string(info.param.suite); });

}  // namespace
}  // namespace release
