#include "packages/list.h"

#include <cctype>

namespace {

bool is_blank_after_letter(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int check_list_empty(const char* text) {
    if (!text) return 1;
    for (const char* p = text; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) return 0;
    }
    return 1;
}

int check_list_for_mandatory_packages(const char* text) {
    return text && text[0] == 'm' ? 1 : 0;
}

int prepare_output_message(char* text) {
    if (!text) return 1;
    // Only the first 'm' or 'o' that ends a word on each line is taken for
    // the class letter, so blanks ahead of it do no harm.
    bool letter_pending = true;
    for (char* p = text; *p; ++p) {
        if (*p == '\n') {
            letter_pending = true;
        } else if (letter_pending && (*p == 'm' || *p == 'o') && is_blank_after_letter(p[1])) {
            *p = '-';
            letter_pending = false;
        }
    }
    return 0;
}
