#include "base/product.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "files/filetype.h"

int action = ACTION_INSTALL;
const char* log_path = nullptr;
const char* product_codename = nullptr;

void set_product_info() {
    if (!log_path) log_path = DEFAULT_LOG_PATH;
    if (!product_codename) product_codename = DEFAULT_CODENAME;
}

const char* get_action_name(unsigned int code) {
    switch (code) {
    case ACTION_INSTALL: return "installing";
    case ACTION_UPGRADE: return "upgrading";
    case ACTION_REMOVE:
    case ACTION_REMOVE2: return "removing";
    case ACTION_DOWNLOAD: return "downloading";
    default: return "unknown";
    }
}

int get_installed() {
    return check_file(INSTALLED_SCRIPT) == 0 ? 1 : 0;
}

char* getProgPath(const char* path) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved)) return strdup(resolved);
    return strdup(path);
}
