#pragma once

#include <string>

namespace kelto {

// Message box buttons, icons and results, with the Windows values.
enum class TDialogButtons { Ok = 0x0, YesNo = 0x4 };
enum class TDialogIcon { Error = 0x10, Question = 0x20, Warning = 0x30, Information = 0x40 };
enum class TDialogDefault { First = 0x0, Second = 0x100 };
enum class TDialogResult { Ok = 1, Yes = 6, No = 7 };
// Application: modal to the agent's windows. System: modal to the whole system (MB_SYSTEMMODAL). Either way the
// box stands in front of every window.
enum class TDialogModality { Application = 0x0, System = 0x1000 };

// What the agent asks of the Windows shell and the user, as a port so decisions are tested with fakes.
class IShell {
 public:
  virtual ~IShell() = default;
  // Opens an address in the user's browser or a file with its program (the shell's "open" verb); UTF-8.
  virtual void Open(const std::string& target) = 0;
  virtual TDialogResult MessageBox(const std::string& text, const std::string& caption, TDialogButtons buttons,
                                   TDialogIcon icon, TDialogDefault defaultButton = TDialogDefault::First,
                                   TDialogModality modality = TDialogModality::Application) = 0;
};

// Status notification: a tray balloon whose title follows Kind; kinds other than 0 also set the tray hint.
class IStatus {
 public:
  virtual ~IStatus() = default;
  virtual void StatusMessage(const std::string& Text, int Delay, unsigned char Kind) = 0;
};

}  // namespace kelto
