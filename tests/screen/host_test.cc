// The toolkit's host probes, installation media and file utilities through
// the test driver, as a caller meets them: inside the sandbox's own mount
// namespace, with real file systems mounted there (tmpfs, loop-mounted
// ext4, XFS, Btrfs and ISO 9660 images), a fake kernel identification where
// the probe reads one, and the package's scripts stood in for.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "harness/sandbox.h"

namespace screen {
namespace {

namespace fs = std::filesystem;

using Args = std::vector<std::string>;

// The driver in plain mode as one shell command line for the sandbox
// (which names its copy of the driver in $TOOLKIT_DRIVER).
std::string driver_line(const Args& args) {
    // The variable stays in double quotes for the sandbox's shell to expand, while each argument
    // is quoted to remain one word whatever it contains. Arguments keep their order, so an option
    // such as --uname must come before the operation in `args`.
    std::string line = "\"$TOOLKIT_DRIVER\" --plain";
    for (const std::string& a : args) line += " " + shell_quote(a);
    return line;
}

// The driver with the screen up, as the last word of a shell command line.
std::string screen_driver_line(const Args& args) {
    // The same line without --plain. It is a simple command, so a caller can put `exec` before it
    // and have the driver take the shell's place.
    std::string line = "\"$TOOLKIT_DRIVER\"";
    for (const std::string& a : args) line += " " + shell_quote(a);
    return line;
}

// `out[i]` belongs to the i-th call given to in_namespace(). Tests assert `shell.status` first,
// because a setup that stopped halfway leaves the other two fields without meaning.
struct Calls {
    ShellResult shell;
    std::vector<std::string> out;  // each call's output, then "status=N"
    std::string after;             // what `after` printed
};

// Runs `setup` (the first failing command stops everything), then each
// driver call, then `after`, all in one sandbox namespace. The outputs go
// to the sandbox's log directory, which the namespace keeps in sight under
// /var/log whatever the setup mounts elsewhere.
Calls in_namespace(const Sandbox& sb, const std::string& setup, const std::vector<Args>& calls,
                   const std::string& after = "", const std::vector<std::string>& env = {}) {
    // `set -e` holds for the setup alone. It is switched off before the driver calls, since a call
    // that fails is a result to record and must not keep the later ones from running. `D` is there
    // for setups to name the sandbox directory.
    std::string script = "set -e\nD=" + shell_quote(sb.dir()) + "\n" + setup + "\nset +e\n";
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string out = "/var/log/call." + std::to_string(i);
        script += driver_line(calls[i]) + " > " + out + " 2>&1\n";
        // This must follow the driver's line directly, as `$?` is the status of the last command.
        // For a call that succeeds quietly the file then reads "result=0", "status=0", the form
        // most expectations below compare with.
        script += "echo \"status=$?\" >> " + out + "\n";
    }
    // The `:` gives the braces a command when `after` is empty; a group with nothing in it is a
    // syntax error and would spoil the whole script.
    script += "{\n:\n" + after + "\n} > /var/log/after 2>&1\n";
    Calls r;
    r.shell = sb.shell(script, env, 60s);
    for (std::size_t i = 0; i < calls.size(); ++i)
        r.out.push_back(read_file(sb.dir() + "/log/call." + std::to_string(i)));
    r.after = read_file(sb.dir() + "/log/after");
    return r;
}

// Keeps the records in log order. Searching backwards from position 0 can match only at the very
// start, so a record that merely contains the prefix further on does not count.
std::vector<std::string> records_starting(const Sandbox& sb, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& r : sb.log_records())
        if (r.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
}

// The last record that starts so ("" when there is none).
std::string last_record_starting(const Sandbox& sb, const std::string& prefix) {
    const std::vector<std::string> records = records_starting(sb, prefix);
    return records.empty() ? std::string() : records.back();
}

// Lines read "nodev<tab>tmpfs" or "<tab>ext4", so the name is what follows the last tab, compared
// whole. The kernel lists just the types registered at the moment: one whose module is not loaded
// yet counts as missing.
bool kernel_has(const std::string& fs_type) {
    std::ifstream in("/proc/filesystems");
    for (std::string line; std::getline(in, line);) {
        std::size_t tab = line.rfind('\t');
        if (line.substr(tab == std::string::npos ? 0 : tab + 1) == fs_type) return true;
    }
    return false;
}

// Looks in the fixed system directories instead of PATH, so the answer does not depend on the
// environment the tests were started with.
bool have_program(const std::string& name) {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        if (::access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

// ---- host checks ----

const char* kHeaders[] = {
    "/lib/modules/6.1.0-brivane/build/include/linux/version.h",
    "/lib/modules/6.1.0-brivane/build/include/generated/uapi/linux/version.h",
    "/usr/src/linux-6.1.0-brivane/include/linux/version.h",
};

TEST(HostChecks, KernelHeaderSearchLogsEachCandidateInOrder) {
    enum Kind { Absent, File, Directory, Link };
    struct Case {
        // `kinds[i]` says what is put at `kHeaders[i]`. In `log` the digit is the same index:
        // {"c0", "n0", "c1"} means the first path was tried and not found, and the second was
        // tried and ended the search.
        const char* what;
        Kind kinds[3];
        int result;
        std::vector<std::string> log;  // "c N" tried, "n N" not found
    };
    const Case cases[] = {
        {"only the third", {Absent, Absent, File}, 1, {"c0", "n0", "c1", "n1", "c2"}},
        {"none", {Absent, Absent, Absent}, 0, {"c0", "n0", "c1", "n1", "c2", "n2"}},
        {"directories do not count", {Directory, File, File}, 1, {"c0", "n0", "c1"}},
        {"all three directories", {Directory, Directory, Directory}, 0,
         {"c0", "n0", "c1", "n1", "c2", "n2"}},
        {"the first ends the search", {File, File, File}, 1, {"c0"}},
        {"a link to a header counts", {Link, Absent, Absent}, 1, {"c0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh sandbox for each case, so that neither headers nor log records of one case reach
        // the next.
        Sandbox sb;
        ASSERT_TRUE(sb.ok()) << sb.error();
        // /lib/modules lands in the sandbox's /usr/lib overlay; /usr/src
        // gets a tmpfs of the namespace's own.
        std::string setup = "mount -t tmpfs tmpfs /usr/src\n";
        for (int i = 0; i < 3; ++i) {
            const std::string h = kHeaders[i];
            const std::string parent = fs::path(h).parent_path().string();
            switch (c.kinds[i]) {
            case Absent:
                break;
            case File:
                setup += "mkdir -p " + parent + " && echo '#define X' > " + h + "\n";
                break;
            case Directory:
                // Makes a directory with the header's own name, to show that a path which exists
                // but is no file is passed over.
                setup += "mkdir -p " + h + "\n";
                break;
            case Link:
                // The link leads to a file in the sandbox directory, outside the kernel tree, so
                // the probe has to follow it to find a regular file.
                setup += "mkdir -p " + parent + " && echo '#define X' > $D/header && ln -s " +
                         "$D/header " + h + "\n";
                break;
            }
        }
        // The release handed to --uname is the one spelled in the paths of `kHeaders`; the two
        // must change together or no candidate will ever be found.
        Calls r = in_namespace(sb, setup, {{"--uname", "6.1.0-brivane", "x86_64",
                                            "check_kernel_sources"}});
        ASSERT_EQ(r.shell.status, ExitStatus::code(0)) << r.shell.err;
        EXPECT_EQ(r.out[0], "result=" + std::to_string(c.result) + "\nstatus=0\n");
        std::vector<std::string> expected;
        for (const std::string& e : c.log) {
            // "n2", for example, becomes "check kernel ", the third path and " not found"; "c2" is
            // the same without the suffix.
            const std::string path = kHeaders[e[1] - '0'];
            expected.push_back("check kernel " + path + (e[0] == 'n' ? " not found" : "") + "\n");
        }
        // Compares the whole list, so an extra candidate tried after the search should have ended
        // fails as surely as a missing one.
        EXPECT_EQ(records_starting(sb, "check kernel "), expected) << sb.log();
    }
}

TEST(HostChecks, ArchitectureFromTheIdentification) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    // `uname` holds the driver options that fake the identification. The results are for
    // arch_x86_64, then for check_debian_x64 without and with the release file. "x86_64_v2" is
    // there because a comparison of the beginning alone would accept it.
    struct Case {
        Args uname;
        const char* arch, *debian_without, *debian_with;
    };
    // check_debian_x64: 0 only for x86_64 with /etc/lsb-release present.
    const Case cases[] = {
        {{"--uname", "6.1.0", "x86_64"}, "1", "1", "0"},
        {{"--uname", "6.1.0", "i686"}, "0", "1", "1"},
        {{"--uname", "6.1.0", "x86_64_v2"}, "0", "1", "1"},
        {{"--uname-fails"}, "0", "1", "1"},
    };
    std::vector<Args> calls;
    // The operation is the outer loop, so with n cases the result of operation k for case i is at
    // `k * n + i`. The checks at the end read the outputs by that rule.
    for (const char* op : {"arch_x86_64", "check_sup_arch", "check_debian_x64"})
        for (const Case& c : cases) {
            Args a = c.uname;
            a.push_back(op);
            calls.push_back(a);
        }
    std::vector<Args> with_release;
    for (const Case& c : cases) {
        Args a = c.uname;
        a.push_back("check_debian_x64");
        with_release.push_back(a);
    }
    // /etc as an overlay of the namespace's own, so that /etc/lsb-release
    // can be taken away and put there.
    const std::string etc =
        "mkdir -p $D/etc/upper $D/etc/work\n"
        "mount -t overlay overlay -o lowerdir=/etc,upperdir=$D/etc/upper,workdir=$D/etc/work /etc\n";
    // The overlay's upper directory lies in the sandbox directory and outlasts the namespace, so a
    // later run finds what an earlier one did to /etc/lsb-release. Each run therefore puts the
    // file into the state it wants first.
    Calls without = in_namespace(sb, etc + "rm -f /etc/lsb-release", calls);
    ASSERT_EQ(without.shell.status, ExitStatus::code(0)) << without.shell.err;
    Calls with = in_namespace(sb, etc + "echo DISTRIB_ID=Debian > /etc/lsb-release", with_release);
    ASSERT_EQ(with.shell.status, ExitStatus::code(0)) << with.shell.err;
    Calls as_directory =
        in_namespace(sb, etc + "rm -f /etc/lsb-release && mkdir /etc/lsb-release", with_release);
    ASSERT_EQ(as_directory.shell.status, ExitStatus::code(0)) << as_directory.shell.err;
    const std::size_t n = std::size(cases);
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].uname.back());
        auto result = [](const char* r) { return "result=" + std::string(r) + "\nstatus=0\n"; };
        EXPECT_EQ(without.out[i], result(cases[i].arch));
        // The second block of n outputs is check_sup_arch, which answers 0 for every
        // identification, even one that could not be read.
        EXPECT_EQ(without.out[n + i], result("0"));
        EXPECT_EQ(without.out[2 * n + i], result(cases[i].debian_without));
        EXPECT_EQ(with.out[i], result(cases[i].debian_with));
        // A directory named /etc/lsb-release does not count as the file: even x86_64 gets 1 here,
        // where the file gave 0.
        EXPECT_EQ(as_directory.out[i], result("1"));
    }
}

// Run as nobody, the check prints its message on standard error, never in
// a dialog, and ends with exit code 2.
const Args kAsNobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

TEST(HostChecks, RootCheckInPlainMode) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    std::string as_nobody;
    for (const std::string& w : kAsNobody) as_nobody += w + " ";
    // The redirections belong to the shell outside setpriv, which opens the files before the
    // change of user, so nobody needs no right to write in the sandbox directory. The final echo
    // saves the driver's exit code and makes the shell itself end with 0.
    const std::string run = as_nobody + driver_line({"check_root", "The Brivane installer"}) +
                            " > $D/root.out 2> $D/root.err; echo $? > $D/root.status\n";
    ShellResult r = sb.shell("D=" + shell_quote(sb.dir()) + "\n" + run);
    ASSERT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_EQ(read_file(sb.dir() + "/root.status"), "2\n");
    // Empty output shows that the check ended the program before any result line was printed.
    EXPECT_EQ(read_file(sb.dir() + "/root.out"), "");
    EXPECT_EQ(read_file(sb.dir() + "/root.err"), "The Brivane installer can be run only as root\n");

