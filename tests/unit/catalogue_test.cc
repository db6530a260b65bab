// Translated formats: a translation is used only when it converts the same
// arguments the same way; locale entries that name paths are dropped.
#include "base/catalogue.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// One row of the table. The name becomes part of the test's name, so it has to be unique and made
// of letters and digits.
struct FormatCase {
    const char* name;
    const char* original;
    const char* translation;
    bool same;
};

// gtest finds this overload by the argument's type and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class SameConversions : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SameConversions, AsTheTable) {
    const FormatCase& c = GetParam();
    // The arguments are not interchangeable by meaning: the original comes first and sets which
    // arguments there are, the translation second.
    EXPECT_EQ(same_conversions(c.original, c.translation), c.same)
        << "\"" << c.original << "\" against \"" << c.translation << "\"";
}

// What counts is which argument each conversion takes and how. "%2$d: %1$s" may stand for "%s:
// %d", since argument 1 is still a string and argument 2 an integer; "%2$s: %1$d" swaps the types
// and may not. "%%" takes no argument and may come or go. Flags, width, precision and length have
// to agree, a star takes an integer argument of its own, and "%n" is refused even where the
// original has it.
INSTANTIATE_TEST_SUITE_P(
    Formats, SameConversions,
    ::testing::Values(
        FormatCase{"NoConversions", "Warning", "Warnung", true},
        FormatCase{"SameString", "Please wait while %s is in progress", "Bitte warten: %s", true},
        FormatCase{"StringForInteger", "%d columns", "%s Spalten", false},
        FormatCase{"IntegerForString", "file %s", "Datei %d", false},
        FormatCase{"ExtraStringAndWrite", "%s Installer", "%s Installer%s%n", false},
        FormatCase{"WriteInPlaceOfString", "%s", "%n", false},
        FormatCase{"WriteAlsoInTheOriginal", "%n", "%n", false},
        FormatCase{"OneLess", "%s %s", "%s", false},
        FormatCase{"OneMore", "%s", "%s %s", false},
        FormatCase{"ReorderedByPosition", "%s: %d", "%2$d: %1$s", true},
        FormatCase{"PositionForOrder", "%s and %s", "%1$s und %2$s", true},
        FormatCase{"PositionWrongType", "%s: %d", "%2$s: %1$d", false},
        FormatCase{"PositionTwiceTheSame", "%s", "%1$s (%1$s)", true},
        FormatCase{"PositionLeavesAGap", "%s %s", "%2$s", false},
        FormatCase{"PositionBeyondTheArguments", "%s", "%2$s", false},
        FormatCase{"NumberedAndUnnumbered", "%s %s", "%1$s %s", false},
        FormatCase{"PercentSignIsText", "%d%% done", "%d %% fertig", true},
        FormatCase{"PercentSignForConversion", "100%% of %s", "100%s of %%", true},
        FormatCase{"PercentSignAgainstConversion", "%s", "%s %%d", true},
        FormatCase{"LonePercentAtTheEnd", "%s", "%s 100%", false},
        FormatCase{"UnknownConversion", "%s", "%k", false},
        FormatCase{"ErrnoText", "%s", "%s %m", false},
        FormatCase{"SameWidth", "%3lu%%", "%3lu %%", true},
        FormatCase{"OtherWidth", "%s", "%5s", false},
        FormatCase{"HugeWidth", "%s", "%999999999s", false},
        FormatCase{"OtherPrecision", "%.2f", "%.3f", false},
        FormatCase{"OtherFlag", "%d", "%-d", false},
        FormatCase{"OtherLength", "%d", "%ld", false},
        FormatCase{"StarWidthKept", "%*d rows", "%*d Zeilen", true},
        FormatCase{"StarWidthAdded", "%d %s", "%*s", false},
        FormatCase{"StarWidthDropped", "%*d", "%d %d", false},
        FormatCase{"StarByPosition", "%*d", "%2$*1$d", true},
        FormatCase{"StarPrecisionKept", "%.*s", "%.*s!", true},
        FormatCase{"StarUnnumberedInNumbered", "%*d", "%2$*d", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Null on either side is refused rather than read.
TEST(SameConversionsTest, NullIsNeverTheSame) {
    EXPECT_FALSE(same_conversions(nullptr, "x"));
    EXPECT_FALSE(same_conversions("x", nullptr));
}

TEST(TrFormat, WithoutACatalogueIsTheOriginal) {
    const char* format = "%s was not found";
    // Both sides are char pointers, so this compares addresses: without a translation the very
    // pointer passed in comes back, and null comes back as null.
    EXPECT_EQ(tr_format(format), format);
    EXPECT_EQ(tr_format(nullptr), nullptr);
}

// Puts the environment's locale entries back after each test.
class ForeignLocale : public ::testing::Test {
protected:
    // The position of a name here is its slot in saved_ and had_, so the list and the two arrays
    // must keep the same length.
    static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG",
                                             "LC_CTYPE"};
    // Starts each test with none of the entries set, so the locale of whoever runs the tests has
    // no influence.
    void SetUp() override {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // The value is copied before unsetenv, since getenv's pointer leads into the
            // environment and need not outlast a change to it.
            saved_[index(name)] = value ? std::string(value) : std::string();
            // Tells an unset entry from one set to an empty text, which saved_ alone cannot.
            had_[index(name)] = value != nullptr;
            unsetenv(name);
        }
    }
    // An entry that was not there before is removed again, so nothing a test has set reaches the
    // next one.
    void TearDown() override {
        for (const char* name : kNames) {
            if (had_[index(name)])
                setenv(name, saved_[index(name)].c_str(), 1);
            else
                unsetenv(name);
        }
    }
    // Compares texts, not pointers. The 0 at the end would be the slot of "LANGUAGE"; both callers
    // pass names from kNames, so they never get there.
    static int index(const char* name) {
        for (int i = 0; i < 5; ++i)
            if (std::string(kNames[i]) == name) return i;
        return 0;
    }

private:
    std::string saved_[5];
    bool had_[5] = {};
};

TEST_F(ForeignLocale, EntriesWithPathsGoAndTheOthersStay) {
    setenv("LANGUAGE", "../../../../tmp/x", 1);
    setenv("LC_ALL", "/tmp/x", 1);
    // No slash here: ".." alone is enough for an entry to go, while the single dot of
    // "de_DE.UTF-8" is not.
    setenv("LC_MESSAGES", "de..x", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LC_CTYPE", "C.UTF-8", 1);
    // Room for four names, one more than should go.
    const char* removed[4] = {};
    EXPECT_EQ(drop_foreign_locale_entries(removed, 4), 3u);
    // The names are reported in the order LANGUAGE, LC_ALL, LC_MESSAGES, and the return value
    // counts them.
    EXPECT_STREQ(removed[0], "LANGUAGE");
    EXPECT_STREQ(removed[1], "LC_ALL");
    EXPECT_STREQ(removed[2], "LC_MESSAGES");
    // Null means that the entry is gone, not merely emptied.
    EXPECT_EQ(std::getenv("LANGUAGE"), nullptr);
    EXPECT_EQ(std::getenv("LC_ALL"), nullptr);
    EXPECT_EQ(std::getenv("LC_MESSAGES"), nullptr);
    EXPECT_STREQ(std::getenv("LANG"), "de_DE.UTF-8");
    EXPECT_STREQ(std::getenv("LC_CTYPE"), "C.UTF-8");
}

TEST_F(ForeignLocale, PlainNamesStay) {
    // A colon separates the languages of a list and is no reason to drop the entry.
    setenv("LANGUAGE", "de:en", 1);
    setenv("LANG", "C.UTF-8", 1);
    const char* removed[4] = {};
    EXPECT_EQ(drop_foreign_locale_entries(removed, 4), 0u);
    EXPECT_STREQ(std::getenv("LANGUAGE"), "de:en");
    EXPECT_STREQ(std::getenv("LANG"), "C.UTF-8");
}

}  // namespace
