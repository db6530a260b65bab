// The status window and the activity spinner drawn while a command runs.
#pragma once

[[gnu::format(printf, 4, 5)]] void winStatus(int width, int height, const char* title,
                                             const char* format, ...);
void winStatusStop();
// Activity thread routine: its argument is an ActivityBlock.
void* progress_func(void* block);