    if (has_german_catalogue(sb)) {
        // The same command again, so its three files are overwritten and root.err now holds the
        // German run alone.
        ShellResult de = sb.shell("D=" + shell_quote(sb.dir()) + "\n" + run, {"LANGUAGE=de"});
        ASSERT_EQ(de.status, ExitStatus::code(0)) << de.err;
        const std::string german_text = german(sb, "%s can be run only as root\n");
        // Without this a catalogue lacking the message would go unnoticed, as the lookup would
        // give back the English text and the comparison below would still hold.
        EXPECT_NE(german_text, "%s can be run only as root\n");
        EXPECT_EQ(read_file(sb.dir() + "/root.err"),
                  format1(german_text, "The Brivane installer"));
    }
    // As root it answers 0 and goes on.
    EXPECT_EQ(plain_driver_output(sb, {"check_root", "Brivane"}), "result=0\n");
}

TEST(HostChecks, RootCheckWithTheScreenUp) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    Args argv = kAsNobody;
    argv.push_back(sb.driver_path());
    // No --plain here, and no shell in between: the words are handed over as an argument list, so
    // the driver is named by its path instead of the variable.
    argv.insert(argv.end(), {"check_root", "The Brivane installer"});
    Terminal t(sb.command(argv, sb.package_root()));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(2)));
    // The screen is gone before the words come, so they stay on the terminal.
    EXPECT_TRUE(t.contains("The Brivane installer can be run only as root")) << t.dump();
    // Neither a dialog's title nor a result line may be there: the program has to stop at the
    // check, with its message as plain text.
    EXPECT_FALSE(t.contains("┤ Error ├")) << t.dump();
    EXPECT_FALSE(t.contains("result=")) << t.dump();
}

