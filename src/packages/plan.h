// What installing the missing packages would do, as the package script's
// --plan tells it: the packages with their versions, the ones the sources
// lack, the sizes; and what the installer makes of it before it asks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// A package the installation would bring.
struct PlannedPackage {
    /// 'm' or 'o': asked for by the list (mandatory, optional); 'd': a new
    /// package that comes as a dependency; 'u': an installed one upgraded as
    /// a dependency.
    char cls = 'd';
    std::string name;
    std::string version;
};

/// A package of the list that the package sources do not have.
struct AbsentPackage {
    char cls = 'm';  ///< 'm' or 'o'
    std::string name;
    /// For the running kernel's build tree, that kernel's release; else "".
    std::string kernel;
};

/// The whole plan.
struct Plan {
    std::vector<PlannedPackage> packages;
    std::vector<AbsentPackage> absent;
    long long download = 0;  ///< bytes to download
    long long disk = 0;      ///< bytes of disk space the packages take
    std::string cache;       ///< where the package manager keeps its downloads
};

/// Reads the script's lines into `plan`: true when every line is one of
/// its records, of printable ASCII words, the sizes are whole numbers and
/// the size and cache records are there; else false, and `plan` is not to
/// be used.
bool parse_plan(std::string_view text, Plan& plan);

/// Bytes as people read them, in decimal units: "0 B", "512 B", "1.2 kB",
/// "67 MB", "2.4 GB" (one decimal below 10 of the unit).
std::string size_text(long long bytes);

/// The line under the consent's list, translated: "41 packages, 67 MB to
/// download, 262 MB on disk".
std::string plan_summary(const Plan& plan);

/// The file systems the plan needs room on: the one of /usr, for `disk`,
/// and the one of the package cache, for `download` (both on one, when they
/// share it). Empty when there is room; else the translated reason, with
/// the numbers. A file system that cannot be asked is taken to have room.
/// `root` is put before both paths (empty: the machine's own).
std::string missing_space(const Plan& plan, const std::string& root = "");

/// The package's class as the log and the dry run tell it (untranslated):
/// "mandatory", "optional", "dependency", "upgrade".
const char* class_word(char cls);

/// The message that stops the run over a mandatory package the sources do
/// not have, translated: for the running kernel's build tree it names the
/// kernel, else the package.
std::string absent_message(const AbsentPackage& package);
