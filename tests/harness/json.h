// A small strict reader of JSON text, for tests that read what a program
// prints for other programs: a text must be one whole value, or it is not
// read at all.
#pragma once

#include <cctype>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace screen {

// One JSON value: null, true or false, a number, a string, an array or an
// object (its members by name; a name given twice makes the text unread).
struct JsonValue {
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue>;
    // Arrays and objects sit behind shared pointers because JsonValue is still incomplete here; a
    // copied value therefore shares its container with the original.
    std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>,
                 std::shared_ptr<Object>>
        value;

    // A default-made JsonValue counts as null too, since nullptr_t is the variant's first
    // alternative.
    bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }
    const bool* boolean() const { return std::get_if<bool>(&value); }
    const std::string* string() const { return std::get_if<std::string>(&value); }
    // The pointer leads into the shared object and holds only while some JsonValue still owns that
    // object; a value of another kind gives null.
    const Object* object() const {
        auto p = std::get_if<std::shared_ptr<Object>>(&value);
        return p ? p->get() : nullptr;
    }
};

namespace json_detail {

// A recursive descent over one cursor, i_: each method starts at the cursor and leaves it just
// past what it read. After a failure the cursor is not put back, so an empty result has to travel
// up to whole() and end the reading.
class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}

    // Trailing text is refused here: for "1 2" the value ends after "1", the blanks move i_ to 2,
    // and the size is 3.
    std::optional<JsonValue> whole() {
        auto v = value(0);
        blanks();
        if (!v || i_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    void blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    // Moves the cursor on a match only, so value() can try several words in turn. What follows the
    // word is not looked at: "nullx" reads as null and the caller then stops at the x.
    bool word(const char* w) {
        std::string t(w);
        if (s_.compare(i_, t.size(), t) != 0) return false;
        i_ += t.size();
        return true;
    }
    // The depth grows by one for each array or object entered, which bounds the recursion: a value
    // at depth 32 is still read, one at 33 is refused.
    std::optional<JsonValue> value(int depth) {
        if (depth > 32) return std::nullopt;
        blanks();
        if (i_ >= s_.size()) return std::nullopt;
        char c = s_[i_];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') {
            auto t = text();
            if (!t) return std::nullopt;
            return JsonValue{*t};
        }
        if (word("null")) return JsonValue{nullptr};
        if (word("true")) return JsonValue{true};
        if (word("false")) return JsonValue{false};
        return number();
    }
    // Bytes from 0x80 up are copied as they stand, so UTF-8 text passes through unchanged.
    std::optional<std::string> text() {
        if (s_[i_] != '"') return std::nullopt;
        ++i_;
        std::string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            // Taken as unsigned, or bytes from 0x80 up could be negative and fall under the
            // control character test.
            unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c < 0x20) return std::nullopt;
            if (c != '\\') {
                out += static_cast<char>(c);
                ++i_;
                continue;
            }
            if (++i_ >= s_.size()) return std::nullopt;
            char e = s_[i_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (i_ + 4 > s_.size()) return std::nullopt;
                for (std::size_t k = i_; k < i_ + 4; ++k)
                    if (!std::isxdigit(static_cast<unsigned char>(s_[k]))) return std::nullopt;
                unsigned code = std::stoul(s_.substr(i_, 4), nullptr, 16);
                i_ += 4;
                // The tests read texts of plain ASCII; others are kept as a mark.
                out += code < 0x80 ? static_cast<char>(code) : '?';
                break;
            }
            default: return std::nullopt;
            }
        }
        if (i_ >= s_.size()) return std::nullopt;
        ++i_;
        return out;
    }
    std::optional<JsonValue> number() {
        std::size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        // Tells whether at least one digit was read, which is what refuses "-", "1." and "1e".
        auto digits = [&] {
            std::size_t from = i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
            return i_ > from;
        };
        if (!digits()) return std::nullopt;
        if (i_ < s_.size() && s_[i_] == '.' && (++i_, !digits())) return std::nullopt;
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digits()) return std::nullopt;
        }
        return JsonValue{std::stod(s_.substr(start, i_ - start))};
    }
    std::optional<JsonValue> array(int depth) {
        ++i_;
        auto items = std::make_shared<JsonValue::Array>();
        blanks();
        // The empty array is settled before the loop, which demands a value after each comma and
        // so refuses "[1,]".
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return JsonValue{items};
        }
        for (;;) {
            auto v = value(depth + 1);
            if (!v) return std::nullopt;
            items->push_back(*v);
            blanks();
            if (i_ >= s_.size()) return std::nullopt;
            if (s_[i_++] == ']') return JsonValue{items};
            // The cursor has already passed the separator, hence the look one back.
            if (s_[i_ - 1] != ',') return std::nullopt;
        }
    }
    std::optional<JsonValue> object(int depth) {
        ++i_;
        auto members = std::make_shared<JsonValue::Object>();
        blanks();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return JsonValue{members};
        }
        for (;;) {
            // text() skips no blanks itself, so those after "{" or a comma have to go first.
            blanks();
            if (i_ >= s_.size()) return std::nullopt;
            auto name = text();
            if (!name) return std::nullopt;
            blanks();
            if (i_ >= s_.size() || s_[i_++] != ':') return std::nullopt;
            auto v = value(depth + 1);
            // emplace leaves an existing member alone and reports false, which is how a repeated
            // name is caught.
            if (!v || !members->emplace(*name, *v).second) return std::nullopt;
            blanks();
            if (i_ >= s_.size()) return std::nullopt;
            if (s_[i_++] == '}') return JsonValue{members};
            if (s_[i_ - 1] != ',') return std::nullopt;
        }
    }

    // A reference, not a copy: the text must outlive the Reader.
    const std::string& s_;
    std::size_t i_ = 0;
};

}  // namespace json_detail

// The value `text` holds, blanks around it allowed; nothing when it is not
// exactly one JSON value.
inline std::optional<JsonValue> read_json(const std::string& text) {
    return json_detail::Reader(text).whole();
}

}  // namespace screen
