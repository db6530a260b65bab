// The product profile and the installation state.
#pragma once

#include <string>

/// Action codes of a run.
enum : int {
    ACTION_INSTALL = 1,
    ACTION_UPGRADE = 2,
    ACTION_REMOVE = 3,
    ACTION_REMOVE2 = 4,
    ACTION_DOWNLOAD = 5,
};

/// The action code of the run: ACTION_INSTALL until the action choice of
/// installed tools sets another.
extern int action;
/// The installation log's path; null logs nothing.
extern const char* log_path;
/// The code name handed to the package-manager script.
extern const char* product_codename;

/// The product's names, the installed tools' script, the default log path
/// and code name, and the version the build was made for.
inline constexpr const char PRODUCT_NAME[] = "Brivane Tools";
inline constexpr const char PRODUCT_NAME_FULL[] = "Brivane Tools for Linux";
inline constexpr const char INSTALLED_SCRIPT[] = "/usr/lib/brivane-tools/install";
/// The installed tools' version, in the first line.
inline constexpr const char INSTALLED_VERSION_FILE[] = "/usr/lib/brivane-tools/VERSION";
/// What the installed tools' script installed, by which it removes them.
inline constexpr const char INSTALLED_MANIFEST[] = "/usr/lib/brivane-tools/manifest";
inline constexpr const char DEFAULT_LOG_PATH[] = "/var/log/brivane-tools-install.log";
inline constexpr const char DEFAULT_CODENAME[] = "voduza";
inline constexpr const char PRODUCT_VERSION_STRING[] = PRODUCT_VERSION;

/// Sets log_path to DEFAULT_LOG_PATH and product_codename to
/// DEFAULT_CODENAME where they are still null; a value already set stays.
void set_product_info();
/// The untranslated word of an action code: "installing", "upgrading",
/// "removing" (3 and 4), "downloading", and "unknown" for any other code.
const char* get_action_name(unsigned int code);
/// 1 when INSTALLED_SCRIPT names a regular file (links followed), else 0.
int get_installed();
/// The first line of the installed tools' VERSION file when it is a
/// plain version (digits, letters and ".+~:_-", at most 64 of them); empty
/// when the file is missing, unreadable, not a regular file or holds
/// anything else.
std::string installed_version();
/// True when the installed tools' script or its manifest is there but empty
/// or unreadable: what a power cut can leave of files whose data had not
/// reached the disk. Such a script cannot remove the tools, nor can any
/// script without the package to rebuild the manifest from.
bool installed_tree_damaged();
/// The canonical absolute form of path, or a copy of it when it cannot be
/// resolved; the caller owns the result (free). Null only when out of memory.
char* getProgPath(const char* path);
