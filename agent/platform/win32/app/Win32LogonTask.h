#pragma once

#include <string>

#include "ports/LogonStart.h"

namespace kelto::win32 {

// The definition of the task that starts Command with Arguments at the log-on of the user with the given SID, with
// that user's highest rights, in the user's session, with no time limit and on battery power too.
std::wstring LogonTaskDefinition(const std::wstring& userSid, const std::wstring& Command,
                                 const std::wstring& Arguments);

// "Start with Windows" as a task of the Task Scheduler in its root folder, one for each user ("KeltoAgent-" and the
// user's SID), registered through its COM interface. The installer and the uninstaller use the same name.
class TWin32LogonTask final : public ILogonStart {
 public:
  bool Register(const std::string& Command, const std::string& Arguments) override;
  void Unregister() override;
  // True when this user's task is registered.
  bool IsRegistered() const;
};

}  // namespace kelto::win32
