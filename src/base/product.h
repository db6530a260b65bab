// The product profile and the installation state.
#pragma once

// Action codes of a run.
enum : int {
    ACTION_INSTALL = 1,
    ACTION_UPGRADE = 2,
    ACTION_REMOVE = 3,
    ACTION_REMOVE2 = 4,
    ACTION_DOWNLOAD = 5,
};

extern int action;
extern const char* log_path;
extern const char* product_codename;

inline constexpr const char PRODUCT_NAME[] = "Brivane Tools";
inline constexpr const char PRODUCT_NAME_FULL[] = "Brivane Tools for Linux";
inline constexpr const char INSTALLED_SCRIPT[] = "/usr/lib/brivane-tools/install";
inline constexpr const char DEFAULT_LOG_PATH[] = "/var/log/brivane-tools-install.log";
inline constexpr const char DEFAULT_CODENAME[] = "voduza";
inline constexpr const char PRODUCT_VERSION_STRING[] = PRODUCT_VERSION;

void set_product_info();
const char* get_action_name(unsigned int code);
int get_installed();
// The canonical absolute form of path, or a copy of it when it cannot be
// resolved; the caller owns the result (free). Null only when out of memory.
char* getProgPath(const char* path);
