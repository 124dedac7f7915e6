#pragma once

#include "workflow/Package.h"

namespace kelto {

// The stages after the driver search session, each handing the same list to the next.
class IPackageDownload {
 public:
  virtual ~IPackageDownload() = default;
  virtual void DownloadPackages(TPackageList& packages) = 0;
};

class IPackageInstallation {
 public:
  virtual ~IPackageInstallation() = default;
  virtual void InstallPackages(const TPackageList& packages) = 0;
};

}  // namespace kelto
