// How the flow asks its questions and shows its messages. The screens and
// an unattended run walk the same steps; they differ only here: the screens
// ask in dialogs and draw windows, an unattended run takes its answers from
// the command line and writes short lines.
#pragma once

/// One way of answering and telling; every member is set.
struct Conduct {
    /// Draws the header line on the top row (nothing without a screen).
    void (*header)(const char* text);
    /// A question with a going-on answer and a confirmed cancel: 1 to go
    /// on, 0 after the cancel.
    int (*ask)(const char* title, const char* text);
    /// Called after install attempt `attempt` (counted from 1) found the
    /// package manager's lock held: true to try again. False when no
    /// further attempt is made, and the step fails; a run that stops here
    /// ends inside it.
    bool (*retry_when_locked)(int attempt, const char* title, const char* text);
    /// A notice with one button.
    void (*notice)(const char* text, const char* button, const char* title);
    /// Work begins that the user waits for (a status window on the
    /// screens), and it ends (`done` says how, where a line tells it).
    void (*work_begins)(const char* text);
    void (*work_ends)(const char* done);
    /// A step of the run begins (a line where no screen tells it).
    void (*step)(const char* text);
    /// The end of a completed run: 1 when the guest is to be rebooted
    /// (only ever with `reboot_offered`), else 0.
    int (*finish)(int action, const char* title, const char* text, int reboot_offered,
                  int reboot_focus);
    /// Called before each install attempt: the seconds its package manager
    /// may wait for another one's lock (what is left of the run's whole
    /// wait, 0 once it is spent), or -1 for the package script's own wait.
    int (*lock_wait_left)();
};

/// The screens' conduct: dialogs, the status window, the finish screen.
const Conduct& screen_conduct();

/// The conduct of this run: the screens' until set_conduct chose another.
const Conduct& conduct();
/// Makes `chosen` (kept, not copied) this run's conduct; null: the screens'.
void set_conduct(const Conduct* chosen);
