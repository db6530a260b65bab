#include "packages/list.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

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

namespace {

constexpr std::size_t kMessageLimit = 4095;

std::string filled(const char* format, std::string_view list) {
    std::string text(list);
    int length = std::snprintf(nullptr, 0, format, text.c_str());
    if (length < 0) return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    std::snprintf(out.data(), out.size() + 1, format, text.c_str());
    return out;
}

}  // namespace

ListHead list_head(std::string_view list) {
    if (list.size() <= kMessageLimit) return {list, 0};
    // A longer list cannot show whole: the lines that end within the limit.
    std::size_t end = list.rfind('\n', kMessageLimit - 1);
    std::size_t shown = end == std::string_view::npos ? 0 : end + 1;
    std::string_view rest = list.substr(shown);
    std::size_t after = 0;
    for (const char* at = rest.data(); at < rest.data() + rest.size();) {
        const void* nl = std::memchr(at, '\n', static_cast<std::size_t>(rest.data() + rest.size() - at));
        ++after;
        if (!nl) break;
        at = static_cast<const char*>(nl) + 1;
    }
    return {list.substr(0, shown), after};
}

std::string fill_with_list(const char* format, const char* list, const char* more_format,
                           int width, int max_rows, TextRows rows_of,
                           std::size_t lines_after) {
    ListHead head = list_head(list ? list : "");
    std::string_view all = head.lines;
    std::size_t after = head.lines_after + lines_after;
    auto fits = [&](const std::string& text) {
        return text.size() <= kMessageLimit &&
               (max_rows <= 0 || rows_of(text.c_str(), width) <= max_rows);
    };
    if (after == 0) {
        std::string whole = filled(format, all);
        if (fits(whole) || all.empty()) {
            if (whole.size() > kMessageLimit) whole.resize(kMessageLimit);
            return whole;
        }
    }

    // Where each line ends, so that only whole lines are shown.
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < all.size();) {
        std::size_t nl = all.find('\n', at);
        at = nl == std::string_view::npos ? all.size() : nl + 1;
        ends.push_back(at);
    }
    auto with_lines = [&](std::size_t shown) {
        std::string part(all.substr(0, shown ? ends[shown - 1] : 0));
        if (!part.empty() && part.back() != '\n') part += '\n';
        char more[128];
        std::snprintf(more, sizeof more, more_format,
                      static_cast<int>(std::min<std::size_t>(ends.size() - shown + after, INT_MAX)));
        return filled(format, part + more);
    };
    // The longest start of the list that fits; the text grows with every
    // line, so the search may halve. With lines after the head, the whole
    // head is a candidate too.
    std::size_t low = 0, high = after > 0 ? ends.size() : ends.size() - 1;
    while (low < high) {
        std::size_t mid = (low + high + 1) / 2;
        if (fits(with_lines(mid)))
            low = mid;
        else
            high = mid - 1;
    }
    std::string text = with_lines(low);
    if (text.size() > kMessageLimit) text.resize(kMessageLimit);
    return text;
}
