#pragma once

// Package and release files as the agent downloads them.

#include "catalogue/CurrentCatalogue.h"
#include "catalogue/Releases.h"
#include "http/Exchange.h"

#include <string>

namespace kelto::service {

// Only files the catalogue or the release manifest list are served, so no path from outside reaches the disk.
class Downloads {
 public:
  Downloads(const CurrentCatalogue& catalogue, const ReleaseInfo& releases);

  static bool serves(const std::string& path);
  // The file under /packages/ or /releases/; 404 when neither lists it.
  HttpReply get(const std::string& path) const;

 private:
  const CurrentCatalogue& catalogue_;
  const ReleaseInfo& releases_;
};

}  // namespace kelto::service