TEST(HostChecks, DiskSpaceScriptAnswers) {
    // `size` is the buffer the driver offers, with the terminating null counted in: 16 leaves room
    // for 15 bytes. `expected` has "untouched=1" where the buffer must come back as it was.
    struct Case {
        const char* what;
        std::string body;  // the script's body after the recorder
        std::string size;
        std::string expected;
        std::string status_record;  // how the runner logged the end
    };
    const std::string script = "./installer/check_disk_space.sh 2>&1";
    const std::string ended = "execCmd: " + script + " ";
    const std::string long_text = "Only 12 KB are free on /usr, 4096 KB are needed.";
    // Exit code 0 gives result 0, 2 gives 1 with a message, and others give -1. Just the middle
    // one writes to the buffer, so "fine" and "cannot measure" are dropped. The message keeps its
    // final newline where it fits: "no room" is 7 characters and counts 8 bytes. A script that
    // says nothing gets a fixed text, cut like any other: 15 of its 38 bytes with size 16.
    const Case cases[] = {
        {"enough", "echo fine; exit 0", "16", "untouched=1\nresult=0\n", ended + "[0]\n"},
        {"not enough, cut to the buffer", "echo '" + long_text + "'; exit 2", "16",
         "message=[" + long_text.substr(0, 15) + "]\nbytes=15\nresult=1\n", ended + "[2]\n"},
        {"not enough, whole", "echo '" + long_text + "'; exit 2", "4096",
         "message=[" + long_text + "\\n]\nbytes=" + std::to_string(long_text.size() + 1) +
             "\nresult=1\n",
         ended + "[2]\n"},
        {"standard error is the message too", "echo 'no room' >&2; exit 2", "64",
         "message=[no room\\n]\nbytes=8\nresult=1\n", ended + "[2]\n"},
        {"empty message, cut", "exit 2", "16", "message=[There is not en]\nbytes=15\nresult=1\n",
         ended + "[2]\n"},
        {"empty message, whole", "exit 2", "64",
         "message=[There is not enough space on the disk.]\nbytes=38\nresult=1\n",
         ended + "[2]\n"},
        {"the probe failed", "echo 'cannot measure'; exit 1", "16", "untouched=1\nresult=-1\n",
         ended + "[1]\n"},
        // The runner's shell outlives the script and ends with 128 + 9.
        {"the script killed", "kill -9 $$", "16", "untouched=1\nresult=-1\n", ended + "[137]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sb;
        ASSERT_TRUE(sb.ok()) << sb.error();
        sb.fixture_script("check_disk_space.sh", c.body + "\n");
        EXPECT_EQ(plain_driver_output(sb, {"check_disk_space", c.size}), c.expected);
        const auto records = sb.log_records();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back(), c.status_record) << sb.log();
        // The comparison takes the list of calls whole, so a script that was run twice would fail
        // here.
        EXPECT_EQ(sb.calls("check_disk_space.sh"), std::vector<std::string>{""});
    }
}

TEST(HostChecks, PackagesOwnDiskSpaceScript) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    // The package's own script finds room in the sandbox.
    EXPECT_EQ(plain_driver_output(sb, {"check_disk_space", "256"}), "untouched=1\nresult=0\n");
    // Counting the records, instead of looking for one, also shows that the probe ran the script a
    // single time.
    EXPECT_EQ(records_starting(sb, "execCmd: ./installer/check_disk_space.sh 2>&1 [0]").size(), 1u)
        << sb.log();
}

TEST(HostChecks, SelinuxScriptExitCode) {
    // Only the exit code decides, not what the script prints. With no script the shell reports
    // 127, its code for a command it cannot find, and that counts as disabled like the 1 of the
    // second case.
    struct Case {
        const char* what;
        const char* body;  // null: no script
        const char* result;
        const char* status;
    };
    const Case cases[] = {
        {"enabled", "echo enforcing; exit 0", "1", "0"},
        {"disabled", "echo disabled; exit 1", "0", "1"},
        {"missing script", nullptr, "0", "127"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sb;
        ASSERT_TRUE(sb.ok()) << sb.error();
        if (c.body) {
            sb.fixture_script("check_selinux.sh", std::string(c.body) + "\n");
        } else {
            fs::remove(sb.fixture_path("check_selinux.sh"));
        }
        EXPECT_EQ(plain_driver_output(sb, {"check_selinux"}), "result=" + std::string(c.result) + "\n");
        EXPECT_EQ(last_record_starting(sb, "execCmd: "),
                  "execCmd: ./installer/check_selinux.sh 2>&1 [" + std::string(c.status) + "]\n")
            << sb.log();
        // The calls are noted by the fixture script itself, so there is nothing to look up once
        // the script has been removed.
        if (c.body) {
            EXPECT_EQ(sb.calls("check_selinux.sh"), std::vector<std::string>{""});
        }
    }
}

TEST(HostChecks, MakeAndGccOnTheSearchPath) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    const std::string tools = sb.dir() + "/tools", empty = sb.dir() + "/empty";
    fs::create_directories(tools);
    fs::create_directories(empty);
    for (const char* name : {"make", "gcc"}) {
        std::ofstream(tools + "/" + name) << "#!/bin/sh\nexit 0\n";
        fs::permissions(tools + "/" + name, fs::perms(0755));
    }
    for (const char* op : {"check_make", "check_gcc"}) {
        SCOPED_TRACE(op);
        // Drops "check_", which is six characters: "check_make" asks for "make".
        const std::string program = std::string(op).substr(6);
        for (const std::string& path : {tools, empty}) {
            // Only the driver gets the search path; it finds itself by its
            // absolute path.
            ShellResult r = sb.shell("PATH=" + shell_quote(path) + " " + driver_line({op}));
            ASSERT_EQ(r.status, ExitStatus::code(0)) << r.err;
            const bool found = path == tools;
            EXPECT_EQ(r.out, found ? "result=1\n" : "result=0\n");
            const std::string record = last_record_starting(sb, "execCmd: ");
            EXPECT_EQ(record.rfind("execCmd: type " + program + " 2>&1 [", 0), 0u) << record;
            // `type` is built into the shell and so works even where the search path leads to an
            // empty directory. Its code for a program not found differs between shells, so the
            // test asks only whether it is 0.
            EXPECT_EQ(record.find("[0]") != std::string::npos, found) << record;
        }
    }
}

// The smallest file that file(1) calls a 32-bit ELF shared object: the
// ELF header alone.
void write_elf32_header(const std::string& path) {
    // The bytes after the four of the signature mark the file as 32-bit and little-endian. That is
    // why setting the byte at a field's offset is enough: it is the low one, and the rest of the
    // array starts as zero.
    unsigned char h[52] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
    h[16] = 3;   // e_type: shared object
    h[18] = 3;   // e_machine: Intel 80386
    h[20] = 1;   // e_version
    h[40] = 52;  // e_ehsize
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(h), sizeof h);
}

