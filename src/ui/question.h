// Question screens: on or cancel, retry or cancel, next, skip or cancel.
#pragma once

#include <newt.h>

newtComponent choiseWindow(const char* title, const char* text, newtGrid buttons);
int scrChoise(const char* title, const char* text, int confirm_cancel, int plain_echo);
int scrChoiseRetry(const char* title, const char* text, int confirm_cancel);
int scrChoiseNextSkipCancel(const char* title, const char* text, int unused);
