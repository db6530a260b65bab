// The tools' script's output in the log: records end at the output's line
// ends, every record ends its line, and no byte is lost, a NUL included.
#include <algorithm>
#include <fstream>
#include <string>

#include "harness/sandbox.h"

namespace screen {
namespace {

class LogRecords : public SandboxTest {};

TEST_F(LogRecords, HoldTheOutputByteForByteInWholeLines) {
    // Lines that run past a record's 4095 bytes, a NUL in the middle of one,
    // a line longer than a record, and a last line without its line end.
    std::string output;
    for (int i = 1; i <= 150; ++i)
        output += "line " + std::to_string(i) + " of the tools installation output\n";
    output += std::string("before-nul") + '\0' + "after-nul\n";
    output += std::string(5000, 'w') + "\n";
    output += "the end, without a line end";
    std::string file = sb.dir() + "/output";
    {
        std::ofstream out(file, std::ios::binary);
        out << output;
    }
    sb.fixture_script(Sandbox::kInstall, "cat " + shell_quote(file) + "\n");
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));

    std::vector<std::string> records = sb.log_records();
    auto status = std::find(records.begin(), records.end(), "execCmd: ./install --install [0]\n");
    ASSERT_NE(status, records.end()) << sb.log();
    // The script's records are those right before its status record.
    auto first = status;
    while (first != records.begin() && (first - 1)->rfind("execCmd: ", 0) != 0) --first;
    std::string logged;
    for (auto it = first; it != status; ++it) {
        EXPECT_TRUE(it->ends_with('\n')) << "a record that does not end its line: " << *it;
        EXPECT_LE(it->size(), 4095u + 1) << *it;
        logged += *it;
    }
    std::string expected = output;
    expected.replace(expected.find('\0'), 1, "^@");
    // The long line, cut at a record's size, and the last line are ended in
    // the log; every other record ends where the output's line does.
    std::size_t long_line = expected.find(std::string(5000, 'w'));
    expected.insert(long_line + 4095, "\n");
    expected += "\n";
    EXPECT_EQ(logged, expected);
    EXPECT_GE(first - records.begin(), 0);
    EXPECT_GT(status - first, 3);
}

}  // namespace
}  // namespace screen
