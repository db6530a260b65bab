// The check of compiled terminal descriptions, on entries built here in both
// number formats, and the search for the entry the terminal library reads.
#include "host/terminfo.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unit_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

void put16(Bytes& b, long v) {
    b.push_back(static_cast<unsigned char>(v & 0xff));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
}

// A small compiled entry: names, three booleans, two numbers, three strings
// (the second absent), and with `extended` a block of one extended boolean,
// one number and one string with their names.
struct Entry {
    bool wide = false;  // the 32-bit number format
    bool extended = true;

    Bytes build() const {
        const std::string names = "brivane-test|a test terminal";
        const std::string table = std::string("\x1b[H\0\x1b[2J\0", 9);
        Bytes b;
        put16(b, wide ? 01036 : 0432);
        put16(b, static_cast<long>(names.size() + 1));
        put16(b, 3);
        put16(b, 2);
        put16(b, 3);
        put16(b, static_cast<long>(table.size()));
        b.insert(b.end(), names.begin(), names.end());
        b.push_back(0);
        b.insert(b.end(), {1, 0, 1});
        if (b.size() % 2) b.push_back(0);
        for (long n : {80L, 24L}) {
            put16(b, n);
            if (wide) put16(b, 0);
        }
        put16(b, 0);   // home
        put16(b, -1);  // absent
        put16(b, 4);   // clear
        b.insert(b.end(), table.begin(), table.end());
        if (extended) {
            if (b.size() % 2) b.push_back(0);
            // The string area: one value, then the three names.
            const std::string heap = std::string("\x1b[3J\0XT\0RGB\0E3\0", 15);
            put16(b, 1);  // booleans
            put16(b, 1);  // numbers
            put16(b, 1);  // strings
            put16(b, 4);  // valid strings and names
            put16(b, static_cast<long>(heap.size()));
            b.insert(b.end(), {1, 0});
            put16(b, 8);
            if (wide) put16(b, 0);
            put16(b, 0);  // the value
            put16(b, 0);  // XT
            put16(b, 3);  // RGB
            put16(b, 7);  // E3
            b.insert(b.end(), heap.begin(), heap.end());
        }
        return b;
    }
};

std::size_t offsets_at(const Bytes& b, bool wide) {
    std::size_t names = b[2] | (b[3] << 8), booleans = b[4] | (b[5] << 8);
    std::size_t numbers = b[6] | (b[7] << 8);
    return 12 + names + booleans + (names + booleans) % 2 + (wide ? 4 : 2) * numbers;
}

TEST(TerminfoDamage, SoundEntriesInBothFormats) {
    for (bool wide : {false, true}) {
        for (bool extended : {false, true}) {
            SCOPED_TRACE(testing::Message() << "wide " << wide << ", extended " << extended);
            EXPECT_EQ(terminfo_damage(Entry{wide, extended}.build()), "");
        }
    }
}

TEST(TerminfoDamage, DamagedEntries) {
    struct Case {
        const char* what;
        std::function<void(Bytes&, bool wide)> damage;
        const char* expected;
    };
    const Case cases[] = {
        {"shorter than its header", [](Bytes& b, bool) { b.resize(11); },
         "shorter than its header"},
        {"a wrong magic", [](Bytes& b, bool) { b[0] = 0x1b; },
         "not a compiled terminal description"},
        {"a negative size", [](Bytes& b, bool) { b[8] = 0xff, b[9] = 0xff; },
         "a section size in its header is negative"},
        {"cut inside the string table", [](Bytes& b, bool w) { b.resize(offsets_at(b, w) + 6 + 3); },
         "its sections run past the end of the file"},
        {"a string table larger than the file", [](Bytes& b, bool) { b[10] = 0xf0, b[11] = 0x7f; },
         "its sections run past the end of the file"},
        {"more numbers than the file holds", [](Bytes& b, bool) { b[7] = 0x40; },
         "its sections run past the end of the file"},
        {"a string offset past the table",
         [](Bytes& b, bool w) {
             std::size_t at = offsets_at(b, w) + 4;
             b[at] = 0xfd, b[at + 1] = 0xfe;
         },
         "a string offset lies outside the string table"},
        {"an offset just past the table",
         [](Bytes& b, bool w) {
             std::size_t at = offsets_at(b, w) + 4;
             b[at] = 9, b[at + 1] = 0;
         },
         "a string offset lies outside the string table"},
        {"the last string without its end",
         [](Bytes& b, bool w) { b[offsets_at(b, w) + 6 + 8] = 'J'; },
         "a string runs past the end of the string table"},
        {"an extended name without its end",
         [](Bytes& b, bool) { b.back() = '3'; },
         "an extended capability's name runs past the end of its table"},
        {"an extended value without its end, the names gone",
         [](Bytes& b, bool) {
             for (std::size_t i = b.size() - 15; i < b.size(); ++i) b[i] = 'x';
         },
         "an extended capability's string runs past the end of its table"},
    };
    for (bool wide : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (wide ? ", 32-bit numbers" : ""));
            Bytes b = Entry{wide, true}.build();
            c.damage(b, wide);
            EXPECT_EQ(terminfo_damage(b), c.expected);
        }
    }
}

