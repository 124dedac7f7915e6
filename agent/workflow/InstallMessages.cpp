#include "workflow/InstallMessages.h"

#include <algorithm>

#include "ports/TrayView.h"

namespace kelto {
namespace {

constexpr const char* kFeedback = " Please leave your feedback on results.";

std::string Entry(const TInfResult& result) {
  return (result.Device.empty() ? result.HardwareId : result.Device) + " (" + result.Reason + ")";
}

size_t CountInstalled(const TInstallResults& Results) {
  return static_cast<size_t>(
      std::count_if(Results.begin(), Results.end(), [](const TInfResult& r) { return IsInstalled(r.Outcome); }));
}

}  // namespace

bool AllInstalled(const TInstallResults& Results) {
  return CountInstalled(Results) == Results.size();
}

std::string NotInstalledMessage(const TInstallResults& Results, const std::string& Done) {
  const size_t failed = Results.size() - CountInstalled(Results);
  const std::string head = std::to_string(failed) + " of " + std::to_string(Results.size()) +
                           (failed == 1 ? " drivers was" : " drivers were") + " not " + Done + ": ";
  std::string list;
  for (const TInfResult& result : Results)
    if (!IsInstalled(result.Outcome)) list += (list.empty() ? "" : "; ") + Entry(result);
  list += ".";
  // The feedback page follows an installation only.
  const std::string tail = Done == "installed" ? kFeedback : "";
  const size_t room = kBalloonTextLimit - head.size() - tail.size();
  if (list.size() > room) list = list.substr(0, room - 3) + "...";
  return head + list + tail;
}

std::vector<std::string> NotInstalledLines(const TInstallResults& Results) {
  std::vector<std::string> lines;
  for (const TInfResult& result : Results)
    if (!IsInstalled(result.Outcome))
      lines.push_back(Entry(result) + ": " + OutcomeName(result.Outcome) + ", " + result.HardwareId + ", " +
                      (result.InfPath.empty() ? "no INF" : result.InfPath) + ", " + result.PackageUrl);
  return lines;
}

std::string RebootQuestion(const TInstallResults& Results) {
  const size_t installed = CountInstalled(Results);
  const bool restart = std::any_of(Results.begin(), Results.end(),
                                   [](const TInfResult& r) { return r.Outcome == TInstallOutcome::RestartNeeded; });
  if (installed == Results.size() && !restart) return "Drivers are installed. Do you want to reboot?";
  if (installed == 0) return {};
  std::string question = installed == Results.size()
                             ? "Drivers are installed."
                             : std::to_string(installed) + " of " + std::to_string(Results.size()) +
                                   (installed == 1 ? " drivers is installed." : " drivers are installed.");
  if (restart) question += " Windows must restart to finish installing them.";
  return question + " Do you want to reboot?";
}

}  // namespace kelto
