// The status window and the activity spinner drawn while a command runs.
#pragma once

/// Opens a centred window of `width` x `height` titled `title` (none when
/// null) that shows the formatted text, and leaves it up until
/// winStatusStop. In plain mode the text goes to standard output; on a
/// dead terminal, and when there is no memory to format the text, nothing
/// is drawn. Never ends the run, as it also draws on the activity thread:
/// after a lost terminal the main thread ends the run at its next screen.
[[gnu::format(printf, 4, 5)]] void winStatus(int width, int height, const char* title,
                                             const char* format, ...);
/// Takes the status window down; in plain mode prints "Done" and a line feed.
void winStatusStop();
/// Activity thread routine: its argument is an ActivityBlock. Draws the
/// block's message with a turning spinner ("|", "/", "-", "\") in a 50 x 5
/// window, a frame every 0.2 s and the first for its whole time, until the
/// block is stopped or the terminal is lost; returns null. Signals sent to
/// the process stay blocked on this thread; nothing in plain mode.
void* progress_func(void* block);
