// Linked into the release program only, which carries its own C library
// (it is linked statically) and so must never load a shared object of the
// guest's: that object brings the guest's C library along, and two C
// libraries of different releases in one process crash or deadlock (seen
// with the guest libraries of Debian 11 and 13 under a program built on 12).
// Two places would load one; the link wraps both (--wrap=dlopen,
// --wrap=setlocale).
#include <langinfo.h>

#include <clocale>
#include <cstring>

extern "C" {

char* __real_setlocale(int category, const char* locale);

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
    char* result = __real_setlocale(category, locale);
    if (locale) {
        const char* codeset = nl_langinfo(CODESET);
        if (std::strcmp(codeset, "UTF-8") != 0 && std::strcmp(codeset, "ANSI_X3.4-1968") != 0)
            result = __real_setlocale(LC_ALL, "C");
    }
    return result;
}

}  // extern "C"
