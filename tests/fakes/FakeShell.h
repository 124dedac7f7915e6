#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fakes/FakeEventLog.h"
#include "ports/Shell.h"

namespace kelto::fakes {

// Records the opened targets and each message box as "caption|text|buttons|icon|default|modality"; a Yes/No box is
// answered with Answer, after DuringBox (what the user does while the box is open) ran.
class FakeShell : public IShell, public FakeLogged {
 public:
  std::vector<std::string> Opened;
  std::vector<std::string> Boxes;
  TDialogResult Answer = TDialogResult::No;
  std::function<void()> DuringBox;
  void Open(const std::string& target) override {
    Opened.push_back(target);
    Record("open " + target);
  }
  TDialogResult MessageBox(const std::string& text, const std::string& caption, TDialogButtons buttons,
                           TDialogIcon icon, TDialogDefault defaultButton, TDialogModality modality) override {
    Record("box " + text);
    Boxes.push_back(caption + "|" + text + "|" + std::to_string(static_cast<int>(buttons)) + "|" +
                    std::to_string(static_cast<int>(icon)) + "|" + std::to_string(static_cast<int>(defaultButton)) +
                    "|" + std::to_string(static_cast<int>(modality)));
    if (DuringBox) DuringBox();
    return buttons == TDialogButtons::YesNo ? Answer : TDialogResult::Ok;
  }
};

// Records each status notification as "text|delay|kind".
class FakeStatus : public IStatus, public FakeLogged {
 public:
  std::vector<std::string> Messages;
  void StatusMessage(const std::string& Text, int Delay, unsigned char Kind) override {
    Record("status " + Text);
    Messages.push_back(Text + "|" + std::to_string(Delay) + "|" + std::to_string(Kind));
  }
};

}  // namespace kelto::fakes
