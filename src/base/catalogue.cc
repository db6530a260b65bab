#include "base/catalogue.h"

#include <cstdlib>
#include <cstring>

#include <libintl.h>

namespace {

// More arguments than any message of ours has; a format asking for more is
// not taken.
constexpr int kMaxArguments = 32;

// How one argument is consumed.
struct Use {
    bool used = false;
    bool star = false;  // as the int of a "*" width or precision
    unsigned flags = 0;
    int width = -1;      // -1 none, -2 "*", else the digits' value
    int precision = -1;  // -1 none, -2 "*", else the digits' value (none: 0)
    char length[3] = {0, 0, 0};
    char conversion = 0;

    bool same(const Use& o) const {
        return used == o.used && star == o.star && flags == o.flags && width == o.width &&
               precision == o.precision && std::memcmp(length, o.length, sizeof length) == 0 &&
               conversion == o.conversion;
    }
};

struct Uses {
    Use argument[kMaxArguments + 1];  // by number, from 1
    int count = 0;
};

// Digits at p, moved past; false when there are none. A value too large
// for any argument number or width stays large.
bool digits(const char*& p, int& value) {
    if (*p < '0' || *p > '9') return false;
    value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (value < 100000) value = value * 10 + (*p - '0');
    return true;
}

enum class Numbering { Unknown, InOrder, ByPosition };

class Reader {
public:
    explicit Reader(Uses& uses) : uses_(uses) {}

    bool read(const char* format) {
        for (const char* p = format; *p; ++p) {
            if (*p != '%') continue;
            ++p;
            if (*p == '%') continue;
            if (!conversion(p)) return false;
        }
        // Arguments are read in order: a gap leaves one whose type nobody
        // states.
        for (int n = 1; n <= uses_.count; ++n)
            if (!uses_.argument[n].used) return false;
        return true;
    }

private:
    // One conversion after its '%'; p is left on its conversion letter.
    bool conversion(const char*& p) {
        Use use;
        int position = 0;
        const char* start = p;
        if (digits(p, position) && *p == '$') {
            ++p;
            if (!numbering(Numbering::ByPosition)) return false;
        } else {
            p = start;
            position = 0;
            if (!numbering(Numbering::InOrder)) return false;
        }
        for (;; ++p) {
            const char* flag = std::strchr("-+ #0'I", *p);
            if (!*p || !flag) break;
            use.flags |= 1u << (flag - "-+ #0'I");
        }
        if (*p == '*') {
            ++p;
            if (!star(p)) return false;
            use.width = -2;
        } else {
            int width = 0;
            if (digits(p, width)) use.width = width;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                if (!star(p)) return false;
                use.precision = -2;
            } else {
                int precision = 0;
                digits(p, precision);
                use.precision = precision;
            }
        }
        static const char* const kLengths[] = {"hh", "ll", "h", "l", "L", "q", "j", "z", "Z", "t"};
        for (const char* length : kLengths) {
            std::size_t n = std::strlen(length);
            if (std::strncmp(p, length, n) == 0) {
                std::memcpy(use.length, length, n);
                p += n;
                break;
            }
        }
        // %n writes, %m reads errno; neither belongs in a message.
        if (!*p || !std::strchr("diouxXeEfFgGaAcspCS", *p)) return false;
        use.conversion = *p;
        use.used = true;
        return take(position ? position : ++in_order_, use);
    }

    // The argument of a "*" just read: "m$" after it when numbered.
    bool star(const char*& p) {
        Use use;
        use.used = true;
        use.star = true;
        if (numbering_ == Numbering::ByPosition) {
            int position = 0;
            if (!digits(p, position) || *p != '$') return false;
            ++p;
            return take(position, use);
        }
        return take(++in_order_, use);
    }

    bool numbering(Numbering kind) {
        if (numbering_ == Numbering::Unknown) numbering_ = kind;
        return numbering_ == kind;
    }

    // The same argument may be converted twice, but only the same way.
    bool take(int position, const Use& use) {
        if (position < 1 || position > kMaxArguments) return false;
        Use& slot = uses_.argument[position];
        if (slot.used && !slot.same(use)) return false;
        slot = use;
        if (position > uses_.count) uses_.count = position;
        return true;
    }

    Uses& uses_;
    Numbering numbering_ = Numbering::Unknown;
    int in_order_ = 0;
};

bool read_uses(const char* format, Uses& uses) { return Reader(uses).read(format); }

}  // namespace

bool same_conversions(const char* original, const char* translation) noexcept {
    if (!original || !translation) return false;
    Uses want, got;
    if (!read_uses(original, want) || !read_uses(translation, got)) return false;
    if (want.count != got.count) return false;
    for (int n = 1; n <= want.count; ++n)
        if (!want.argument[n].same(got.argument[n])) return false;
    return true;
}

const char* tr_format(const char* format) {
    if (!format) return format;
    const char* translated = gettext(format);
    if (!translated || translated == format) return format;
    return same_conversions(format, translated) ? translated : format;
}

std::size_t drop_foreign_locale_entries(const char** removed, std::size_t room) {
    static const char* const kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::size_t count = 0;
    for (const char* name : kNames) {
        const char* value = std::getenv(name);
        if (!value || (!std::strchr(value, '/') && !std::strstr(value, ".."))) continue;
        ::unsetenv(name);
        if (count < room) removed[count] = name;
        ++count;
    }
    return count;
}
