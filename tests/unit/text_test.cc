// Texts from outside made fit for newt.
#include "ui/text.h"

#include <clocale>
#include <string>

#include <gtest/gtest.h>

namespace {

class LocaleScope {
public:
    explicit LocaleScope(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleScope() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

struct TextCase {
    const char* name;
    std::string in;
    std::string utf8;   // in a UTF-8 locale
    std::string plain;  // in the C locale
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

const std::string kReplacement = "\xEF\xBF\xBD";

class Displayable : public ::testing::TestWithParam<TextCase> {};

TEST_P(Displayable, InAUtf8Locale) {
    LocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    EXPECT_EQ(displayable(GetParam().in), GetParam().utf8);
}

TEST_P(Displayable, InTheCLocale) {
    LocaleScope locale("C");
    ASSERT_TRUE(locale.ok());
    EXPECT_EQ(displayable(GetParam().in), GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Displayable,
    ::testing::Values(
        TextCase{"Ascii", "m gcc\n\tmake\n", "m gcc\n\tmake\n", "m gcc\n\tmake\n"},
        TextCase{"ValidUtf8", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC",
                 "Gr????e ???"},
        TextCase{"TruncatedAtTheEnd", "x \xE2\x82", "x " + kReplacement + kReplacement, "x ??"},
        TextCase{"TruncatedBeforeALineEnd", "x\xE2\x82\nzz",
                 "x" + kReplacement + kReplacement + "\nzz", "x??\nzz"},
        TextCase{"LoneContinuationByte", "a\x80z", "a" + kReplacement + "z", "a?z"},
        TextCase{"Overlong", "\xC0\xAF", kReplacement + kReplacement, "??"},
        TextCase{"InvalidByte", "\xFF" "ok", kReplacement + "ok", "?ok"},
        TextCase{"Empty", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
