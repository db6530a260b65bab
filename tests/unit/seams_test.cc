// The seams' restorer: whatever a test stands in, in any field, is gone
// with the restorer's scope, and an inner scope gives back the outer one's
// stand-ins rather than the defaults.
#include "base/seams.h"

#include <cstring>

#include <gtest/gtest.h>

#include "unit_support.h"

namespace {

ssize_t no_read(int, void*, std::size_t) { return -1; }
int no_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return 1; }
void* no_memory(void*, std::size_t) { return nullptr; }
int no_spawn(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
             char* const*, char* const*) {
    return 1;
}
int no_identification(struct utsname*) { return -1; }
int no_file_system(const char*, struct statfs*) { return -1; }

// Every field of `actual` as in `expected`; paths by address, as they are
// kept, not copied.
::testing::AssertionResult same_seams(const Seams& actual, const Seams& expected) {
    const char* differs = nullptr;
    if (actual.read_pipe != expected.read_pipe) differs = "read_pipe";
    if (actual.start_thread != expected.start_thread) differs = "start_thread";
    if (actual.reallocate != expected.reallocate) differs = "reallocate";
    if (actual.spawn != expected.spawn) differs = "spawn";
    if (actual.identify_kernel != expected.identify_kernel) differs = "identify_kernel";
    if (actual.query_file_system != expected.query_file_system) differs = "query_file_system";
    if (actual.mount_table_path != expected.mount_table_path) differs = "mount_table_path";
    if (actual.printk_path != expected.printk_path) differs = "printk_path";
    if (actual.instance_lock_path != expected.instance_lock_path) differs = "instance_lock_path";
    if (actual.level_record_path != expected.level_record_path) differs = "level_record_path";
    if (differs) return ::testing::AssertionFailure() << differs << " differs";
    return ::testing::AssertionSuccess();
}

void stand_in_everywhere(const char* path) {
    Seams& live = seams();
    live.read_pipe = no_read;
    live.start_thread = no_thread;
    live.reallocate = no_memory;
    live.spawn = no_spawn;
    live.identify_kernel = no_identification;
    live.query_file_system = no_file_system;
    live.mount_table_path = path;
    live.printk_path = path;
    live.instance_lock_path = path;
    live.level_record_path = path;
}

TEST(SeamsTest, TheRestorerPutsBackEveryFieldAsItFoundThem) {
    const Seams before = seams();
    static const char outer_path[] = "/nonexistent/outer";
    static const char inner_path[] = "/nonexistent/inner";
    {
        ScopedSeams outer;
        stand_in_everywhere(outer_path);
        const Seams outer_stand_ins = seams();
        EXPECT_FALSE(same_seams(outer_stand_ins, before));
        {
            ScopedSeams inner;
            stand_in_everywhere(inner_path);
        }
        EXPECT_TRUE(same_seams(seams(), outer_stand_ins));
    }
    EXPECT_TRUE(same_seams(seams(), before));
}

}  // namespace

// The unit tests' one guard of the program's globals: whatever a test
// changes in any of them, the seams included, is back as it was after the
// guard's scope, and an inner guard gives back the outer scope's values.
namespace {

TEST(ScopedGlobals, PutsEveryGlobalAndSeamBack) {
    static const char outer_log[] = "/nonexistent/outer.log";
    static const char inner_log[] = "/nonexistent/inner.log";
    static const char inner_name[] = "inner";
    const char* const before_log = log_path;
    const char* const before_name = product_codename;
    const int before_action = action;
    const int before_innewt = innewt;
    const int before_width = dialog_width;
    const bool before_remover = remove_by_package_script;
    const int before_levels[4] = {console_levels[0], console_levels[1], console_levels[2],
                                  console_levels[3]};
    const Seams before_seams = seams();
    {
        unit_support::ScopedGlobals outer;
        log_path = outer_log;
        {
            unit_support::ScopedGlobals inner;
            log_path = inner_log;
            product_codename = inner_name;
            action = ACTION_REMOVE2;
            innewt = !before_innewt;
            dialog_width = before_width + 7;
            remove_by_package_script = !before_remover;
            for (int& level : console_levels) level = 9;
            stand_in_everywhere("/nonexistent/inner");
        }
        EXPECT_EQ(log_path, outer_log) << "the inner guard gives back the outer scope's value";
        EXPECT_EQ(product_codename, before_name);
    }
    EXPECT_EQ(log_path, before_log);
    EXPECT_EQ(product_codename, before_name);
    EXPECT_EQ(action, before_action);
    EXPECT_EQ(innewt, before_innewt);
    EXPECT_EQ(dialog_width, before_width);
    EXPECT_EQ(remove_by_package_script, before_remover);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(console_levels[i], before_levels[i]) << "level " << i;
    EXPECT_TRUE(same_seams(seams(), before_seams));
}

TEST(ScopedGlobals, ScreenFlagAndLogPathOverrideSetTheirGlobalForTheirScope) {
    const int before_innewt = innewt;
    const char* const before_log = log_path;
    {
        unit_support::ScreenFlag screen(1);
        EXPECT_EQ(innewt, 1);
        unit_support::LogPathOverride log("/nonexistent/override.log");
        EXPECT_STREQ(log_path, "/nonexistent/override.log");
        EXPECT_EQ(innewt, 1);
    }
    EXPECT_EQ(innewt, before_innewt);
    EXPECT_EQ(log_path, before_log);
}

}  // namespace
