// The mount-table lookups against tables written for the test, the
// file-system kinds, and the walk up to a mount point.
#include "host/media.h"

#include <cstring>
#include <string>

#include <sys/statfs.h>

#include <gtest/gtest.h>

#include "base/seams.h"
#include "host/heap_text.h"
#include "unit_support.h"

namespace {

std::string text_of(char* heap) {
    HeapText owned(heap);
    return owned ? std::string(owned.get()) : std::string("(null)");
}

class MountTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        table_ = dir_.file("mounts");
    }
    void table(const std::string& text) {
        unit_support::write_file(table_, text);
        seams().mount_table_path = table_.c_str();
    }

    unit_support::ScratchDir dir_;
    std::string table_;
    ScopedSeams seams_;
};

TEST_F(MountTableTest, WholeMountPointFieldIsCompared) {
    table("/dev/sr1 /media/mnt/cdrom iso9660 ro 0 0\n"
          "/dev/sr0 /mnt/cdrom iso9660 ro 0 0\n"
          "/dev/loop3 /mnt/with\\040blank ext4 rw,relatime 0 0\n"
          "/dev/loop4 /mnt/tab\\011and\\134back\\012slash xfs rw 0 0\n"
          "//server/share\\040name /mnt/share cifs rw 0 0\n"
          "/dev/sr2 /mnt/cdrom udf ro 0 0\n");
    struct Case {
        const char* mpoint;
        const char* device;
        const char* type;
    };
    const Case cases[] = {
        {"/mnt/cdrom", "/dev/sr0", "iso9660"},
        {"/media/mnt/cdrom", "/dev/sr1", "iso9660"},
        {"/mnt/with blank", "/dev/loop3", "ext4"},
        {"/mnt/tab\tand\\back\nslash", "/dev/loop4", "xfs"},
        {"/mnt/share", "//server/share name", "cifs"},
        // Not the tail of a longer mount point, nor its head.
        {"/mnt/cd", "(null)", "(null)"},
        {"cdrom", "(null)", "(null)"},
        {"/mnt/cdrom/", "(null)", "(null)"},
        // The escaped text is what the table holds, not the mount point.
        {"/mnt/with\\040blank", "(null)", "(null)"},
        {"", "(null)", "(null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mpoint);
        EXPECT_EQ(text_of(get_cd_dev(c.mpoint)), c.device);
        EXPECT_EQ(text_of(get_fs_type(c.mpoint)), c.type);
    }
}

TEST_F(MountTableTest, ShortLines) {
    table("/dev/a /mnt/a\n"
          "/dev/b /mnt/b ext4\n"
          "/dev/b2 /mnt/b ext3 rw 0 0\n"
          "nothing\n"
          "\n");
    // No blank after the mount point: not a line that names it.
    EXPECT_EQ(text_of(get_cd_dev("/mnt/a")), "(null)");
    // The device needs only the mount point; the type a blank after it.
    EXPECT_EQ(text_of(get_cd_dev("/mnt/b")), "/dev/b");
    EXPECT_EQ(text_of(get_fs_type("/mnt/b")), "ext3");
}

TEST_F(MountTableTest, LongLinesAreReadWhole) {
    // Read in pieces of 4094 characters, the first line would end right
    // before "/dev/sr9 ..." and that rest would pass for a line of its own.
    const std::string head = "/dev/long /mnt/";
    const std::string first = head + std::string(4094 - head.size(), 'o') +
                              "/dev/sr9 /mnt/cdrom iso9660 ro 0 0\n";
    const std::string long_mpoint = "/mnt/" + std::string(5000, 'p');
    table(first + "/dev/sr0 " + long_mpoint + " iso9660 ro 0 0\n");
    EXPECT_EQ(text_of(get_cd_dev("/mnt/cdrom")), "(null)");
    EXPECT_EQ(text_of(get_cd_dev(long_mpoint.c_str())), "/dev/sr0");
    EXPECT_EQ(text_of(get_fs_type(long_mpoint.c_str())), "iso9660");
}

TEST_F(MountTableTest, MissingTableGivesNull) {
    // The path is kept, not copied.
    table_ = dir_.file("absent");
    seams().mount_table_path = table_.c_str();
    EXPECT_EQ(text_of(get_cd_dev("/")), "(null)");
    EXPECT_EQ(text_of(get_fs_type("/")), "(null)");
}

// ---- file-system kinds ----

unsigned long reported_type = 0;
int fake_statfs(const char*, struct statfs* info) {
    std::memset(info, 0, sizeof *info);
    info->f_type = static_cast<decltype(info->f_type)>(reported_type);
    return 0;
}

class KindTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    unit_support::ScratchDir dir_;
    unit_support::LogPathOverride log_{dir_.file("install.log")};
    ScopedSeams seams_;
};

// Kinds this machine may not be able to mount, by their type numbers.
TEST_F(KindTest, ByTypeNumber) {
    struct Case {
        const char* what;
        unsigned long type;
        int isofs, nonlocal;
    };
    const Case cases[] = {
        {"ISO 9660", 0x9660, 1, 1},
        {"ext2/3/4", 0xEF53, 0, 0},
        {"XFS", 0x58465342, 0, 0},
        {"Btrfs", 0x9123683E, 0, 0},
        {"ReiserFS", 0x52654973, 0, 0},
        {"GFS2", 0x01161970, 0, 0},
        {"tmpfs", 0x01021994, 0, 1},
        {"NFS", 0x6969, 0, 1},
        {"UDF", 0x15013346, 0, 1},
        {"overlay", 0x794C7630, 0, 1},
    };
    seams().query_file_system = fake_statfs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reported_type = c.type;
        EXPECT_EQ(is_isofs("/any"), c.isofs);
        EXPECT_EQ(is_nonlocal("/any"), c.nonlocal);
    }
    EXPECT_EQ(unit_support::read_file(log_.path()), "");
}

TEST_F(KindTest, RealFileSystems) {
    EXPECT_EQ(is_nonlocal("/proc/self"), 1);
    EXPECT_EQ(is_isofs("/proc/self"), 0);
}

TEST_F(KindTest, PathThatCannotBeAskedIsLocalAndLogged) {
    const std::string missing = dir_.file("missing");
    EXPECT_EQ(is_isofs(missing.c_str()), 0);
    EXPECT_EQ(is_nonlocal(missing.c_str()), 0);
    const std::string entry = "Can't statfs: " + std::string(std::strerror(ENOENT)) + " " +
                              missing + ".\n";
    EXPECT_TRUE(unit_support::IsRecords(unit_support::read_file(log_.path()), {entry, entry}));
}

// ---- mount points ----

TEST(MountPoint, WalkUpToTheDeviceChange) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // /proc is a mount of its own on every Linux system; /proc/self is a
    // link into it, followed.
    const Case cases[] = {
        {"/proc/self/status", "/proc"},
        {"/proc", "/proc"},
        {"/proc/", "/proc"},
        {"/", "(null)"},
        {"/etc", "(null)"},
        {"/proc/no-such-entry", "(null)"},
        {"./", "(null)"},
        {"relative", "(null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(text_of(get_cd_mpoint(c.path)), c.expected);
    }
}

}  // namespace
