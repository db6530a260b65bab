// The file type tests against every kind of entry.
#include "files/filetype.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <unistd.h>

#include <gtest/gtest.h>

#include "unit_support.h"

namespace {

// Runs check_file, check_file_symlink and check_directory against real entries, where 0 means the
// entry is of the asked kind and 1 that it is not. SetUp builds a file, a directory and three
// links in a scratch directory anew for each test, and at() turns the short names in the tables
// into paths there. One table holds the answers by kind of entry. The other tests cover paths
// relative to the working directory and, through result_and_errno, what each call leaves in errno.
class FileTypeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        std::ofstream(dir_.file("regular")) << "content\n";
        std::filesystem::create_directory(dir_.file("dir"));
        // The link's text is relative, so it is resolved from the scratch directory that holds the
        // link, whatever the working directory is.
        std::filesystem::create_symlink("regular", dir_.file("link-to-regular"));
        std::filesystem::create_symlink("nothing-here", dir_.file("dangling"));
        std::filesystem::create_directory_symlink("dir", dir_.file("link-to-dir"));
    }

    // An absolute name such as /dev/null passes through as it is. The name must not be empty,
    // since front() needs a character.
    std::string at(const std::string& name) const {
        return name.front() == '/' ? name : dir_.file(name);
    }

    unit_support::ScratchDir dir_;
};

TEST_F(FileTypeTest, EachTestByKindOfEntry) {
    struct Case {
        const char* name;
        int file;     // check_file
        int symlink;  // check_file_symlink
        int dir;      // check_directory
    };
    // The link rows show which tests follow links. "link-to-dir" is 1, 0, 0: check_file reaches
    // the directory behind it, check_file_symlink accepts the link itself, and check_directory
    // follows it. "dangling" is 1, 0, 1 because only the link exists.
    const Case cases[] = {
        {"regular", 0, 0, 1},
        {"link-to-regular", 0, 0, 1},
        {"dangling", 1, 0, 1},
        {"dir", 1, 1, 0},
        {"link-to-dir", 1, 0, 0},
        {"/dev/null", 1, 1, 1},
        {"missing", 1, 1, 1},
        {"regular/below", 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = at(c.name);
        EXPECT_EQ(check_file(path.c_str()), c.file);
        EXPECT_EQ(check_file_symlink(path.c_str()), c.symlink);
        EXPECT_EQ(check_directory(path.c_str()), c.dir);
    }
}

TEST_F(FileTypeTest, RelativePathsAreTakenFromTheWorkingDirectory) {
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // The results are only stored here and compared once the old working directory is back.
    const int file = check_file("regular");
    const int symlink = check_file_symlink("dangling");
    const int dir = check_directory("link-to-dir");
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(file, 0);
    EXPECT_EQ(symlink, 0);
    EXPECT_EQ(dir, 0);
}

// The result and the errno the test left, read right after the call.
std::pair<int, int> result_and_errno(int (*test)(const char*), const std::string& path,
                                     int errno_before) {
    // A successful system call normally leaves errno alone, so a known value is planted first to
    // tell "set by this call" from "not touched".
    errno = errno_before;
    int result = test(path.c_str());
    int error = errno;
    return {result, error};
}

TEST_F(FileTypeTest, ErrnoIsTheFailedExaminationsOne) {
    using Test = int (*)(const char*);
    const std::pair<const char*, Test> tests[] = {
        {"check_file", check_file},
        {"check_file_symlink", check_file_symlink},
        {"check_directory", check_directory},
    };
    // 5000 characters exceed both the usual limit of 255 for one name and the 4096 for a whole
    // path on Linux.
    const std::string long_name(5000, 'n');
    for (const auto& [name, test] : tests) {
        SCOPED_TRACE(name);
        EXPECT_EQ(result_and_errno(test, at("missing"), 0), std::make_pair(1, ENOENT));
        EXPECT_EQ(result_and_errno(test, at("regular/below"), 0), std::make_pair(1, ENOTDIR));
        EXPECT_EQ(result_and_errno(test, at(long_name), 0), std::make_pair(1, ENAMETOOLONG));
    }
}

TEST_F(FileTypeTest, ErrnoIsUntouchedWhenTheEntryIsOfAnotherKind) {
    // The entry can be examined here and only its kind is wrong, so the result is 1 while the
    // planted EXDEV must survive.
    EXPECT_EQ(result_and_errno(check_file, at("dir"), EXDEV), std::make_pair(1, EXDEV));
    EXPECT_EQ(result_and_errno(check_file_symlink, at("dir"), EXDEV), std::make_pair(1, EXDEV));
    EXPECT_EQ(result_and_errno(check_directory, at("regular"), EXDEV), std::make_pair(1, EXDEV));
}

}  // namespace
