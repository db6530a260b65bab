// Everything that differs between the screens and an unattended run, in one
// place: how a run starts, how it chooses its action, how it asks and tells,
// how it finishes, and which exit status each way of ending is. The flow
// walks the same steps with either front; it chooses the front once, where
// the options are read. No member ends the run: each one answers, and the
// flow decides.
#pragma once

#include <string>
#include <string_view>

#include "exec/command.h"
#include "packages/list.h"

/// How a step of the run ended, as the flow reads it.
enum class Outcome {
    Go,            ///< the run goes on (after the last step: it is done)
    Cancelled,     ///< the user cancelled or declined
    NothingToDo,   ///< the tools are as they were asked to be already
    Busy,          ///< another installer or package manager kept its lock
    Failed,        ///< the step failed; its message says why
    RebootNeeded,  ///< done, and the guest still needs a reboot
};

/// A step's end: its outcome and, for one that ends the run with a message,
/// that message (empty: none).
struct StepEnd {
    Outcome outcome = Outcome::Go;
    std::string message;
    /// True when the run goes on to its next step.
    bool goes_on() const { return outcome == Outcome::Go; }
};

/// The answer to a package manager's lock that another one holds.
enum class LockAnswer {
    Retry,      ///< try again
    Fail,       ///< no further attempt: the step fails as with any other error
    Cancel,     ///< the user cancelled
    WaitSpent,  ///< the whole wait is spent: the run ends as busy
};

/// The dialogs whose text is cut to the room the screen has.
enum class TextKind { Question, Error };

/// Where a dialog's text goes: `width` columns, at most `rows` rows (0: no
/// limit).
struct TextArea {
    int width;
    int rows;
};

/// One mode's way of running; every member is set.
struct Front {
    /// The mode's own records after the log's start line (none on the
    /// screens).
    void (*record_start)();
    /// Before the installer's lock is taken: what the mode needs of the
    /// terminal. "" when it has it; else the message the run ends with
    /// (status 1), what was found logged already.
    std::string (*check_terminal)();
    /// After the lock is taken: the screen and its error dialog brought up.
    /// "" when it is up (or the mode has none); else the message the run
    /// ends with (status 1).
    std::string (*start)();
    /// Draws the header line on the top row (nothing without a screen).
    void (*header)(const char* text);
    /// A question with a going-on answer and a confirmed cancel: true to go
    /// on, false after the cancel.
    bool (*ask)(const char* title, const char* text);
    /// The action on the tools, installed (`installed` non-zero) or not:
    /// sets `action` and returns Go; NothingToDo when the tools are as asked
    /// already, Cancelled when the user left the choice.
    Outcome (*choose_action)(int installed);
    /// Called after install attempt `attempt` (counted from 1) found the
    /// package manager's lock held: what to do about it.
    LockAnswer (*retry_when_locked)(int attempt, const char* title, const char* text);
    /// The message of a run that ends because the wait for the lock was
    /// spent (LockAnswer::WaitSpent).
    std::string (*wait_spent_message)();
    /// A notice with one button.
    void (*notice)(const char* text, const char* button, const char* title);
    /// Work begins that the user waits for (a status window on the
    /// screens), and it ends (`done` says how, where a line tells it).
    void (*work_begins)(const char* text);
    void (*work_ends)(const char* done);
    /// A step of the run begins, or a note about it (a line where no screen
    /// tells it).
    void (*step)(const char* text);
    /// The end of a completed run: 1 when the guest is to be rebooted
    /// (only ever with `reboot_offered`), else 0.
    int (*finish)(int action, const char* title, const char* text, int reboot_offered,
                  int reboot_focus);
    /// Called before each install attempt: the seconds its package manager
    /// may wait for another one's lock (what is left of the run's whole
    /// wait, 0 once it is spent), or -1 for the package script's own wait.
    int (*lock_wait_left)();
    /// The room a dialog's text of `kind` has on this screen.
    TextArea (*text_area)(TextKind kind);
    /// `text` with what the screen cannot show replaced (a text from
    /// outside: command output, package names).
    std::string (*displayable)(std::string_view text);
    /// The rows a dialog's text takes in so many columns on this screen.
    TextRows text_rows;
    /// The activity shown while a package manager installs (null: none).
    ActivityRoutine activity;
    /// The guest needs a reboot, and it was not done: `chosen` when it was
    /// asked for and its command ended as `result` says. Tells whoever
    /// started the run, where the mode does.
    void (*reboot_not_done)(bool chosen, const CommandResult& result);
    /// The exit status of a run that ends with `outcome`.
    int (*status)(Outcome outcome);
};
