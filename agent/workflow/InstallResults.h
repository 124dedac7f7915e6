#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ports/DeviceDrivers.h"
#include "ports/ProcessRunner.h"

namespace kelto {

enum class TInstallOutcome {
  Installed,
  RestartNeeded,   // installed; Windows finishes it at the next start
  Failed,          // devcon failed, could not run, or the device does not use the driver afterwards
  UnpackFailed,    // 7-Zip failed on the package, so none of its INF files ran
  Skipped,         // the INF path leads out of the package
  ToolRefused,     // a carried tool differed from the agent's own copy and was not run
  PackageRefused,  // the package failed its signature check and was deleted
};

// The report's name of an outcome: "installed", "restart-needed", "failed", "unpack-failed", "skipped",
// "tool-refused", "package-refused".
const char* OutcomeName(TInstallOutcome Outcome);
bool IsInstalled(TInstallOutcome Outcome);

// One INF file of one package and what became of it.
struct TInfResult {
  std::string PackageUrl, PackageSha256, HardwareId, InfPath;
  TInstallOutcome Outcome = TInstallOutcome::Failed;
  std::uint32_t WindowsError = 0;
  std::string Reason;          // why it failed, in a few words; empty when it installed
  std::string Device;          // the first present device's name, else the hardware id
  TDriverFacts Before, After;  // of the first present device
};

using TInstallResults = std::vector<TInfResult>;

// 7-Zip's verdict: exit code 0 unpacked, 1 unpacked with warnings, 2 and above failed, as did a run that never
// started or was killed. Empty when the package may be installed, else the reason.
std::string UnpackFailure(const TRunResult& Run);

// devcon's verdict from its exit code and the line it left in its report; sets Outcome, WindowsError and Reason.
void ReadDevconResult(const TRunResult& Run, TInfResult& Result);

// The identity of the driver a package's INF installs, to recognise it in a device's driver key afterwards.
struct TPackageDriver {
  std::string InfFileName;  // the INF's own file name
  std::string Version;      // from its DriverVer line; empty when it states none
};

// True when the device, read again after the install, uses the package's driver. Windows records the INF under a
// published name (oem<n>.inf) with the INF's version; for an INF that states no version, only a published name other
// than the one before tells. An installer that records only the INF path (Wine) keeps the INF's own name and leaves
// the version as it was, so there the name alone tells.
bool UsesPackageDriver(const TDriverFacts& Before, const TDriverFacts& After, const TPackageDriver& Package);

// The version of a DriverVer line ("DriverVer = 08/30/2024,1.8.2.0") in the INF's [Version] section; the INF as
// stored: ANSI, UTF-8 or UTF-16LE with its byte order mark.
std::string InfDriverVersion(const std::string& InfBytes);

}  // namespace kelto
