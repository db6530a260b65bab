// A command's output, whatever it is, through the runner's record cutting
// into the log: no byte lost or doubled, records end at line ends where the
// output has them, every record ends its line, a NUL is shown as "^@".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "base/log.h"
#include "base/product.h"
#include "exec/command_internal.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

std::string log_file;

std::string shown(std::string_view record) {
    std::string out;
    for (char c : record) {
        if (c == '\0')
            out += "^@";
        else
            out += c;
    }
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Memory-backed when there is such a place: one file write per record.
    char shm[] = "/dev/shm/brivane-fuzz-log.XXXXXX";
    char tmp[] = "/tmp/brivane-fuzz-log.XXXXXX";
    char* dir = mkdtemp(shm);
    if (!dir) dir = mkdtemp(tmp);
    if (!dir) fail("a scratch directory");
    log_file = std::string(dir) + "/install.log";
    log_path = log_file.c_str();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    ::unlink(log_file.c_str());
    // As the runner cuts what has come: full records while there are, the
    // rest at the output's end.
    std::vector<std::string> records;
    std::size_t at = 0;
    for (std::size_t n; (n = full_record(bytes + at, size - at)) > 0; at += n) {
        if (n > kChunkSize) fail("a record holds at most a chunk");
        std::string_view record(bytes + at, n);
        if (n < kChunkSize && record.back() != '\n') fail("a short record ends at a line end");
        if (n == kChunkSize && record.back() != '\n' &&
            std::memchr(bytes + at, '\n', n) != nullptr)
            fail("a record is cut at its last line end");
        write_log_text(bytes + at, n);
        records.push_back(shown(record));
    }
    if (size - at >= kChunkSize) fail("no whole record is left behind");
    if (at < size) {
        write_log_text(bytes + at, size - at);
        records.push_back(shown(std::string_view(bytes + at, size - at)));
    }
    // The file: each record's timestamp, then exactly the record's bytes,
    // NUL shown and its line ended; nothing else.
    std::ifstream in(log_file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string logged = all.str();
    const std::size_t kStamp = 26;  // "YYYY-MM-DDTHH:MM:SS+ZZZZ: "
    std::size_t pos = 0;
    for (const std::string& record : records) {
        if (logged.size() - pos < kStamp || logged[pos + 4] != '-' || logged[pos + 10] != 'T' ||
            logged.compare(pos + 24, 2, ": ") != 0)
            fail("every record starts with its timestamp");
        pos += kStamp;
        if (logged.compare(pos, record.size(), record) != 0)
            fail("the log holds the output, byte for byte");
        pos += record.size();
    }
    if (pos != logged.size()) fail("nothing else is logged");
    return 0;
}
