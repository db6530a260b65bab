// The screen session: the newt screen brought up and torn down once per run,
// with the console level and the terminal's modes kept around it, and the
// watch on that terminal.
#pragma once

// tr_format: the translated texts that are formats.
#include "base/catalogue.h"

/// 0 until the newt screen is up, then 1 for the rest of the run (plain mode
/// while 0: screens print to the standard streams instead).
extern int innewt;

/// Translated text of the catalogue's current domain.
const char* tr(const char* msgid);

/// Brings the screen up: termination signals watched, the console level
/// lowered, the terminal's modes saved, newtInit and newtCls, innewt set.
/// False when the terminal cannot carry a screen: then nothing is drawn,
/// the console level is back and innewt stays 0.
bool start_screen();

/// Tears the screen down (once) and puts the console level back (once), on
/// whatever path the process takes.
void leave_screen();

/// False once the screen's terminal is gone: hung up, at its end, or
/// failing. From then on nothing may be drawn, since newt's own input loops
/// never end on such a terminal. Safe on any thread.
bool terminal_alive();

/// Takes SIGWINCH for the screen: each change of the terminal's size is
/// counted and wakes every form (through resize_pipe_fd). newt's form loop
/// puts the signal's default back when a form ends, so this is called
/// around every form run. Main thread.
void watch_resizes();
/// Readable after a change of the terminal's size; -1 when there is none.
int resize_pipe_fd();
/// How many changes of size have arrived so far; empties the pipe.
unsigned long resizes_seen();