TEST(HostChecks, Ia32SupportAsksFileAboutEveryLibcOfTheCache) {
    // The text expected in the log, character for character. The pipeline's status is that of the
    // final grep, so 0 means that a 32-bit libc was seen. The `--` after `file -L` makes every
    // path an operand, which the last case below depends on.
    const std::string command =
        "PATH=/sbin:/usr/sbin${PATH:+:$PATH} ;  file -L -- `ldconfig -p | grep \"/libc\\.so\" | "
        "sed -e 's/^.* => //'` 2>/dev/null | grep -q 'ELF 32-bit'";
    struct Case {
        const char* what;
        // "32": a 32-bit one; "names": an option of file that makes it
        // read a list of names, one of them a 32-bit one; else a path
        std::vector<std::string> libraries;
        const char* result;
    };
    const Case cases[] = {
        {"a 32-bit libc", {"/lib/x86_64-linux-gnu/libc.so.6", "32"}, "0"},
        {"64-bit only", {"/lib/x86_64-linux-gnu/libc.so.6"}, "1"},
        {"none in the cache", {}, "1"},
        {"a path that reads as an option", {"names"}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sb;
        ASSERT_TRUE(sb.ok()) << sb.error();
        // /sbin and /usr/sbin are the sandbox's overlay: its ldconfig is
        // the one the command puts first on the search path.
        std::string listing = std::to_string(c.libraries.size() + 1) + " libs found in cache\n";
        // This line is in every listing although it is no libc: the grep for "/libc\.so" has to
        // leave it out, and the cache without a libc still is not an empty one.
        listing += "\tlibm.so.6 (libc6,x86-64) => /lib/x86_64-linux-gnu/libm.so.6\n";
        for (const std::string& lib : c.libraries) {
            std::string path = lib;
            if (lib == "32" || lib == "names") {
                path = sb.dir() + "/lib32/libc.so.6";
                fs::create_directories(sb.dir() + "/lib32");
                write_elf32_header(path);
            }
            if (lib == "names") {
                // The name is chosen so that the whole option contains "/libc.so" and gets through
                // the grep. Taken as an option it would make file read the list and report the
                // 32-bit library in it, turning the result to 0. Taken as a path it names nothing,
                // and the result stays 1.
                std::ofstream(sb.dir() + "/lib32/libc.so.names") << path << "\n";
                path = "--files-from=" + sb.dir() + "/lib32/libc.so.names";
            }
            listing += "\tlibc.so.6 (libc6) => " + path + "\n";
        }
        std::ofstream(sb.dir() + "/ldconfig.out") << listing;
        // Written into the upper directory of the overlay, the script appears inside the sandbox
        // as its /usr/sbin/ldconfig.
        const std::string ldconfig = sb.dir() + "/usrsbin/upper/ldconfig";
        // Answers `-p` alone, with the prepared listing; a call in another form gets 64 and no
        // libraries.
        std::ofstream(ldconfig) << "#!/bin/sh\n[ \"$1\" = -p ] || exit 64\ncat "
                                << shell_quote(sb.dir() + "/ldconfig.out") << "\n";
        fs::permissions(ldconfig, fs::perms(0755));
        EXPECT_EQ(plain_driver_output(sb, {"check_ia32_support"}),
                  "result=" + std::string(c.result) + "\n");
        // The same number is expected as result and as logged status, because the check hands on
        // the exit code of the pipeline unchanged.
        EXPECT_EQ(last_record_starting(sb, "execCmd: "),
                  "execCmd: " + command + " [" + c.result + "]\n")
            << sb.log();
    }
}

// ---- installation media ----

// Images made in the sandbox directory, mounted in its namespace under a
// tmpfs of the namespace's own at /media.
class MediaTest : public SandboxTest {
protected:
    // Both the kernel and the tool that makes the image are needed. setup() and the tests ask the
    // same question, so a test never looks at a mount that was left out.
    static bool have_btrfs() { return kernel_has("btrfs") && have_program("mkfs.btrfs"); }
    static bool have_iso() { return kernel_has("iso9660") && have_program("xorriso"); }

    // Setup commands: the images and mounts the tests below look at.
    std::string setup() const {
        // Every tmpfs gets a source name of its own, since that is the text the device lookup
        // returns: "second-medium" tells which of the mounts was found. The images are sparse
        // files, so their sizes take up little real space.
        std::string s =
            "mount -t tmpfs media-stage /media\n"
            "mkdir -p /media/mnt/cdrom /media/cdrom /media/old/media/cdrom "
            "'/media/with blank' /media/ext4 /media/xfs /media/btrfs /media/iso /media/tmpfs\n"
            // Mounted in this order: a tail search would find the earlier ones.
            "mount -t tmpfs first-medium /media/mnt/cdrom\n"
            "mount -t tmpfs third-medium /media/old/media/cdrom\n"
            "mount -t tmpfs second-medium /media/cdrom\n"
            "mount -t tmpfs 'blank medium' '/media/with blank'\n"
            "mkdir -p '/media/with blank/deep/er' && : > '/media/with blank/deep/er/file'\n"
            "mount -t tmpfs scratch /media/tmpfs\n"
            "truncate -s 16M $D/ext4.img && mkfs.ext4 -q -F $D/ext4.img\n"
            "mount -o loop $D/ext4.img /media/ext4\n"
            "mkdir -p /media/ext4/a/b/c /media/ext4/TOP && : > /media/ext4/a/b/c/file\n"
            // A link on the medium that leads back to "/", and one on the
            // stage that leads into the medium.
            "ln -s / /media/ext4/root-link && ln -s /media/ext4/a /media/a-link\n"
            "truncate -s 300M $D/xfs.img && mkfs.xfs -q -f $D/xfs.img\n"
            "mount -o loop $D/xfs.img /media/xfs && : > /media/xfs/file\n";
        // Added only where it can work. Under the `set -e` of in_namespace() a mkfs.btrfs that is
        // missing would end the script and, with it, every test that uses this setup.
        if (have_btrfs())
            s += "truncate -s 128M $D/btrfs.img && mkfs.btrfs -q $D/btrfs.img > /dev/null\n"
                 "mount -o loop $D/btrfs.img /media/btrfs && : > /media/btrfs/file\n";
        if (have_iso())
            s += "mkdir -p $D/iso-tree/dir && echo x > $D/iso-tree/dir/file\n"
                 "xorriso -as mkisofs -quiet -o $D/medium.iso $D/iso-tree 2> /dev/null\n"
                 "mount -o loop,ro $D/medium.iso /media/iso\n";
        return s;
    }
};

TEST_F(MediaTest, MountTableLookupComparesTheWholeMountPoint) {
    // Several questions are near misses. "/mnt/cdrom" is the tail of a real mount point,
    // "/media/cd" the beginning of one, and "/media/with" what remains of "/media/with blank" when
    // the line is cut at the blank. All three must give null.
    Calls r = in_namespace(sb, setup(),
                           {
                               {"get_cd_dev", "/media/cdrom"},
                               {"get_fs_type", "/media/cdrom"},
                               {"get_cd_dev", "/mnt/cdrom"},
                               {"get_cd_dev", "/media/mnt/cdrom"},
                               {"get_cd_dev", "/media/with blank"},
                               {"get_fs_type", "/media/with blank"},
                               {"get_cd_dev", "/media/ext4"},
                               {"get_fs_type", "/media/ext4"},
                               {"get_fs_type", "/media/xfs"},
                               {"get_cd_dev", "/media/cd"},
                               {"get_cd_dev", "/media/with"},
                           },
                           "grep ' /media/' /proc/mounts");
    ASSERT_EQ(r.shell.status, ExitStatus::code(0)) << r.shell.err;
    const std::vector<std::string> expected = {
        "text=[second-medium]", "text=[tmpfs]",        "text=null",
        "text=[first-medium]",  "text=[blank medium]", "text=[tmpfs]",
        "text=[/dev/loop",      "text=[ext4]",         "text=[xfs]",
        "text=null",            "text=null",
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // Only the beginning is compared, because the number of the loop device differs from run
        // to run: "/dev/loop" has to match whichever one the kernel handed out.
        EXPECT_EQ(r.out[i].rfind(expected[i], 0), 0u) << r.out[i] << "\n" << r.after;
        EXPECT_NE(r.out[i].find("result=0\nstatus=0\n"), std::string::npos) << r.out[i];
    }
    // The kernel writes the blank as an escape, which the lookup decoded.
    EXPECT_NE(r.after.find("blank\\040medium /media/with\\040blank tmpfs"), std::string::npos)
        << r.after;
}

TEST_F(MediaTest, KindsOfRealFileSystems) {
    // `nonlocal` is 0 for the disk file systems ext4, XFS and Btrfs and 1 for tmpfs, ISO 9660 and
    // proc, so an ISO image loop-mounted from a local file still counts as nonlocal.
    struct Case {
        std::string path;
        int isofs, nonlocal;
        bool present;
    };
    const std::vector<Case> cases = {
        {"/media/ext4/a/b/c/file", 0, 0, true},
        {"/media/xfs/file", 0, 0, true},
        {"/media/btrfs/file", 0, 0, have_btrfs()},
        {"/media/tmpfs", 0, 1, true},
        {"/media/iso/dir/file", 1, 1, have_iso()},
        {"/proc/self", 0, 1, true},
    };
    std::vector<Args> calls;
    for (const Case& c : cases) {
        // What this machine cannot make is not asked about.
        const std::string path = c.present ? c.path : "/proc/self";
        calls.push_back({"is_isofs", path});
        calls.push_back({"is_nonlocal", path});
    }
    Calls r = in_namespace(sb, setup(), calls);
    ASSERT_EQ(r.shell.status, ExitStatus::code(0)) << r.shell.err;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        if (!cases[i].present) continue;
        EXPECT_EQ(r.out[2 * i], "result=" + std::to_string(cases[i].isofs) + "\nstatus=0\n");
        EXPECT_EQ(r.out[2 * i + 1], "result=" + std::to_string(cases[i].nonlocal) + "\nstatus=0\n");
    }
    // An empty list means that every path asked about could be examined, so no 0 above comes from
    // a failed statfs.
    EXPECT_EQ(records_starting(sb, "Can't statfs"), std::vector<std::string>{}) << sb.log();
}

