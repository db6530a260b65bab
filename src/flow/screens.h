// The installer's own screens: the header line and the welcome question.
#pragma once

void show_header();
int show_welcome_screen();
