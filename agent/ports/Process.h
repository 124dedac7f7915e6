#pragma once

#include <string>

namespace kelto {

// The running process and the files around it, as a port so start-up decisions are tested with fakes.
class IProcess {
 public:
  virtual ~IProcess() = default;
  // Full path of the running executable.
  virtual std::string ExeName() const = 0;
  // Command-line parameter by position (1 is the first); the empty text when there is none.
  virtual std::string ParamStr(int index) const = 0;
  // The user's temporary folder as the system reports it (260-character buffer, cut to the reported length).
  virtual std::string TempPath() const = 0;
  // A new GUID in its usual text form: braces, dashes, upper-case hexadecimal digits.
  virtual std::string CreateGuidText() = 0;
  virtual bool FileExists(const std::string& path) const = 0;
  virtual bool DeleteFile(const std::string& path) = 0;
  virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
  virtual void Sleep(unsigned milliseconds) = 0;
  // Closes the single-instance guard so that a new instance can start; later calls do nothing.
  virtual void ReleaseInstanceGuard() = 0;
};

}  // namespace kelto
