// Linked into the release program only, which carries its own C library
// (it is linked statically) and so must never load a shared object of the
// guest's: that object brings the guest's C library along, and two C
// libraries of different releases in one process crash or deadlock (seen
// with the guest libraries of Debian 11 and 13 under a program built on 12).
// Two places would load one; the link wraps both (--wrap=dlopen,
// --wrap=setlocale).
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The categories the program reads: its characters (the screen's widths,
// the character set its texts are converted to), its messages, the numbers
// of its sizes and the times of its log. The others (collation, money,
// paper, names, addresses, telephones, measures, the locale's
// identification) nothing in it reads.
constexpr int kCategoriesRead[] = {LC_CTYPE, LC_NUMERIC, LC_TIME, LC_MESSAGES};

const char* const kCategoryVariables[] = {
    "LC_CTYPE",   "LC_NUMERIC",  "LC_TIME", "LC_COLLATE", "LC_MONETARY",   "LC_MESSAGES",
    "LC_PAPER",   "LC_NAME",     "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT",
    "LC_IDENTIFICATION"};

// Whether the environment names one locale for every category: LC_ALL, or
// LANG with no category named otherwise.
bool one_locale_for_all() {
    const char* all = std::getenv("LC_ALL");
    if (all && *all) return true;
    const char* lang = std::getenv("LANG");
    for (const char* name : kCategoryVariables) {
        const char* value = std::getenv(name);
        if (value && *value && (!lang || std::strcmp(value, lang) != 0)) return false;
    }
    return true;
}

}  // namespace

extern "C" {

char* __real_setlocale(int category, const char* locale);

// setlocale(LC_ALL, "") loads every category's file of the locale, twelve
// of them where the locale is a directory (C.UTF-8 on most guests), on
// every start and once more inside newt's start: with one locale named for
// all of them, only the categories the program reads are taken from the
// environment, the rest stay "C". All or nothing as before: when one of
// them cannot be had, each keeps what it had and the call fails.
static char* take_locale_read() {
    constexpr std::size_t kCount = sizeof kCategoriesRead / sizeof kCategoriesRead[0];
    char before[kCount][256];
    for (std::size_t i = 0; i < kCount; ++i) {
        const char* name = __real_setlocale(kCategoriesRead[i], nullptr);
        std::snprintf(before[i], sizeof before[i], "%s", name ? name : "C");
    }
    for (std::size_t i = 0; i < kCount; ++i) {
        if (__real_setlocale(kCategoriesRead[i], "")) continue;
        for (std::size_t j = 0; j < i; ++j) __real_setlocale(kCategoriesRead[j], before[j]);
        return nullptr;
    }
    return __real_setlocale(LC_ALL, nullptr);
}

// newt opens the bidirectional-text library by path for every string it
// draws. Refused, it draws the text as on a guest without that library: in
// the order it is stored.
void* __wrap_dlopen(const char*, int) { return nullptr; }

// A character set other than UTF-8 or ASCII needs one of the C library's
// converter modules, for the catalogue's texts as for every multibyte call,
// and those are shared objects too. Such a locale gives way to the C
// locale: English texts, the line drawing by the terminal's own graphics
// characters.
char* __wrap_setlocale(int category, const char* locale) {
    char* result = category == LC_ALL && locale && !*locale && one_locale_for_all()
                       ? take_locale_read()
                       : __real_setlocale(category, locale);
    if (locale) {
        const char* codeset = nl_langinfo(CODESET);
        if (std::strcmp(codeset, "UTF-8") != 0 && std::strcmp(codeset, "ANSI_X3.4-1968") != 0)
            result = __real_setlocale(LC_ALL, "C");
    }
    return result;
}

}  // extern "C"
