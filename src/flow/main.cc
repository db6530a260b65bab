// The Brivane Tools installer.
#include <exception>

#include "base/exit.h"
#include "base/instance.h"
#include "base/log.h"
#include "flow/installer.h"

int main(int argc, char** argv) {
    // Before anything opens a descriptor: one that took a closed standard
    // stream's number would be read as the keyboard or written as the screen.
    open_missing_standard_descriptors();

    try {
        int status = run_installer(argc, argv);
        sync_log();
        return status;
    } catch (const std::exception& error) {
        write_log("Error: unexpected failure: %s\n", error.what());
    } catch (...) {
        write_log("Error: unexpected failure\n");
    }
    insExit(1);
}
