#include "ui/credentials.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "ui/buttons.h"
#include "ui/dialog.h"
#include "ui/screen.h"

namespace {

// The terminal columns a label takes (its bytes when it does not decode).
int columns(const char* text) {
    std::mbstate_t state{};
    int width = 0;
    for (const char* at = text; *at;) {
        wchar_t wide = 0;
        std::size_t length = std::mbrtowc(&wide, at, std::strlen(at), &state);
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2))
            return static_cast<int>(std::strlen(text));
        int cells = ::wcwidth(wide);
        width += cells > 0 ? cells : 0;
        at += length;
    }
    return width;
}

// The entry's text into a field of the record, cut so that it fits with its
// terminator; no copy is made on the way.
template <std::size_t N>
void store(char (&field)[N], const char* value) {
    std::size_t length = strnlen(value, N - 1);
    std::memcpy(field, value, length);
    field[length] = '\0';
}

// Wipes what the entry holds when it goes, before the form that owns the
// entry frees its buffer (newt frees it unwiped). newt zeroes what an edit
// removes, so what the text's length covers is all the buffer holds.
class EntryWipe {
public:
    explicit EntryWipe(newtComponent entry) : entry_(entry) {}
    ~EntryWipe() {
        if (char* value = newtEntryGetValue(entry_)) explicit_bzero(value, std::strlen(value));
    }
    EntryWipe(const EntryWipe&) = delete;
    EntryWipe& operator=(const EntryWipe&) = delete;

private:
    newtComponent entry_;
};

// An entry whose buffer already has room for a whole field: newt grows a
// buffer by reallocating it, which would leave copies of what was typed in
// freed memory, out of reach of the wipe.
newtComponent roomy_entry(int flags) {
    const std::string room(sizeof ProxyCredentials::password - 1, ' ');
    newtComponent entry = newtEntry(1, 1, room.c_str(), 20, nullptr, flags);
    // Keeps the buffer and clears it: the entry starts empty.
    newtEntrySet(entry, "", 0);
    return entry;
}

// A label and its entry on one row, the entry starting `column` columns from
// the row's left edge.
newtGrid entry_row(newtComponent label, const char* text, newtComponent entry, int column) {
    newtGrid row = newtCreateGrid(2, 1);
    newtGridSetField(row, 0, 0, NEWT_GRID_COMPONENT, label, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(row, 1, 0, NEWT_GRID_COMPONENT, entry, column - columns(text), 0, 0, 0,
                     NEWT_ANCHOR_RIGHT, 0);
    return row;
}

}  // namespace

int getProxyUserPassInput(const char* title, ProxyCredentials* credentials) {
    const char* userText = tr("User Name:");
    const char* passwordText = tr("Password:");
    newtComponent intro = newtLabel(1, 1, tr("Your proxy server requires authentication."));
    newtComponent userLabel = newtLabel(1, 1, userText);
    newtComponent user = newtEntry(1, 1, "", 20, nullptr,
                                   NEWT_FLAG_RETURNEXIT | NEWT_FLAG_SCROLL);
    newtComponent passwordLabel = newtLabel(1, 1, passwordText);
    newtComponent password =
        roomy_entry(NEWT_FLAG_RETURNEXIT | NEWT_FLAG_SCROLL | NEWT_FLAG_PASSWORD);

    newtComponent ok = nullptr, cancel = nullptr;
    newtGrid buttons = installButtonsWithTxt(50, &ok, &cancel, tr("OK"), tr("Cancel"));

    // Both entries start two columns after the longer label (12 columns in
    // with the untranslated labels), whatever the translation.
    int longer = std::max(columns(userText), columns(passwordText));
    newtGrid grid = newtCreateGrid(1, 4);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, intro, 0, 0, 0, 0, 0, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, entry_row(userLabel, userText, user, longer + 2),
                     0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID,
                     entry_row(passwordLabel, passwordText, password, longer + 2), 0, 0, 0, 0,
                     NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0,
                     NEWT_GRID_FLAG_GROWX);

    Form form;
    EntryWipe wipe(password);
    Window window(grid, form, title);

    // No focus set: newt starts on the user-name entry. Escape is "Cancel";
    // F12 and Enter in an entry confirm, as "OK" does.
    FormEnd end = run_form(form, cancel);
    if (end.component == cancel) return -1;
    store(credentials->user, newtEntryGetValue(user));
    store(credentials->password, newtEntryGetValue(password));
    return 0;
}

int WrongProxyCredentialsMessage() {
    int answer = baseDialog(tr("Warning"),
                            tr("You entered an invalid name or password.\nDo you want to proceed "
                               "without downloading a more recent version?\n\nTo download a more "
                               "recent version, click No and check the name and password you "
                               "entered."),
                            nullptr, nullptr, tr(" Yes "), tr(" No "), 1);
    return answer == 0 ? 1 : 0;
}

int passwdfilter(newtComponent, void* data, int ch, int cursor) {
    // A byte of a character beyond ASCII would be shown as typed (newt
    // reads the rest of its sequence past the filter): refused like any
    // other key the buffer cannot keep.
    if (ch >= 128 && ch <= 255) return 0;
    if (ch < 32 || ch > 126) return ch;
    // Refused where the buffer has no room, so a key is never shown as typed.
    if (cursor < 0 || cursor > 30) return 0;
    static_cast<char*>(data)[cursor] = static_cast<char>(ch);
    return '*';
}

std::string read_stdin(const char* prompt) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    // The line may be a secret typed at the prompt: no copy of it stays
    // behind here, only the text handed back.
    struct Line {
        char bytes[4096];
        ~Line() { explicit_bzero(bytes, sizeof bytes); }
    } buffer;
    char* line = buffer.bytes;
    // At most 4094 bytes and the newline's place.
    if (!std::fgets(line, 4095, stdin)) return std::string();
    std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') {
        --length;
    } else if (length == 4094) {
        // A line of exactly 4094 bytes: its newline goes with it rather than
        // make the next read an empty line.
        int next = std::getc(stdin);
        if (next != '\n' && next != EOF) std::ungetc(next, stdin);
    }
    return std::string(line, length);
}
