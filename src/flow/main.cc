// The Brivane Tools installer.
#include <exception>

#include "base/exit.h"
#include "base/log.h"
#include "flow/installer.h"

int main(int argc, char** argv) {
    try {
        return run_installer(argc, argv);
    } catch (const std::exception& error) {
        write_log("Error: unexpected failure: %s\n", error.what());
    } catch (...) {
        write_log("Error: unexpected failure\n");
    }
    insExit(1);
}