TEST_F(MediaTest, StatfsFailureIsLoggedAndCountsAsLocal) {
    // No setup is needed, since the path must be missing. Each of the two calls logs its own
    // record, with the error's text and the path, and both answer 0.
    Calls r = in_namespace(sb, "", {{"is_isofs", "/media/missing"}, {"is_nonlocal", "/media/missing"}});
    ASSERT_EQ(r.shell.status, ExitStatus::code(0)) << r.shell.err;
    EXPECT_EQ(r.out[0], "result=0\nstatus=0\n");
    EXPECT_EQ(r.out[1], "result=0\nstatus=0\n");
    const std::string entry = "Can't statfs: No such file or directory /media/missing.\n";
    EXPECT_EQ(records_starting(sb, "Can't statfs"), (std::vector<std::string>{entry, entry}))
        << sb.log();
}

TEST_F(MediaTest, MountPointAboveAPath) {
    // From "/", so that relative paths start there.
    Calls r = in_namespace(sb, setup() + "cd /\n",
                           {
                               {"get_cd_mpoint", "/media/ext4"},
                               {"get_cd_mpoint", "/media/ext4/a/b/c/file"},
                               {"get_cd_mpoint", "/media/with blank/deep/er/file"},
                               {"get_cd_mpoint", "/media/xfs/file"},
                               {"get_cd_mpoint", "/media/old"},
                               {"get_cd_mpoint", "/"},
                               {"get_cd_mpoint", "/usr/bin/env"},
                               {"get_cd_mpoint", "/media/ext4/missing"},
                               {"get_filename", "/media/ext4/a/b/c/file", "TOP"},
                               {"get_filename", "/media/ext4/a/b/c/file", "file"},
                               {"find_dir_up", "/media/ext4/a/b/c/file", "a"},
                               {"find_file_up", "/media/ext4/a/b/c/x", "file"},
                               // ".." and links are walked as what they name:
                               // "/media/.." is "/", not a mount point below /media.
                               {"get_cd_mpoint", "/media/../usr/bin/env"},
                               {"get_filename", "/media/../usr/bin/env", "usr"},
                               {"get_cd_mpoint", "media/../usr/bin/env"},
                               {"get_cd_mpoint", "/media/ext4/root-link/usr/bin/env"},
                               {"get_cd_mpoint", "/media/a-link/b/c/file"},
                               {"get_cd_mpoint", "media/ext4/a/b/c/file"},
                               {"get_cd_mpoint", "/media/ext4/a/../a/./b/c/file"},
                               // A relative question, a relative answer.
                               {"get_cd_mpoint", "media/ext4/a/../a/./b/c/file"},
                               {"get_cd_mpoint", "./media/xfs/file"},
                               {"get_cd_mpoint", "media/with blank/deep/er/file"},
                               {"get_filename", "media/ext4/a/b/c/file", "TOP"},
                           });
    ASSERT_EQ(r.shell.status, ExitStatus::code(0)) << r.shell.err;
    // In the order of the calls, with an empty entry for a null answer. "/" and "/usr/bin/env"
    // give null: the root directory is never named as a mount point. /media/old is an ordinary
    // directory, so the answer is the tmpfs at /media. /media/ext4/missing gives null although a
    // mount point lies above it, as the path itself must exist.
    const std::vector<std::string> expected = {
        "/media/ext4", "/media/ext4", "/media/with blank", "/media/xfs",
        "/media",      "",            "",                  "",
        // Under the mount point any kind of entry counts.
        "/media/ext4/TOP", "/media/ext4/a/b/c/file", "/media/ext4/a",
        "/media/ext4/a/b/c/file",
        "", "", "", "", "/media/ext4", "media/ext4", "/media/ext4",
        "media/ext4", "./media/xfs", "media/with blank", "media/ext4/TOP",
    };
    // Stops here if the two lists have drifted apart, because the loop pairs them by index and
    // would read past the end.
    ASSERT_EQ(r.out.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string text = expected[i].empty() ? "text=null" : "text=[" + expected[i] + "]";
        EXPECT_EQ(r.out[i], text + "\nresult=0\nstatus=0\n");
    }
}

TEST_F(MediaTest, UnmountTheMediumAboveAPath) {
    // A stand-in that records its words, one a line, for the texts a
    // caller cannot see (the command's output is discarded).
    const std::string recorder = sb.dir() + "/record-umount";
    // Writes one word a line, so the file shows where the words were divided: "-v" and the mount
    // point must arrive as two. The "noise" must not turn up in the driver's output, which the
    // exact comparison of `out[2]` checks.
    std::ofstream(recorder) << "#!/bin/sh\nfor w in \"$@\"; do printf '%s\\n' \"$w\"; done >> "
                            << shell_quote(sb.dir() + "/umount-calls") << "\necho noise\n";
    fs::permissions(recorder, fs::perms(0755));
    Calls r = in_namespace(sb, setup(),
                           {
                               {"do_umount", "umount", "/media/ext4/a/b/c/file"},
                               {"do_umount", "umount", "/media/with blank/deep/er/file"},
                               {"do_umount", recorder + " -v", "/media/xfs/file"},
                               {"do_umount", recorder + " -v", "/usr/bin/env"},
                               // Never "/" under another name.
                               {"do_umount", recorder, "/media/../usr/bin/env"},
                               {"do_umount", recorder, "/media/ext4/root-link/usr/bin/env"},
                               {"do_umount", "umount", "/media/ext4/a/b/c/file"},
                           },
                           "grep -c ' /media/ext4 ' /proc/mounts\n"
                           "grep -c ' /media/with\\\\040blank ' /proc/mounts\n"
                           "grep -c ' /media/xfs ' /proc/mounts");
    ASSERT_EQ(r.shell.status, ExitStatus::code(0)) << r.shell.err;
    EXPECT_EQ(r.out[0], "result=0\nstatus=0\n");
    EXPECT_EQ(r.out[1], "result=0\nstatus=0\n");
    EXPECT_EQ(r.out[2], "result=0\nstatus=0\n");
    EXPECT_EQ(r.out[3], "result=0\nstatus=0\n");
    EXPECT_EQ(r.out[4], "result=0\nstatus=0\n");
    EXPECT_EQ(r.out[5], "result=0\nstatus=0\n");
    // Unmounted now: the path lies on the file system above, which is no
    // mount point for umount.
    EXPECT_NE(r.out[6], "result=0\nstatus=0\n");
    // The counts are for ext4, the medium with the blank and XFS. The first two were really
    // unmounted; XFS is still there, because its call went to the recorder, which unmounts
    // nothing. The grep pattern looks for the blank as the kernel's `\040`.
    EXPECT_EQ(r.after, "0\n0\n1\n");
    // Three calls recorded /mnt/cdrom, the default when no mount point other than "/" lies above
    // the path. The "-v" given with the command comes through as a word of its own before it.
    EXPECT_EQ(read_file(sb.dir() + "/umount-calls"),
              "-v\n/media/xfs\n-v\n/mnt/cdrom\n/mnt/cdrom\n/mnt/cdrom\n");
}

