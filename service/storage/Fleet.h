#pragma once

// What the operators' console shows and changes: the machines as of their last check-in, their rings, the package
// states that stage each driver, crash report groups and the audit log.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::service {

inline constexpr std::string_view kPilotRing = "pilot";
inline constexpr std::string_view kBroadRing = "broad";

// A package's stage; a pause (automatic or an operator's) is kept apart and comes on top of pilot or broad.
inline constexpr std::string_view kPilotState = "pilot";
inline constexpr std::string_view kBroadState = "broad";
inline constexpr std::string_view kBlockedState = "blocked";

// Who the audit log names for kelto-service's own commands.
inline constexpr std::string_view kCommandLineUser = "(command line)";

struct MachineDevice {
  std::string description;
  std::string hardwareId;   // the first the agent reported; empty when it reported none
  std::string hardwareIds;  // all of them, ", "-joined
  std::string className;
  std::string provider;  // of the installed driver
  std::string version;
  std::string date;
  std::string matchingDeviceId;  // what the installed driver was installed for
  bool hasDriver = false;
  bool matched = false;        // some catalogue driver fits it, newer or not
  std::string offeredPackage;  // empty when it got no offer
};

struct MachineCheckIn {
  std::string systemId;
  std::string hostName;
  std::string osVersion;  // the agent's short name
  std::string osDetail;   // "10.0 build 22631 amd64" when the agent sent the true version
  std::string sessionId;
  std::int64_t time = 0;
  std::vector<MachineDevice> devices;
};

struct MachineRow {
  std::string systemId;
  std::string hostName;
  std::string osVersion;
  std::string osDetail;
  std::string ring;
  bool ringPinned = false;  // an operator chose it; otherwise the settings' rules did
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
  std::int64_t runs = 0;
  std::int64_t devices = 0;
  std::int64_t withoutDriver = 0;
  std::int64_t withoutOffer = 0;  // without a driver and without anything the catalogue could offer
  std::int64_t pending = 0;       // offers of its last check-in
  std::string lastResult;
  std::string lastSession;
};

// Which machines, in which order, which slice.
struct MachineQuery {
  std::string search;  // part of the host name or system id
  std::string ring;    // empty: every ring
  bool withoutOffer = false;
  bool pending = false;
  std::string sort = "host";  // host, system, ring, os, seen, devices, pending
  bool descending = false;
  std::int64_t offset = 0;
  std::int64_t limit = 50;
};

template <class Row>
struct Slice {
  std::vector<Row> rows;
  std::int64_t total = 0;
};

struct MachineRun {
  std::string sessionId;
  std::int64_t created = 0;
  int state = 0;  // SessionState
  bool restorePointCreated = false;
};

struct RingRow {
  std::string name;
  bool unattended = false;
  std::int64_t machines = 0;
};

struct PackageStateRow {
  std::string package;
  std::string state;
  std::int64_t changed = 0;
};

struct MissingDriver {
  std::string hardwareId;
  std::string description;  // one of the devices that report it
  std::int64_t machines = 0;
};

struct CrashGroup {
  std::string signature;
  std::int64_t reports = 0;
  std::int64_t newest = 0;  // received, seconds since the epoch
  std::int64_t newestId = 0;
  std::map<std::string, std::int64_t> byAgentVersion;
};

struct CrashReportRow {
  std::int64_t id = 0;
  std::int64_t received = 0;
  std::string remote;
  std::string signature;
  std::string agentVersion;
  std::string body;
};

struct CountedText {
  std::string text;
  std::int64_t count = 0;
};

struct FleetOverview {
  std::int64_t machines = 0;
  std::int64_t seenDay = 0;
  std::int64_t seenWeek = 0;
  std::int64_t runs = 0;
  std::int64_t installs = 0;  // failed ones included
  std::int64_t failures = 0;
  std::int64_t rollbacks = 0;
  std::int64_t pausedPackages = 0;
  std::int64_t crashReportsWeek = 0;
  std::vector<CountedText> worstPackages;    // by failed and rolled back installs
  std::vector<CountedText> errorSignatures;  // crash signatures of the week
};

struct StoredAuditEntry {
  std::int64_t id = 0;
  std::int64_t time = 0;
  std::string user;
  std::string address;
  std::string action;
  std::string subject;
  std::string before;
  std::string after;
};

}  // namespace kelto::service
