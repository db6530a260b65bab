// The installer's flow from start-up to teardown.
#pragma once

int run_installer(int argc, char** argv);