TEST_F(MediaTest, IsoImage) {
    // Has to come before the calls: setup() leaves the image out under the same condition, and
    // /media/iso would then be an empty directory of the tmpfs.
    if (!have_iso())
        GTEST_SKIP() << "this kernel cannot mount ISO 9660 (no iso9660 in /proc/filesystems) "
                        "or xorriso is missing";
    Calls r = in_namespace(sb, setup(),
                           {
                               {"is_isofs", "/media/iso/dir/file"},
                               {"is_nonlocal", "/media/iso/dir/file"},
                               {"get_fs_type", "/media/iso"},
                               {"get_cd_mpoint", "/media/iso/dir/file"},
                               {"do_umount", "umount", "/media/iso/dir/file"},
                           },
                           "grep -c ' /media/iso ' /proc/mounts");
    ASSERT_EQ(r.shell.status, ExitStatus::code(0)) << r.shell.err;
    EXPECT_EQ(r.out[0], "result=1\nstatus=0\n");
    EXPECT_EQ(r.out[1], "result=1\nstatus=0\n");
    EXPECT_EQ(r.out[2], "text=[iso9660]\nresult=0\nstatus=0\n");
    EXPECT_EQ(r.out[3], "text=[/media/iso]\nresult=0\nstatus=0\n");
    EXPECT_EQ(r.out[4], "result=0\nstatus=0\n");
    EXPECT_EQ(r.after, "0\n");
}

// ---- file and directory utilities ----

// A path with a blank, quotes and a command after a ";".
const std::string kHostile = "it's a \"dir\"; touch /tmp/owned";

TEST(FileCommands, HostilePathsAreOnlyPaths) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    // The path goes to the driver as `h`, unquoted, and into the setup script as `q`. The driver's
    // own quoting is what is tested, so the two must not be mixed up.
    const std::string h = "/tmp/" + kHostile;
    const std::string q = shell_quote(h);
    // /tmp is a tmpfs of the namespace's own: whatever ends up there, this
    // test made.
    const std::string setup = "mount -t tmpfs tmpfs /tmp\n"
                              "mkdir -p " + q + "/doomed/inner " + q + "/doomed2 " + q +
                              "/pack/unpacked " + q + "/dst/blocked\n"
                              "echo payload > " + q + "/source\n"
                              "echo second > " + q + "/second\n"
                              "echo one > " + q + "/one\n"
                              "echo three > " + q + "/three\n"
                              "echo blocked > " + q + "/blocked\n"
                              "echo packed > " + q + "/pack/unpacked/file\n"
                              "tar -czf " + q + "/archive.tar.gz -C " + q + "/pack unpacked\n"
                              "rm -r " + q + "/pack\n";
    // Calls 0 to 5 succeed. Call 6 copies "one", passes over "missing" and the directory "made",
    // and fails on "blocked", since a file cannot replace the directory of that name in "dst". It
    // stops there, so "three" is never copied.
    Calls r = in_namespace(sb, setup,
                           {
                               {"makedir", h + "/made/deeper"},
                               {"copy_file", h + "/source", h + "/made/copy"},
                               {"copy_files_array", h + "/made", h + "/source", h + "/second"},
                               {"untar", h + "/archive.tar.gz", h + "/made/deeper"},
                               {"removedir", h + "/doomed"},
                               {"remove_directory", h + "/doomed2"},
                               // Stops at the copy onto the directory.
                               {"copy_files_array", h + "/dst", h + "/one", h + "/missing",
                                h + "/made", h + "/blocked", h + "/three"},
                               // A target that is not there: nothing unpacked anywhere.
                               {"untar", h + "/archive.tar.gz", h + "/missing"},
                           },
                           "cd /tmp && find . | LC_ALL=C sort");
    ASSERT_EQ(r.shell.status, ExitStatus::code(0)) << r.shell.err;
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(r.out[i], "result=0\nstatus=0\n") << i;
    // cp's own complaint comes first, on the driver's standard error.
    const std::string stopped = "result=1\nstatus=0\n";
    ASSERT_GE(r.out[6].size(), stopped.size());
    // Compares just the end of the output, as the wording of cp's complaint is not fixed.
    EXPECT_EQ(r.out[6].substr(r.out[6].size() - stopped.size()), stopped) << r.out[6];
    EXPECT_NE(r.out[7].find("status=0\n"), std::string::npos);
    // The exit code of a failed cd depends on the shell, so the test asks only that the result is
    // not 0.
    EXPECT_EQ(r.out[7].find("result=0\n"), std::string::npos) << r.out[7];

    // The name's own slashes make directories of its parts.
    const std::string d = "./" + kHostile;
    // The complete contents of /tmp after the calls. Had a shell run the command inside the name,
    // "./owned" would be in the list. "doomed" and "doomed2" are gone, and "dst" has gained "one"
    // alone.
    const std::vector<std::string> tree = {
        ".",
        "./it's a \"dir\"; touch ",
        "./it's a \"dir\"; touch /tmp",
        d,
        d + "/archive.tar.gz",
        d + "/blocked",
        d + "/dst",
        d + "/dst/blocked",
        d + "/dst/one",
        d + "/made",
        d + "/made/copy",
        d + "/made/deeper",
        d + "/made/deeper/unpacked",
        d + "/made/deeper/unpacked/file",
        d + "/made/second",
        d + "/made/source",
        d + "/one",
        d + "/second",
        d + "/source",
        d + "/three",
    };
    // The order holds because the listing is sorted by bytes (`LC_ALL=C`), whatever language the
    // machine is set to.
    EXPECT_EQ(split_lines(r.after), tree);
    // The listing covers /tmp only. This looks for the archive's top directory in the package's
    // own directory, where a tar run after a failed cd could have left it.
    EXPECT_FALSE(fs::exists(sb.package_root() + "/unpacked"));

    // The logged command lines: the texts as they are, each path in quotes.
    auto quoted = [&](const std::string& rel) { return shell_quote(h + rel); };
    // Blanks count here too: some commands put two before a path. The missing file and the
    // directory passed over in call 6 have no entry, which shows that cp was not even started for
    // them.
    const std::vector<std::string> commands = {
        "execCmd: mkdir -p -- " + quoted("/made/deeper") + " [0]\n",
        "execCmd: /bin/cp -f -- " + quoted("/source") + " " + quoted("/made/copy") + " [0]\n",
        "execCmd: /bin/cp -- " + quoted("/source") + "  " + quoted("/made") + " [0]\n",
        "execCmd: /bin/cp -- " + quoted("/second") + "  " + quoted("/made") + " [0]\n",
        "execCmd: cd " + quoted("/made/deeper") + " && tar -zxf  " + quoted("/archive.tar.gz") +
            " 2>/dev/null [0]\n",
        "execCmd: /bin/rm -rf -- " + quoted("/doomed") + " [0]\n",
        "execCmd: /bin/rm -rf --  " + quoted("/doomed2") + " [0]\n",
        "execCmd: /bin/cp -- " + quoted("/one") + "  " + quoted("/dst") + " [0]\n",
        "execCmd: /bin/cp -- " + quoted("/blocked") + "  " + quoted("/dst") + " [1]\n",
    };
    std::vector<std::string> logged = records_starting(sb, "execCmd: ");
    // One more than the list, for the last untar. Its exit code is left open, so it is checked
    // apart, by its beginning and by not ending in 0.
    ASSERT_EQ(logged.size(), commands.size() + 1) << sb.log();
    for (std::size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(logged[i], commands[i]);
    EXPECT_EQ(logged.back().rfind("execCmd: cd " + quoted("/missing") + " && tar -zxf  " +
                                      quoted("/archive.tar.gz") + " 2>/dev/null [",
                                  0),
              0u)
        << logged.back();
    EXPECT_EQ(logged.back().find("[0]"), std::string::npos) << logged.back();
}

