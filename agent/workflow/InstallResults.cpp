#include "workflow/InstallResults.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace kelto {
namespace {

bool SameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view Trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// oem<digits>.inf: the name Windows gives an INF it copies into its driver store.
bool IsPublishedName(std::string_view name) {
  if (name.size() < 8 || !SameText(name.substr(0, 3), "oem") || !SameText(name.substr(name.size() - 4), ".inf"))
    return false;
  const std::string_view digits = name.substr(3, name.size() - 7);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Characters outside ASCII do not matter for a version line: they become '?'.
std::string AsciiText(const std::string& bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(bytes[i + 1] == 0 && static_cast<unsigned char>(bytes[i]) < 0x80 ? bytes[i] : '?');
    return text;
  }
  return bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes;
}

std::string ToolStopped(const char* tool, TRunOutcome outcome) {
  return std::string(tool) + (outcome == TRunOutcome::Killed ? " did not finish within 5 minutes and was stopped"
                                                             : " could not be started");
}

}  // namespace

const char* OutcomeName(TInstallOutcome Outcome) {
  switch (Outcome) {
    case TInstallOutcome::Installed:
      return "installed";
    case TInstallOutcome::RestartNeeded:
      return "restart-needed";
    case TInstallOutcome::Failed:
      return "failed";
    case TInstallOutcome::UnpackFailed:
      return "unpack-failed";
    case TInstallOutcome::Skipped:
      return "skipped";
    case TInstallOutcome::ToolRefused:
      return "tool-refused";
    case TInstallOutcome::PackageRefused:
      return "package-refused";
  }
  return "failed";
}

bool IsInstalled(TInstallOutcome Outcome) {
  return Outcome == TInstallOutcome::Installed || Outcome == TInstallOutcome::RestartNeeded;
}

std::string UnpackFailure(const TRunResult& Run) {
  if (Run.Outcome != TRunOutcome::Ended) return ToolStopped("7-Zip", Run.Outcome);
  if (Run.ExitCode <= 1) return {};
  return "7-Zip could not unpack the package (exit code " + std::to_string(Run.ExitCode) + ")";
}

void ReadDevconResult(const TRunResult& Run, TInfResult& Result) {
  Result.Outcome = TInstallOutcome::Failed;
  Result.WindowsError = 0;
  if (Run.Outcome != TRunOutcome::Ended) {
    Result.Reason = ToolStopped("devcon", Run.Outcome);
    return;
  }
  // "outcome<TAB>Windows error<TAB>reason": the exit code decides, the report explains.
  const std::string_view report = Run.Report;
  const size_t first = report.find('\t'), second = first == report.npos ? first : report.find('\t', first + 1);
  std::string reason;
  if (second != report.npos) {
    reason = Trimmed(report.substr(second + 1));
    const std::string_view error = report.substr(first + 1, second - first - 1);
    std::uint32_t code = 0;
    if (!error.empty() && error.size() <= 10 && std::all_of(error.begin(), error.end(), ::isdigit))
      code = static_cast<std::uint32_t>(std::min<unsigned long long>(std::stoull(std::string(error)), UINT32_MAX));
    Result.WindowsError = code;
  }
  switch (Run.ExitCode) {
    case 0:
      Result.Outcome = TInstallOutcome::Installed;
      Result.WindowsError = 0;
      Result.Reason.clear();
      return;
    case 1:
      Result.Outcome = TInstallOutcome::RestartNeeded;
      Result.WindowsError = 0;
      Result.Reason.clear();
      return;
    case 2:
      Result.Reason = reason.empty() ? "devcon failed and gave no reason" : reason;
      return;
    default:
      Result.Reason = "devcon ended with exit code " + std::to_string(Run.ExitCode);
  }
}

bool UsesPackageDriver(const TDriverFacts& Before, const TDriverFacts& After, const TPackageDriver& Package) {
  if (SameText(After.InfPath, Package.InfFileName)) return !After.InfPath.empty();
  if (!IsPublishedName(After.InfPath)) return false;
  if (Package.Version.empty()) return !SameText(After.InfPath, Before.InfPath);
  return SameText(After.DriverVersion, Package.Version);
}

std::string InfDriverVersion(const std::string& InfBytes) {
  const std::string text = AsciiText(InfBytes);
  bool inVersion = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    line = Trimmed(line.substr(0, line.find(';')));
    if (line.starts_with('[')) {
      inVersion = SameText(line, "[Version]");
      continue;
    }
    const size_t equals = line.find('=');
    if (!inVersion || equals == line.npos || !SameText(Trimmed(line.substr(0, equals)), "DriverVer")) continue;
    const std::string_view value = line.substr(equals + 1);
    const size_t comma = value.find(',');
    if (comma == value.npos) return {};
    std::string_view version = Trimmed(value.substr(comma + 1));
    if (version.size() >= 2 && version.front() == '"' && version.back() == '"')
      version = version.substr(1, version.size() - 2);
    return std::string(version);
  }
  return {};
}

}  // namespace kelto
