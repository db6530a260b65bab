// What the screen tests look for on the installer's screens and in its
// calls, in one place: the button rows as wait_dialog and find_button take
// them, the texts of the questions many tests meet, and the package-manager
// script's calls as its stand-in records them. A text one test alone looks
// for stays in that test.
#pragma once

#include <string>
#include <vector>

namespace screen {

/// A row of button labels, as wait_dialog takes it.
using Labels = std::vector<std::string>;

/// The installer's questions.
inline const Labels kNextCancel{"Next >", "Cancel"};
/// The cancel confirmation and the other yes-or-no questions.
inline const Labels kYesNo{" Yes ", " No "};
/// The retry question while another package manager holds the lock.
inline const Labels kRetryCancel{"Retry", "Cancel"};
/// The finish screen.
inline const Labels kFinishButtons{" Exit ", "Reboot"};
/// The licence agreement.
inline const Labels kLicense{" Accept ", " Decline "};

/// The welcome question's first line.
inline constexpr const char* kWelcomeText = "Welcome to Brivane Tools Installer!";
/// The cancel confirmation.
inline constexpr const char* kConfirmText = "Are you sure you want to cancel?";
/// The action choice of installed tools.
inline constexpr const char* kActionText = "Please select action to perform:";
/// The warnings before an upgrade and before a removal.
inline constexpr const char* kProceedUpgrade = "Do you want to proceed to upgrading?";
inline constexpr const char* kProceedRemove = "Do you want to proceed to removing?";
/// The consent question's last line.
inline constexpr const char* kConsentEnd = "Do you want to install them now?";
/// The notice of optional packages left out, before its list.
inline constexpr const char* kNotice =
    "Brivane Tools was successfully installed, but we recommend you to install the following "
    "packages as well:";
/// The status window while packages are downloaded.
inline constexpr const char* kDownloading = "Please wait while downloading is in progress";

/// The package-manager script's calls, as its stand-in records them.
inline constexpr const char* kCheck = "--check voduza";
inline constexpr const char* kPlanCall = "--plan voduza --logfile /var/log/brivane-tools-install.log";
inline constexpr const char* kInstallCall =
    "--install voduza --logfile /var/log/brivane-tools-install.log";

}  // namespace screen