// Paths that read as options, a target directory that CDPATH would move
// elsewhere and links given with a trailing slash:
// each goes to its command as the path it is.
TEST(FileCommands, PathsAreNeitherOptionsNorMovedNorFollowed) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    // /mnt is a tmpfs of the namespace's own. HOME points into it, since a
    // cd that takes the directory for an option goes there, and so does
    // CDPATH, which a cd without "./" would search.
    const std::string setup =
        "mount -t tmpfs tmpfs /mnt\n"
        "mkdir -p /mnt/home /mnt/elsewhere/target /mnt/pack/unpacked /mnt/work\n"
        "echo packed > /mnt/pack/unpacked/file\n"
        "tar -czf /mnt/a.tgz -C /mnt/pack unpacked\n"
        "cd /mnt/work\n"
        "mkdir -p ./-P target ./--force ./-r dir copies keep/inner keep2/inner\n"
        "echo 'named so' > ./--target-directory=dir\n"
        "echo source > src\n"
        "echo help > ./--help\n"
        "echo kept > keep/inner/file && echo kept > keep2/inner/file\n"
        "ln -s keep link && ln -s keep2 link2\n"
        "export HOME=/mnt/home CDPATH=/mnt/elsewhere\n";
    // A `cd` that took "-P" for an option would have no directory left, go to HOME and unpack
    // there, so the directory must still be empty.
    const std::string nothing_at_home = "[ -z \"$(ls -A /mnt/home)\" ]";
    // `call` runs in /mnt/work, where the setup's last cd left the shell, so its relative names
    // are found there. `holds` is tested after all the calls, which is why no two cases may share
    // files: hence keep and keep2, link and link2.
    struct Case {
        const char* what;
        Args call;
        const char* result;
        std::string holds;  // a shell condition, from /mnt/work
    };
    // Each condition names the right effect and, in several cases, the absence of the wrong one.
    // For copy_file the file called "--target-directory=dir" must land on src; read as an option,
    // it would have put src into dir. For the links, the link must be gone and the directory it
    // led to still whole.
    const Case cases[] = {
        {"untar into -P", {"untar", "/mnt/a.tgz", "-P"}, "0",
         "[ -f ./-P/unpacked/file ] && " + nothing_at_home},
        {"untar with CDPATH set", {"untar", "/mnt/a.tgz", "target"}, "0",
         "[ -f target/unpacked/file ] && [ -z \"$(ls -A /mnt/elsewhere/target)\" ]"},
        {"removedir --force", {"removedir", "--force"}, "0", "[ ! -e ./--force ]"},
        {"remove_directory -r", {"remove_directory", "-r"}, "0", "[ ! -e ./-r ]"},
        {"makedir --version", {"makedir", "--version"}, "0", "[ -d ./--version ]"},
        {"copy_file --target-directory=dir src", {"copy_file", "--target-directory=dir", "src"},
         "0", "[ \"$(cat src)\" = 'named so' ] && [ -z \"$(ls -A dir)\" ]"},
        {"copy_files_array of --help", {"copy_files_array", "copies", "--help"}, "0",
         "[ \"$(cat copies/--help)\" = help ]"},
        {"removedir link/", {"removedir", "link/"}, "0",
         "[ -f keep/inner/file ] && [ ! -e link ] && [ ! -L link ]"},
        {"remove_directory link2//", {"remove_directory", "link2//"}, "0",
         "[ -f keep2/inner/file ] && [ ! -e link2 ] && [ ! -L link2 ]"},
    };
    std::vector<Args> calls;
    std::string after = "cd /mnt/work\n";
    for (const Case& c : cases) {
        calls.push_back(c.call);
        // Prints exactly one word for each case, so that line i of the output answers case i. The
        // braces make the redirection cover the whole condition.
        after += "if { " + c.holds + "; } 2>/dev/null; then echo yes; else echo no; fi\n";
    }
    Calls r = in_namespace(sb, setup, calls, after);
    ASSERT_EQ(r.shell.status, ExitStatus::code(0)) << r.shell.err;
    const std::vector<std::string> held = split_lines(r.after);
    ASSERT_EQ(held.size(), std::size(cases)) << r.after;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(r.out[i], "result=" + std::string(cases[i].result) + "\nstatus=0\n");
        EXPECT_EQ(held[i], "yes");
    }
    // cd printed nothing into the log: it never went by CDPATH.
    for (const std::string& record : sb.log_records())
        EXPECT_EQ(record.find("/mnt/elsewhere"), std::string::npos) << record;
}

// set_param on a real file system that keeps extended attributes: the
// new file carries the old one's owner, mode, user and trusted attributes,
// ACL and security label; and a file that had no ACL gets none from the
// directory's default ACL, set after the file was made.
TEST(FileCommands, SetParamKeepsEveryAttribute) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    const std::string conf = "/media/ext4/conf";
    // Run once before the calls and once after, and the two texts are compared. The attributes are
    // sorted because the order in which a file system lists them may change when the file is
    // written anew.
    const std::string dump =
        "for f in labelled.conf plain.conf; do\n"
        "  stat -c '%n %a %u %g' " + conf + "/$f\n"
        "  getfattr -d -m - --absolute-names " + conf + "/$f | LC_ALL=C sort\n"
        "  getfacl -p " + conf + "/$f\n"
        "done\n";
    const std::string setup =
        "mount -t tmpfs media-stage /media && mkdir /media/ext4\n"
        "truncate -s 16M $D/ext4.img && mkfs.ext4 -q -F $D/ext4.img\n"
        "mount -o loop $D/ext4.img /media/ext4\n"
        "mkdir " + conf + " && cd " + conf + "\n"
        "printf 'KEY = old\\nOTHER=1\\n' > labelled.conf && printf 'KEY=old\\n' > plain.conf\n"
        "chown 65534:65534 labelled.conf && chmod 2640 labelled.conf\n"
        "setfattr -n user.origin -v admin labelled.conf\n"
        "setfattr -n trusted.note -v kept labelled.conf\n"
        // Where a security module owns the label, it may refuse this one.
        "setfattr -n security.selinux -v system_u:object_r:etc_t:s0 labelled.conf 2>/dev/null || :\n"
        "setfacl -m u:daemon:rw,g:adm:r labelled.conf\n"
        "setfacl -d -m u:daemon:rwx .\n"
        "{\n" + dump + "} > /var/log/before\n";
    Calls r = in_namespace(sb, setup,
                           {{"set_param", conf + "/labelled.conf", "KEY", "new"},
                            {"set_param", conf + "/plain.conf", "KEY", "new"}},
                           dump + "cat labelled.conf plain.conf\nls -A");
    ASSERT_EQ(r.shell.status, ExitStatus::code(0)) << r.shell.err;
    EXPECT_EQ(r.out[0], "result=0\nstatus=0\n");
    EXPECT_EQ(r.out[1], "result=0\nstatus=0\n");
    const std::string before = read_file(sb.dir() + "/log/before");
    // Makes sure the setup took effect, as two dumps that both lack an attribute would also be
    // equal. The mode was set to 2640 but reads 2660: setfacl raises the ACL's mask to cover the
    // rw of daemon, and stat shows the mask in place of the group's bits.
    for (const char* carried : {"user.origin=\"admin\"", "trusted.note=\"kept\"",
                                "system.posix_acl_access=", "user:daemon:rw-", "group:adm:r--",
                                "labelled.conf 2660 65534 65534"})
        EXPECT_NE(before.find(carried), std::string::npos) << carried << "\n" << before;
    // Must stop the test on failure, since the next line cuts the text at this position and
    // substr() throws when there is none. The cut leaves out labelled.conf, whose ACL names daemon
    // rightly.
    ASSERT_NE(before.find("plain.conf 644"), std::string::npos) << before;
    EXPECT_EQ(before.substr(before.find("plain.conf 644")).find("user:daemon"), std::string::npos)
        << before;
    // Equal attributes, then the new contents. "KEY = old" became "KEY=new", so a key is found
    // with blanks around the "=" as well, and OTHER is untouched. The listing names two files: no
    // temporary one stayed behind.
    EXPECT_EQ(r.after, before + "KEY=new\nOTHER=1\nKEY=new\nlabelled.conf\nplain.conf\n");
}

