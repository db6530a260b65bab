// The mount-table lookups against a table written from what it says, never
// read back: the input chooses lines (device, mount point and type, each any
// bytes, and how far each line goes), the table is written from them the
// way the kernel writes it (a blank, a newline and a backslash always as a
// backslash and three octal digits, any other byte as itself or escaped as
// the input says, and backslashes that start no escape), and what every
// lookup must give follows from the chosen lines alone: the device of the
// first line that has the whole mount point as its second field, the type
// of the first such line that goes on after its type field, and nothing
// for a mount point no such line has. Nothing here splits or decodes the
// table, so a fault in the program's reading of it is not repeated here.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include "base/seams.h"
#include "host/media.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

std::string table_file;

// How far a line goes, as fields that end at a blank: the device alone, the
// device and the mount point unended, both ended (the end of the line or a
// type unended after them), or the type ended as well.
enum class Reach { kDeviceOnly, kMountUnended, kMountEnded, kTypeUnended, kTypeEnded };

// One line of the table, as what it says (decoded) and as written.
struct Line {
    Reach reach = Reach::kDeviceOnly;
    std::string device, mount_point, type;
    std::string written;
};

// `decoded` written as a field of the table: the bytes the kernel always
// escapes as an octal escape, the others as themselves or escaped as the
// input chooses, and now and then a backslash that starts no escape (which
// stands for itself), where the text that follows it cannot make it one.
std::string written_field(FuzzedDataProvider& in, const std::string& decoded, std::string& out_decoded) {
    std::string out;
    out_decoded.clear();
    auto escape = [&](unsigned char c) {
        char octal[5];
        std::snprintf(octal, sizeof octal, "\\%03o", c);
        out += octal;
    };
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(decoded[i]);
        if (c == ' ' || c == '\n' || c == '\\' || c == '\0' || in.ConsumeBool())
            escape(c);
        else
            out += static_cast<char>(c);
        out_decoded += static_cast<char>(c);
        if (in.remaining_bytes() && in.ConsumeIntegralInRange<int>(0, 15) == 0) {
            // A backslash read as itself: its next byte is no octal digit of
            // an escape's first place, or the second or third breaks it.
            static const char* const kNoEscape[] = {"\\4", "\\9", "\\x", "\\08", "\\1a", "\\378",
                                                    "\\\t"};
            const char* lone = kNoEscape[in.ConsumeIntegralInRange<std::size_t>(
                0, sizeof kNoEscape / sizeof kNoEscape[0] - 1)];
            out += lone;
            out_decoded += lone;
        }
    }
    // A cut escape ends the field: too few digits after it to be one.
    if (in.remaining_bytes() && in.ConsumeIntegralInRange<int>(0, 7) == 0) {
        const char* cut = in.ConsumeBool() ? "\\" : (in.ConsumeBool() ? "\\0" : "\\01");
        out += cut;
        out_decoded += cut;
    }
    return out;
}

// A field's bytes: any, short mostly, now and then long enough that a line
// outgrows any fixed buffer.
std::string any_bytes(FuzzedDataProvider& in) {
    std::string text = in.ConsumeRandomLengthString(24);
    if (!text.empty() && in.ConsumeIntegralInRange<int>(0, 31) == 0) {
        const std::size_t times = in.ConsumeIntegralInRange<std::size_t>(2, 400);
        std::string longer;
        for (std::size_t i = 0; i < times; ++i) longer += text;
        text = longer;
    }
    return text;
}

// The lines the input chooses; a mount point is often one an earlier line
// has, or one that differs from it by a byte at its end.
std::vector<Line> chosen_lines(FuzzedDataProvider& in) {
    std::vector<Line> lines;
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 12);
    for (std::size_t n = 0; n < count && in.remaining_bytes(); ++n) {
        Line line;
        line.reach = static_cast<Reach>(in.ConsumeIntegralInRange<int>(0, 4));
        std::string mount_point;
        const int kind = lines.empty() ? 0 : in.ConsumeIntegralInRange<int>(0, 3);
        if (kind == 0) {
            mount_point = any_bytes(in);
        } else {
            const Line& earlier = lines[in.ConsumeIntegralInRange<std::size_t>(0, lines.size() - 1)];
            mount_point = earlier.mount_point;
            if (kind == 2) mount_point += static_cast<char>(in.ConsumeIntegral<unsigned char>());
            if (kind == 3 && !mount_point.empty()) mount_point.pop_back();
        }
        std::string written = written_field(in, any_bytes(in), line.device);
        if (line.reach != Reach::kDeviceOnly) {
            written += ' ';
            written += written_field(in, mount_point, line.mount_point);
        }
        if (line.reach >= Reach::kMountEnded) written += ' ';
        if (line.reach >= Reach::kTypeUnended) written += written_field(in, any_bytes(in), line.type);
        if (line.reach == Reach::kTypeEnded) {
            written += ' ';
            // What follows the type is never read: any bytes but a newline.
            for (char c : in.ConsumeRandomLengthString(16)) written += c == '\n' ? ' ' : c;
        }
        line.written = written;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char shm[] = "/dev/shm/brivane-fuzz-mounts.XXXXXX";
    char tmp[] = "/tmp/brivane-fuzz-mounts.XXXXXX";
    char* dir = mkdtemp(shm);
    if (!dir) dir = mkdtemp(tmp);
    if (!dir) fail("a scratch directory");
    table_file = std::string(dir) + "/mounts";
    // For the whole run: every input is written to this one table.
    seams().mount_table_path = table_file.c_str();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::vector<Line> lines = chosen_lines(in);
    std::string table;
    for (const Line& line : lines) table += line.written + '\n';
    if (!table.empty() && in.ConsumeBool()) table.pop_back();  // the last line unended
    FILE* out = std::fopen(table_file.c_str(), "w");
    if (!out) fail("the table file");
    std::fwrite(table.data(), 1, table.size(), out);
    std::fclose(out);

    // Every mount point a line has, and each with a byte more or less, asked
    // for as a caller names it (a C text, so none with a NUL in it).
    std::vector<std::string> asked;
    for (const Line& line : lines) {
        asked.push_back(line.mount_point);
        asked.push_back(line.mount_point + "x");
        if (!line.mount_point.empty()) asked.push_back(line.mount_point.substr(1));
    }
    for (const std::string& mount_point : asked) {
        if (mount_point.find('\0') != std::string::npos) continue;
        std::optional<std::string> device, type;
        for (const Line& line : lines) {
            if (line.reach < Reach::kMountEnded || line.mount_point != mount_point) continue;
            if (!device) device = line.device;
            if (!type && line.reach == Reach::kTypeEnded) type = line.type;
        }
        char* got_device = get_cd_dev(mount_point.c_str());
        char* got_type = get_fs_type(mount_point.c_str());
        // Read as C texts: a decoded NUL ends what a caller sees.
        if (device.has_value() != (got_device != nullptr))
            fail("a device exactly where a line has the whole mount point");
        if (device && std::strcmp(got_device, device->c_str()) != 0)
            fail("the device is the first such line's");
        if (type.has_value() != (got_type != nullptr))
            fail("a type exactly where such a line goes on after its type");
        if (type && std::strcmp(got_type, type->c_str()) != 0) fail("the type is the first such line's");
        std::free(got_device);
        std::free(got_type);
    }
    return 0;
}
