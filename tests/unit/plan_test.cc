// The plan the package script tells: its records read, its sizes shown as
// people read them, the room it needs on the file systems.
#include "packages/plan.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Covers the four package classes, absent records with and without a kernel, and a blank line
// between records, which is skipped and does not end the plan.
TEST(PlanRecords, AreReadWhole) {
    Plan plan;
    ASSERT_TRUE(parse_plan("package m gcc 4:12.2.0-3\npackage d cpp 4:12.2.0-3\n"
                           "package u libc6 2.36-9\npackage o dkms 3.0.10-8\n"
                           "absent m linux-headers-6.1.0-custom 6.1.0-custom\nabsent o extra\n"
                           "\nsize 67127016 262285312\ncache /var/cache/apt/archives/\n",
                           plan));
    ASSERT_EQ(plan.packages.size(), 4u);
    EXPECT_EQ(plan.packages[0].cls, 'm');
    EXPECT_EQ(plan.packages[0].name, "gcc");
    EXPECT_EQ(plan.packages[0].version, "4:12.2.0-3");
    EXPECT_EQ(plan.packages[2].cls, 'u');
    ASSERT_EQ(plan.absent.size(), 2u);
    EXPECT_EQ(plan.absent[0].kernel, "6.1.0-custom");
    // The third field of an absent record is optional and reads as an empty string when left out;
    // absent_message chooses its wording by that.
    EXPECT_EQ(plan.absent[1].kernel, "");
    // The size record gives the download first and the disk space second.
    EXPECT_EQ(plan.download, 67127016);
    EXPECT_EQ(plan.disk, 262285312);
    EXPECT_EQ(plan.cache, "/var/cache/apt/archives/");
}

// Anything else is no plan: the run goes on without one.
TEST(PlanRecords, AnythingElseIsNoPlan) {
    // A complete ending, so that the line put before it is the only reason for the plan to be
    // refused.
    const std::string tail = "size 1 1\ncache /var/cache\n";
    // Both size and cache are required. A package needs a known class and exactly a name and a
    // version; class d, good for a package, is refused for an absent one. Sizes must be plain
    // non-negative digits that fit 64 bits, which 99999999999999999999 does not. The cache path
    // must be absolute, and control or non-ASCII bytes spoil a field.
    for (const std::string& text : std::vector<std::string>{
             std::string(""), std::string("size 1 1\n"), std::string("cache /var/cache\n"),
          "package x gcc 1\n" + tail, "package m gcc\n" + tail, "package m gcc 1 2\n" + tail,
          "absent d gcc\n" + tail, "size 1 -1\ncache /var/cache\n", "size 1 1e3\ncache /x\n",
          "size 1 99999999999999999999\ncache /x\n", "size 1 1\ncache relative\n",
          "package m gc\033[2Jc 1\n" + tail, "package m gcc 1\xc3\xa9\n" + tail,
          "what else\n" + tail}) {
        Plan plan;
        EXPECT_FALSE(parse_plan(text, plan)) << text;
    }
}

// Units step by 1000, not 1024. One decimal is shown below ten units, so 5216 gives 5.2 kB, while
// 48128 gives 48 kB. A negative size is shown as nothing.
TEST(PlanSizes, AreShownInDecimalUnits) {
    EXPECT_EQ(size_text(0), "0 B");
    EXPECT_EQ(size_text(999), "999 B");
    EXPECT_EQ(size_text(5216), "5.2 kB");
    EXPECT_EQ(size_text(48128), "48 kB");
    EXPECT_EQ(size_text(67127016), "67 MB");
    EXPECT_EQ(size_text(262285312), "262 MB");
    EXPECT_EQ(size_text(2400000000LL), "2.4 GB");
    EXPECT_EQ(size_text(-5), "0 B");
}

TEST(PlanSummary, CountsThePackages) {
    Plan plan;
    // Only the number of entries matters to the summary, so default ones are enough.
    plan.packages.resize(41);
    plan.download = 67127016;
    plan.disk = 262285312;
    EXPECT_EQ(plan_summary(plan), "41 packages, 67 MB to download, 262 MB on disk");
    plan.packages.resize(1);
    EXPECT_EQ(plan_summary(plan), "1 package, 67 MB to download, 262 MB on disk");
}

// A root of the test's own, without /usr or a cache made yet: the nearest
// directory above them answers. Nothing fits that is more than any file
// system holds.
TEST(PlanSpace, TellsWhatDoesNotFit) {
    const std::string root = ::testing::TempDir() + "plan-space-root";
    std::filesystem::create_directories(root);
    Plan plan;
    plan.cache = "/var/cache/no-such-manager/packages";
    EXPECT_EQ(missing_space(plan, root), "");
    // 2^62 bytes is about 4611.69 * 10^15, which rounds to the 4612 PB looked for below; sizes
    // this large are still told in PB.
    plan.disk = 1LL << 62;
    std::string why = missing_space(plan, root);
    // Removed before the checks, so a failed one leaves no directory behind.
    std::filesystem::remove_all(root);
    EXPECT_NE(why.find("There is not enough free space for the packages the tools need"),
              std::string::npos)
        << why;
    EXPECT_NE(why.find("4612 PB"), std::string::npos) << why;
}

TEST(PlanAbsent, NamesTheKernelForItsBuildTree) {
    // A kernel in the record selects the message about the running kernel; an empty one, as for
    // make below, selects the general message about the package sources.
    EXPECT_NE(absent_message({'m', "linux-headers-6.1.0-custom", "6.1.0-custom"})
                  .find("cannot be built for the running kernel 6.1.0-custom;"),
              std::string::npos);
    EXPECT_NE(absent_message({'m', "make", ""}).find("The package make is not in the package "
                                                     "sources of this guest, and the tools cannot "
                                                     "be installed without it"),
              std::string::npos);
}

}  // namespace
