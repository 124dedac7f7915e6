#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelto {

// Code addresses are kept 64 bits wide whatever the build, so one report format serves both.
using TCodeAddress = std::uint64_t;
using TTimeStamp = std::chrono::system_clock::time_point;

// A list of return addresses found on one thread's stack, with the moment it was taken.
struct TStackList {
  TTimeStamp Generated;
  std::vector<TCodeAddress> Frames;
};

// What the debug information knows about a code address; empty texts and zeros where it knows nothing.
struct TLocation {
  std::string ModuleName;  // file name only, "" outside every module
  TCodeAddress ModuleBase = 0;
  std::string UnitName;
  std::string ProcedureName;
  TCodeAddress ProcedureStart = 0;  // 0: no procedure known
  std::string SourceName;
  unsigned LineNumber = 0;  // 0: no line known
  TCodeAddress LineStart = 0;
  unsigned ProcedureFirstLine = 0;  // 0: the procedure's first line has no number
};

struct TThreadInfo {
  std::uint32_t Id = 0;
  std::uintptr_t Handle = 0;
  std::string ClassName;
  std::string Name;
};

struct TProcessorFeatures {
  bool FDivBug = false, MMXex = false, MMX = false, SSE = false, SSE2 = false, SSE3 = false, SSSE3 = false,
       SSE41 = false, SSE42 = false, SSE4A = false, SSE5 = false, Ex3DNow = false, Has3DNow = false, Mode64 = false,
       DEP = false;
};

struct TProcessorInfo {
  std::string Vendor;
  std::string Name;
  unsigned FrequencyMHz = 0;
  TProcessorFeatures Features;
};

struct TSystemInfo {
  std::string VersionName;
  std::string ProductTypeName;
  unsigned Major = 0, Minor = 0, Build = 0;
  std::string ServicePack;
};

struct TMemoryInfo {
  std::uint64_t TotalPhysical = 0;
  std::uint64_t FreePhysical = 0;
};

struct TDisplayInfo {
  int Width = 0, Height = 0, BitsPerPixel = 0;
};

struct TModuleInfo {
  TCodeAddress Base = 0;
  std::string FileName;  // full path
  TCodeAddress HeaderImageBase = 0;
  bool HasVersion = false;
  unsigned Version[4] = {0, 0, 0, 0};
  std::string FileVersion;
  std::string FileDescription;
};

// One window of the chain from the focused control up to its top-level window.
struct TControlInfo {
  std::string ClassName;
  std::string Name;
};

// The threads the agent runs besides the user-interface thread. Every access takes the lock, so a thread
// can neither register nor leave while the report traces the others.
class TThreadRegistry {
 public:
  void Register(const TThreadInfo& thread);
  void Unregister(std::uint32_t id);
  // Gives a registered thread its class name and name; unknown ids are ignored.
  void Describe(std::uint32_t id, const std::string& className, const std::string& name);
  std::mutex& Mutex() { return mutex_; }
  // Only with Mutex() held.
  const std::vector<TThreadInfo>& Entries() const { return threads_; }
  std::optional<TThreadInfo> Find(std::uint32_t id);

 private:
  std::mutex mutex_;
  std::vector<TThreadInfo> threads_;
};

// The exception-tracking facility as the report reads it. Stacks and traces are optional: a stack that
// cannot be had leaves its block out. Memory raises when the system cannot report it.
class IExceptionTracking {
 public:
  virtual ~IExceptionTracking() = default;
  // The stack recorded when the last exception of this thread was raised.
  virtual std::optional<TStackList> ExceptionStack(std::uint32_t threadId) = 0;
  // A trace of the calling (main) thread's own stack.
  virtual std::optional<TStackList> TraceCurrentThread() = 0;
  virtual std::optional<TStackList> TraceThread(const TThreadInfo& thread) = 0;
  virtual TThreadRegistry& Threads() = 0;
  virtual TLocation Locate(TCodeAddress address) = 0;
  virtual TProcessorInfo Processor() = 0;
  virtual TSystemInfo System() = 0;
  virtual TMemoryInfo Memory() = 0;
  virtual TDisplayInfo Display() = 0;
  virtual std::optional<std::vector<TModuleInfo>> Modules() = 0;
  // The system's short date and long time format.
  virtual std::string DateTimeText(TTimeStamp time) = 0;
};

}  // namespace kelto