// The terminal library drops an extended block that is cut short or whose
// counts do not add up; such a block harms nothing.
TEST(TerminfoDamage, AnExtendedBlockTheLibraryDropsIsNoDamage) {
    Bytes cut = Entry{}.build();
    cut.resize(cut.size() - 4);
    EXPECT_EQ(terminfo_damage(cut), "");
    Bytes small_heap = Entry{}.build();
    std::size_t header = small_heap.size() - 15 - 8 - 2 - 2 - 10;
    small_heap[header + 8] = 2;  // smaller than its offsets need
    EXPECT_EQ(terminfo_damage(small_heap), "");
}

class TerminalSearch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        for (const char* name : {"TERMINFO", "TERMINFO_DIRS", "HOME", "TERMCAP"}) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
            ::unsetenv(name);
        }
        ::setenv("HOME", dir_.file("home").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    // Writes an entry at DIR/SUB/NAME under the scratch directory.
    std::string put(const std::string& dir, const std::string& sub, const std::string& name,
                    const Bytes& bytes) {
        std::filesystem::create_directories(dir_.file(dir) + "/" + sub);
        std::string path = dir_.file(dir) + "/" + sub + "/" + name;
        unit_support::write_file(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }

    unit_support::ScratchDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(TerminalSearch, TheEntryTheLibraryReadsIsTheOneChecked) {
    Bytes sound = Entry{}.build();
    Bytes damaged = sound;
    damaged.resize(damaged.size() / 2);
    Bytes not_compiled = sound;
    not_compiled[0] = 'x';

    // $TERMINFO_DIRS comes before $TERMINFO, and its first directory first.
    put("ti", "b", "brivane-test", sound);
    std::string in_dirs = put("dirs2", "b", "brivane-test", damaged);
    ::setenv("TERMINFO", dir_.file("ti").c_str(), 1);
    ::setenv("TERMINFO_DIRS", (dir_.file("dirs1") + ":" + dir_.file("dirs2")).c_str(), 1);
    TerminalCheck check = check_terminal_description("brivane-test");
    EXPECT_EQ(check.state, TerminalDescription::Damaged);
    EXPECT_EQ(check.path, in_dirs);
    EXPECT_EQ(check.damage, "its sections run past the end of the file");

    // A file without a compiled header is passed over, as is a directory;
    // the hexadecimal directory comes after the letter's.
    put("dirs2", "b", "brivane-test", not_compiled);
    std::filesystem::create_directories(dir_.file("dirs1") + "/b/brivane-test");
    std::string hex = put("dirs2", "62", "brivane-test", sound);
    check = check_terminal_description("brivane-test");
    EXPECT_EQ(check.state, TerminalDescription::Sound);
    EXPECT_EQ(check.path, hex);

    // ~/.terminfo after both.
    ::unsetenv("TERMINFO_DIRS");
    ::unsetenv("TERMINFO");
    std::string home = put("home/.terminfo", "b", "brivane-test", damaged);
    check = check_terminal_description("brivane-test");
    EXPECT_EQ(check.state, TerminalDescription::Damaged);
    EXPECT_EQ(check.path, home);

    // A FIFO would hold the library up: it is damage, and it is never
    // waited on.
    std::filesystem::remove(home);
    ASSERT_EQ(::mkfifo(home.c_str(), 0600), 0);
    check = check_terminal_description("brivane-test");
    EXPECT_EQ(check.state, TerminalDescription::Damaged);
    EXPECT_EQ(check.damage, "not a regular file");
}

TEST_F(TerminalSearch, WithoutAnEntry) {
    ::setenv("TERMINFO", dir_.file("empty").c_str(), 1);
    ::setenv("TERMINFO_DIRS", dir_.file("empty").c_str(), 1);
    EXPECT_EQ(check_terminal_description(nullptr).state, TerminalDescription::Unset);
    EXPECT_EQ(check_terminal_description("").state, TerminalDescription::Unknown);
    EXPECT_EQ(check_terminal_description("brivane-no-such-terminal").state,
              TerminalDescription::Unknown);
    // Types the library draws as a VT102 without an entry.
    for (const char* known : {"vt9brivane", "xterm-brivane", "linux-brivane", "rxvt-brivane"})
        EXPECT_EQ(check_terminal_description(known).state, TerminalDescription::BuiltIn) << known;
    // A TERMCAP entry the library takes instead.
    ::setenv("TERMCAP", "bt|brivane:co#80:cl=\\E[H\\E[J:", 1);
    EXPECT_EQ(check_terminal_description("brivane-no-such-terminal").state,
              TerminalDescription::BuiltIn);
    ::setenv("TERMCAP", "bt|brivane:tc=vt100:", 1);
    EXPECT_EQ(check_terminal_description("brivane-no-such-terminal").state,
              TerminalDescription::Unknown);
}

}  // namespace
