#pragma once

#include <windows.h>

#include <setupapi.h>

#include <string>
#include <vector>

// Matching of a hardware id against present devices and an INF's models, as Windows matches them: ids compare
// without regard to letter case, and a device offers its hardware ids and its compatible ids.

struct TPresentDevice {
  std::string InstanceId;
  std::vector<std::string> HardwareIds;
  std::vector<std::string> Ids;  // hardware ids, then compatible ids
};

bool SameId(const std::string& a, const std::string& b);

// Every present device that has the id among its hardware or compatible ids.
std::vector<TPresentDevice> FindPresentDevices(const std::string& id);

// True when a models section of the opened INF names one of the ids, for this machine's architecture.
bool InfHasDriverFor(HINF inf, const std::vector<std::string>& ids);