TEST(FileCommands, SwapStandardOutputAndError) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    const std::string out = sb.dir() + "/swap.out", err = sb.dir() + "/swap.err";
    // Two separate files, as with both streams in one the swap could not be seen.
    ShellResult r = sb.shell(driver_line({"swapfd", "1", "2"}) + " > " + shell_quote(out) +
                             " 2> " + shell_quote(err));
    ASSERT_EQ(r.status, ExitStatus::code(0)) << r.err;
    // What went to 1 went where 2 wrote, and the other way round; the
    // result came after both were put back.
    EXPECT_EQ(read_file(out), "written to 2\nresult=0\n");
    EXPECT_EQ(read_file(err), "written to 1\n");
}

TEST(FileCommands, TemporaryFile) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    // The newline in the text shows that more than one line is read back. The driver prints it as
    // \n, which keeps the output at the four lines counted below.
    Calls r = in_namespace(sb, "mount -t tmpfs tmpfs /tmp", {{"openTemp", "kept\nback"}},
                           "ls -A /tmp");
    ASSERT_EQ(r.shell.status, ExitStatus::code(0)) << r.shell.err;
    const std::vector<std::string> lines = split_lines(r.out[0]);
    ASSERT_EQ(lines.size(), 4u) << r.out[0];
    EXPECT_EQ(lines[0].rfind("file=[/tmp/hsinstall.", 0), 0u) << lines[0];
    // The six characters in place of the X's differ in every run, so only the length can be
    // compared. " (deleted)" is what the kernel adds to the name of an open file that has been
    // unlinked; with the bracket it makes the 11 characters cut off in the next line.
    EXPECT_EQ(lines[0].size(), std::string("file=[/tmp/hsinstall.XXXXXX (deleted)]").size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - 11), " (deleted)]");
    EXPECT_EQ(lines[1], "read=[kept\\nback]");
    EXPECT_EQ(lines[2], "result=0");
    // Nothing is left in /tmp, because the name was already removed while the file was in use.
    EXPECT_EQ(r.after, "");
}

const char* kTempFailure = "The temporary file '%s' could not be created: %s";

TEST(FileCommands, TemporaryFileThatCannotBeMadeEndsTheRun) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    // A read-only mount stops root as well, which permission bits would not do.
    Calls r = in_namespace(sb, "mount -t tmpfs -o ro tmpfs /tmp", {{"openTemp", "x"}});
    ASSERT_EQ(r.shell.status, ExitStatus::code(0)) << r.shell.err;
    const std::string message =
        "The temporary file '/tmp/hsinstall.XXXXXX' could not be created: Read-only file system";
    // No result line: the call does not return to the driver but ends the program with 1. Both the
    // message and the exit are in the log as its last two records.
    EXPECT_EQ(r.out[0], message + "\nstatus=1\n");
    const auto records = sb.log_records();
    ASSERT_GE(records.size(), 2u) << sb.log();
    EXPECT_EQ(records[records.size() - 2], "Error: " + message + "\n");
    EXPECT_EQ(records.back(), "Exiting with code 1\n");

    if (has_german_catalogue(sb)) {
        const std::string format = german(sb, kTempFailure);
        EXPECT_NE(format, kTempFailure);
        Calls de = in_namespace(sb, "mount -t tmpfs -o ro tmpfs /tmp", {{"openTemp", "x"}}, "",
                                {"LANGUAGE=de"});
        // Compares up to the first quote, as the file name and the system's own error text follow
        // it.
        EXPECT_EQ(de.out[0].rfind(format.substr(0, format.find('\'')), 0), 0u) << de.out[0];
    }
}

TEST(FileCommands, TemporaryFileFailureWithTheScreenUp) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    // The mount and the driver share one shell and thus one namespace. `exec` makes the driver the
    // terminal's own program, so that the exit code checked at the end is the driver's.
    Terminal t(sb.command({"/bin/sh", "-c",
                           "mount -t tmpfs -o ro tmpfs /tmp && exec " +
                               screen_driver_line({"openTemp", "x"})},
                          sb.package_root()));
    ASSERT_TRUE(t.wait_for("Read-only file system"));
    // Enter may be sent only once the cursor is on the button; the text alone does not show that
    // the dialog is ready for keys.
    ASSERT_TRUE(wait_cursor_on(t, " Exit "));
    EXPECT_TRUE(t.contains("┤ Error ├")) << t.dump();
    // The dialog breaks the message over several rows at a place that depends on its width, so the
    // screen text is joined into running text before the search.
    EXPECT_NE(flowed(t.screen_text()).find("The temporary file '/tmp/hsinstall.XXXXXX' could "
                                           "not be created: Read-only file system"),
              std::string::npos)
        << t.dump();
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
}

TEST(FileCommands, ReadAndEditFiles) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    const std::string text = sb.dir() + "/text", conf = sb.dir() + "/new.conf";
    std::ofstream(text) << "  one\n\ttwo\n";
    // The blanks and the tab at the start of the lines are dropped. Each line keeps its newline
    // and gets another, so "one" is followed by two.
    EXPECT_EQ(plain_driver_output(sb, {"readTrimmedLines", text}),
              "text=[one\\n\\ntwo\\n\\n]\nresult=0\n");
    // The file does not exist yet and is made by the call. The value has characters with a meaning
    // for sed ("/" and "&") and for the shell (the quote), and must arrive unchanged.
    EXPECT_EQ(plain_driver_output(sb, {"set_param", conf, "KEY", "a/b&c'd"}), "result=0\n");
    EXPECT_EQ(read_file(conf), "KEY=a/b&c'd\n");
    EXPECT_EQ(plain_driver_output(sb, {"set_param", conf, "KEY", "new"}), "result=0\n");
    // The second call replaced the line, including the odd characters of the old value, instead of
    // adding another.
    EXPECT_EQ(read_file(conf), "KEY=new\n");
}

}  // namespace
}  // namespace screen
