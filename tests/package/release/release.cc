/*
 * Runs programs and reads a linker map on behalf of the release tests. Unpacking the archive and
 * making a root both go through one runner, which captures output in a temporary file, while
 * sandboxed runs only get a command line built for them. For licence checks, the map is reduced to
 * a set of canonical paths, which a table then turns into package names. Most problems are
 * recorded as non-fatal test failures, so callers still get a value back.
 */
#include "release.h"

#include <unistd.h>

#include <atomic>
#include <map>
#include <sstream>

namespace release {

// The first directory holding an executable `name` wins; if none does, the bare name is returned
// after the failure is recorded.
std::string system_program(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"})
        if (access((dir + name).c_str(), X_OK) == 0) return dir + name;
    ADD_FAILURE() << "no " << name << " on this machine";
    return name;
}

ExitStatus run(const std::vector<std::string>& argv, const fs::path& cwd, std::string* out,
               screen::Timeout timeout) {
    static std::atomic<int> count{0};
    // The process id keeps test processes running at once apart, and the counter keeps calls
    // within one process apart.
    fs::path file = fs::temp_directory_path() / ("brivane-release-" + std::to_string(getpid()) +
                                                 "-" + std::to_string(count++));
    ExitStatus status = screen::run_without_terminal({argv, {}, cwd.string()}, file.string(), timeout);
    *out = screen::read_file(file.string());
    fs::remove(file);
    return status;
}

fs::path unpack(const fs::path& into) {
    fs::create_directories(into);
    std::string out;
    // EXPECT rather than ASSERT, since gtest's fatal assertions return without a value and fit
    // only void functions.
    EXPECT_EQ(run({"/bin/tar", "-xzf", archive().string(), "-C", into.string()}, into, &out),
              ExitStatus::code(0))
        << out;
    std::vector<fs::path> top;
    for (const auto& e : fs::directory_iterator(into)) top.push_back(e.path().filename());
    EXPECT_EQ(top, std::vector<fs::path>{top_name()}) << "the archive's top level";
    return into / top_name();
}

::testing::AssertionResult make_empty_root(const fs::path& root) {
    std::string out;
    ExitStatus status = run({(kScripts / "make-root.sh").string(), root.string(), archive().string(),
                             "xterm", kStaticBusybox.string()},
                            kBuildDir, &out);
    if (status == ExitStatus::code(0)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "make-root.sh: " << status << "\n" << out;
}

screen::Command in_root(const screen::Sandbox& sb, const fs::path& root,
                        const std::vector<std::string>& argv,
                        const std::vector<std::string>& env_changes, const fs::path& lower) {
    // The resulting order is in-root, optionally --over and the lower root, then the root, then
    // argv.
    std::vector<std::string> args{(kScripts / "in-root").string()};
    if (!lower.empty()) args.insert(args.end(), {"--over", lower.string()});
    args.push_back(root.string());
    args.insert(args.end(), argv.begin(), argv.end());
    return sb.command(args, sb.dir(), env_changes);
}

std::set<std::string> system_inputs(const std::string& map) {
    std::set<std::string> out;
    bool members = false;
    for (const auto& line : screen::split_lines(map)) {
        if (line.rfind("Archive member included", 0) == 0) {
            members = true;
            continue;
        }
        // Either heading closes the member list, so later lines that start with a slash are not
        // taken for archives.
        if (line.rfind("Discarded input sections", 0) == 0 || line.rfind("Memory Configuration", 0) == 0)
            members = false;
        if (members && !line.empty() && line[0] == '/') {
            auto paren = line.find('(');
            // "/usr/lib/libx.a(y.o)" gives "/usr/lib/libx.a"; the set folds an archive's many
            // members into one entry.
            if (paren != std::string::npos) out.insert(fs::weakly_canonical(line.substr(0, paren)));
        }
        // Dropping the five characters of "LOAD " keeps the path's leading slash.
        if (line.rfind("LOAD /", 0) == 0 && line.size() > 2 && line.substr(line.size() - 2) == ".o")
            out.insert(fs::weakly_canonical(line.substr(5)));
    }
    return out;
}

std::set<std::string> linked_packages() {
    std::string map = screen::read_file((kLinkDir / "setup.map").string());
    EXPECT_FALSE(map.empty()) << "no link map in " << kLinkDir;
    std::map<std::string, std::string> owner;  // file -> Debian package
    std::istringstream table(screen::read_file((kLinkDir / "link-inputs.txt").string()));
    for (std::string path, package; table >> path >> package;) owner[path] = package;

    auto inputs = system_inputs(map);
    // newt and S-Lang are among them: the map is read as meant.
    EXPECT_TRUE(inputs.count(fs::weakly_canonical(NEWT_ARCHIVE))) << map.substr(0, 2000);
    EXPECT_TRUE(inputs.count(fs::weakly_canonical(SLANG_ARCHIVE))) << map.substr(0, 2000);
    std::set<std::string> packages;
    for (const auto& input : inputs) {
        // Inputs are canonical but the table's paths are used as read, so a symlinked path there
        // would not match.
        auto it = owner.find(input);
        if (it == owner.end()) {
            ADD_FAILURE() << input << " is linked in, but the build does not know its package";
            continue;
        }
        packages.insert(it->second);
    }
    return packages;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> out;
    for (const auto& line : screen::split_lines(text))
        if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
}

}  // namespace release
