#pragma once

#include <string>
#include <vector>

#include "workflow/InstallResults.h"

namespace kelto {

// True when every INF of every package installed (also when there was none): the user then sees the usual texts.
bool AllInstalled(const TInstallResults& Results);

// In place of the success message when some driver was not installed (Done: "installed", or "rolled back" for an
// undo): how many, and each device with its reason, cut to fit a balloon.
std::string NotInstalledMessage(const TInstallResults& Results, const std::string& Done = "installed");

// One line per INF that did not install, for the trace: the whole list the balloon may have cut.
std::vector<std::string> NotInstalledLines(const TInstallResults& Results);

// The reboot question, or empty when no driver was installed and there is nothing to reboot for.
std::string RebootQuestion(const TInstallResults& Results);

}  // namespace kelto
