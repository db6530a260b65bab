// The upward searches, the lookup with its mount-point fallback, and the
// whole-file reader with its trimmed, doubled lines.
#include "host/files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "host/heap_text.h"
#include "unit_support.h"

namespace {

namespace fs = std::filesystem;

std::string text_of(char* heap) {
    HeapText owned(heap);
    return owned ? std::string(owned.get()) : std::string("(null)");
}

// Runs `body` with the working directory at `dir`, and back.
template <class Body>
void in_directory(const std::string& dir, Body body) {
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    body();
    ASSERT_EQ(chdir(saved), 0);
}

class UpwardSearchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    std::string at(const std::string& rel) const { return dir_.path() + rel; }
    void file(const std::string& rel) {
        fs::create_directories(fs::path(at(rel)).parent_path());
        std::ofstream(at(rel)) << "x\n";
    }
    void directory(const std::string& rel) { fs::create_directories(at(rel)); }

    unit_support::ScratchDir dir_;
};

TEST_F(UpwardSearchTest, NearestRegularFileAboveTheStartWins) {
    struct Case {
        const char* what;
        std::vector<std::string> files, dirs;
        std::string start;
        std::string expected;  // "" for null
    };
    const Case cases[] = {
        {"in the start's own directory", {"/a/b/N", "/a/N", "/N"}, {}, "/a/b/c", "/a/b/N"},
        {"two levels up", {"/a/N", "/N"}, {"/a/b"}, "/a/b/c", "/a/N"},
        {"a directory of the name is passed over", {"/a/N"}, {"/a/b/N"}, "/a/b/c", "/a/N"},
        {"a start ending in a slash begins inside it", {"/a/b/N", "/a/N"}, {}, "/a/b/", "/a/b/N"},
        {"the start's last component is never tried", {"/a/b/c/N"}, {}, "/a/b/c", ""},
        {"the start need not exist", {"/a/N"}, {}, "/a/missing/c", "/a/N"},
        {"nothing of the name", {}, {"/a/b"}, "/a/b/c", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unit_support::ScratchDir scratch;
        ASSERT_TRUE(scratch.ok());
        for (const std::string& f : c.files) {
            fs::create_directories(fs::path(scratch.path() + f).parent_path());
            std::ofstream(scratch.path() + f) << "x\n";
        }
        for (const std::string& d : c.dirs) fs::create_directories(scratch.path() + d);
        // A name no directory above the scratch directory holds.
        const std::string start = scratch.path() + c.start;
        const std::string expected = c.expected.empty() ? "(null)" : scratch.path() + c.expected;
        EXPECT_EQ(text_of(find_file_up(start.c_str(), "N")), expected);
    }
}

TEST_F(UpwardSearchTest, LinksAreFollowed) {
    file("/target");
    directory("/a/b");
    fs::create_symlink(at("/target"), at("/a/N"));
    fs::create_symlink(at("/nothing"), at("/a/b/N"));
    EXPECT_EQ(text_of(find_file_up(at("/a/b/c").c_str(), "N")), at("/a/N"));
}

TEST_F(UpwardSearchTest, RelativeStarts) {
    file("/N");
    directory("/sub");
    in_directory(dir_.path(), [] {
        EXPECT_EQ(text_of(find_file_up("./", "N")), "./N");
        // No "/" at all: nothing is tried, although ./N is there.
        EXPECT_EQ(text_of(find_file_up("setup", "N")), "(null)");
    });
    in_directory(at("/sub"), [] {
        // "./" is the working directory only, never its parent.
        EXPECT_EQ(text_of(find_file_up("./", "N")), "(null)");
        EXPECT_EQ(text_of(find_file_up("../x", "N")), "../N");
    });
}

TEST_F(UpwardSearchTest, DirectorySearch) {
    directory("/a/b/d");
    directory("/a/d");
    file("/a/b/c/d");
    EXPECT_EQ(text_of(find_dir_up(at("/a/b/c/x").c_str(), "d")), at("/a/b/d"));
    EXPECT_EQ(text_of(find_dir_up(at("/a/b/c").c_str(), "d")), at("/a/b/d"));
    EXPECT_EQ(text_of(find_dir_up(at("/a/x").c_str(), "d")), at("/a/d"));
    EXPECT_EQ(text_of(find_dir_up(nullptr, "d")), "(null)");
    // A regular file of the name does not count.
    file("/e/f");
    EXPECT_EQ(text_of(find_dir_up(at("/e/g").c_str(), "f")), "(null)");
}

// A start that does not fit the search buffer with the name would, cut,
// lose its last components and find the name somewhere else: it finds
// nothing instead. One that just fits is searched.
TEST_F(UpwardSearchTest, StartsThatDoNotFitFindNothing) {
    directory("/dd");
    file("/NN");
    struct Case {
        const char* what;
        char* (*search)(const char*, const char*);
        const char* name;
        std::size_t buffer;
    };
    const Case cases[] = {
        {"directory search, 1024 bytes", find_dir_up, "dd", 1024},
        {"file search, 4096 bytes", find_file_up, "NN", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // start + "/" + name + terminator == buffer: fits.
        const std::size_t fill = c.buffer - dir_.path().size() - 7;
        const std::string fits = dir_.path() + "/" + std::string(fill, 'y') + "/c";
        ASSERT_EQ(fits.size() + 1 + 2 + 1, c.buffer);
        EXPECT_EQ(text_of(c.search(fits.c_str(), c.name)), dir_.path() + "/" + c.name);
        const std::string too_long = fits + "c";
        EXPECT_EQ(text_of(c.search(too_long.c_str(), c.name)), "(null)");
        // Cut to the buffer, this start would lose its "/c" and its last
        // "/" would be the one before the long component: the name right
        // under the scratch directory would be found.
        const std::string cut_elsewhere = dir_.path() + "/" + std::string(c.buffer, 'y') + "/c";
        EXPECT_EQ(text_of(c.search(cut_elsewhere.c_str(), c.name)), "(null)");
    }
}

TEST(GetFilename, UpwardSearchFirst) {
    unit_support::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    fs::create_directories(dir.file("a/b"));
    std::ofstream(dir.file("a/LICENSE")) << "text\n";
    EXPECT_EQ(text_of(get_filename(dir.file("a/b/setup").c_str(), "LICENSE")),
              dir.file("a/LICENSE"));
}

// /proc is a file system of its own, mounted at /proc: a name that no
// directory above the start holds as a regular file is looked for right
// under the mount point, where any kind of entry counts.
TEST(GetFilename, FallsBackOnTheMountPoint) {
    EXPECT_EQ(text_of(get_filename("/proc/self/status", "sys")), "/proc/sys");
    EXPECT_EQ(text_of(get_filename("/proc/self/status", "no-such-entry")), "(null)");
}

TEST(GetFilename, DotSlashFindsOnlyTheWorkingDirectorysFile) {
    unit_support::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    fs::create_directories(dir.file("sub"));
    std::ofstream(dir.file("LICENSE")) << "text\n";
    in_directory(dir.path(), [] { EXPECT_EQ(text_of(get_filename("./", "LICENSE")), "./LICENSE"); });
    in_directory(dir.file("sub"), [] { EXPECT_EQ(text_of(get_filename("./", "LICENSE")), "(null)"); });
}

// ---- readTrimmedLines ----

std::string trimmed(const std::string& content, bool read_to_end_first = false) {
    FILE* file = std::tmpfile();
    if (!file) return "(no file)";
    std::fwrite(content.data(), 1, content.size(), file);
    std::fflush(file);
    if (read_to_end_first) {
        while (std::fgetc(file) != EOF) {
        }
    } else {
        std::rewind(file);
    }
    std::string out = text_of(readTrimmedLines(file));
    // The stream is left open for the caller.
    EXPECT_EQ(std::fseek(file, 0, SEEK_SET), 0);
    std::fclose(file);
    return out;
}

TEST(ReadTrimmedLines, LeadingBlanksGoAndEveryLineIsFollowedByAnEmptyOne) {
    struct Case {
        const char* content;
        const char* expected;
    };
    const Case cases[] = {
        {"  one\n\ttwo\n", "one\n\ntwo\n\n"},
        {"a\n\nb", "a\n\n\n\nb\n"},
        {"", ""},
        {" \t \n", "\n\n"},
        {"trailing  \n", "trailing  \n\n"},
        {"last without newline", "last without newline\n"},
        {"  in  the middle\t\n", "in  the middle\t\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(trimmed(c.content), c.expected);
    }
}

TEST(ReadTrimmedLines, LongLineComesBackWhole) {
    const std::string line = "  " + std::string(10000, 'x');
    EXPECT_EQ(trimmed(line + "\n"), std::string(10000, 'x') + "\n\n");
    // Many lines past the first buffer's size, in order.
    std::string content, expected;
    for (int i = 0; i < 2000; ++i) {
        content += "\t" + std::to_string(i) + "\n";
        expected += std::to_string(i) + "\n\n";
    }
    EXPECT_EQ(trimmed(content), expected);
}

TEST(ReadTrimmedLines, ReadsAgainFromTheBeginning) {
    EXPECT_EQ(trimmed(" a\nb\n", true), "a\n\nb\n\n");
}

}  // namespace
