// The package list text as the package script may print it, whatever it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <clocale>
#include <cstdio>

#include "packages/list.h"
#include "ui/screen.h"
#include "ui/text.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::setlocale(LC_ALL, "C.UTF-8")) fail("the C.UTF-8 locale is there");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // A C text: the list as the runner hands it over ends at its first NUL.
    std::string list(reinterpret_cast<const char*>(data), size);
    list.resize(std::strlen(list.c_str()));

    int empty = check_list_empty(list.c_str());
    int mandatory = check_list_for_mandatory_packages(list.c_str());
    if (mandatory != (list.starts_with('m') ? 1 : 0)) fail("mandatory is the first letter");
    if (mandatory && empty) fail("a mandatory list is not empty");

    // The display form keeps the text's length and changes class letters
    // only, each into '-'.
    std::string display = list;
    if (prepare_output_message(display.data()) != 0) fail("a text is prepared");
    if (display.size() != list.size()) fail("the display keeps the length");
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (display[i] == list[i]) continue;
        if (display[i] != '-' || (list[i] != 'm' && list[i] != 'o'))
            fail("only class letters change, into '-'");
    }

    // A message around it, built as the dialogs build it from a list made
    // decodable: at most 4095 bytes, the text after the list
    // whole, the list cut at a whole line.
    static const char kHead[] = "Head:\n";
    static const char kTail[] = "Tail?";
    display = displayable(display);
    for (int rows : {0, 12}) {
        std::string message =
            fill_with_list("Head:\n%sTail?", display.c_str(), "... and %d more\n", 58, rows,
                           reflowed_rows);
        if (message.size() > 4095) fail("a message holds at most 4095 bytes");
        if (!message.starts_with(kHead) || !message.ends_with(kTail))
            fail("the text around the list stays whole");
        std::string_view shown(message);
        shown.remove_prefix(sizeof kHead - 1);
        shown.remove_suffix(sizeof kTail - 1);
        if (shown == display) continue;
        std::size_t more = shown.rfind("... and ");
        if (more == std::string_view::npos) fail("a cut list says how many it left out");
        std::string_view lines = shown.substr(0, more);
        if (!std::string_view(display).starts_with(lines) &&
            !(lines.ends_with('\n') &&
              std::string_view(display).starts_with(lines.substr(0, lines.size() - 1))))
            fail("the shown lines are the list's first ones");
    }
    return 0;
}
