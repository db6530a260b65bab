// Installer steps of the toolkit that combine a look at the installation
// files with a screen: what to migrate from a server that runs the Xen
// virtualization layer, the licence agreement, and the archives' presence.
#pragma once

/// Writes 0 into *choice for "Migrate the entire server" and 1 for "Migrate
/// Xen virtual machines only" (0 in plain mode). A cancel the user confirms
/// ends the run with status 0, *choice untouched (as does any other answer,
/// logged as an internal error); beyond that the run ends as in
/// scrSelectAction.
void ask_xen_installation(int* choice);

/// Shows the regular file "LICENSE" of the working directory with " Accept "
/// and " Decline " (focused): 1 when the user accepts (and in plain mode), 0
/// when the user declines. Without that file the run ends with status 1 and
/// a message naming "LICENSE"; a file that cannot be read, and the rest,
/// end it as in scrAgreement.
int license_agreement_show();

/// Checks the archives (a list ended by a null entry) are regular files.
/// 1 when all are (an empty list included); with some missing, a "Warning"
/// lists each as "file 'PATH': REASON" and the result is 1 to go on, 0 when
/// the user cancels (confirmed as scrChoise's; 1 in plain mode); with all
/// missing the run ends with status 1 and that list in its message.
int check_archive_packages(const char* const* archives);
