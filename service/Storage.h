#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace kelto::service {

enum class SessionState { Waiting = 0, Selected = 1, Cancelled = 2 };

struct StoredSession {
  std::string id;
  std::string systemId;
  std::string hostName;
  std::string osVersion;
  std::int64_t created = 0;  // seconds since the epoch
  std::int64_t expires = 0;
  SessionState state = SessionState::Waiting;
};

// One row of the selection page, and what the agent gets when it is chosen.
struct StoredOffer {
  int ordinal = 0;
  std::string device;
  std::string deviceId;
  std::string installedDescription;
  std::string installedProvider;
  std::string installedDate;
  std::string installedVersion;
  int installedRank = -1;  // -1: unknown
  std::string offeredDescription;
  std::string provider;
  std::string date;
  std::string version;
  int rank = 0;
  std::string decoration;  // of the models section the offer comes from; "undecorated" for the plain one
  std::string package;
  std::string url;  // path below the public base URL
  std::int64_t size = 0;
  std::string matchingDeviceId;
  std::string inf;
  bool recommended = false;
  bool selected = false;
};

struct StoredFeedback {
  std::string sessionId;
  int rating = 0;
  std::string comment;
};

struct StoredCrashReport {
  std::string remote;
  std::string contentType;
  std::string body;
};

// How long and how much of the crash reports and feedback is kept; 0 keeps without that limit.
struct Retention {
  std::int64_t maxAgeSeconds = 0;
  std::uint64_t maxBytes = 0;  // crash reports and feedback together; the oldest go first
};

struct PurgeCounts {
  int sessions = 0;
  int crashReports = 0;
  int feedback = 0;
};

// The service's durable state in one SQLite file. Every statement is prepared with bound parameters.
class Storage {
 public:
  explicit Storage(const std::filesystem::path& databaseFile);
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // The inventory is kept as the agent sent it: its body and content encoding ("deflate" or empty).
  void createSession(const StoredSession& session, const std::string& inventoryBody,
                     const std::string& inventoryEncoding, const std::vector<StoredOffer>& offers);
  // The session when it exists and has not expired at `now`.
  std::optional<StoredSession> session(const std::string& id, std::int64_t now);
  std::vector<StoredOffer> offers(const std::string& id);
  // The inventory's XML text, inflated when it was stored compressed; empty when unknown.
  std::string inventory(const std::string& id);
  // Records the user's decision once; false when the session was already decided or is unknown.
  bool decide(const std::string& id, SessionState state, const std::vector<int>& selectedOrdinals);

  // Keeps at most maxPerSession (0: any number) for one session; false when it already has them.
  bool addFeedback(const StoredFeedback& feedback, std::int64_t now, unsigned maxPerSession);
  std::vector<StoredFeedback> feedback(const std::string& sessionId);
  // Makes room first, so the report and what is kept stay within maxBytes (0: no limit).
  void addCrashReport(const StoredCrashReport& report, std::int64_t now, std::uint64_t maxBytes);
  std::vector<StoredCrashReport> crashReports();

  // Removes sessions (with their inventory and offers) that expired before `now`, and the crash reports
  // and feedback beyond the retention.
  PurgeCounts purge(std::int64_t now, const Retention& retention);

 private:
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

struct StorageError {
  std::string message;
};

}  // namespace kelto::service
