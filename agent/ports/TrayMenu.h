#pragma once

#include <string>

namespace kelto {

enum class TTrayCommand { None, About, UpdateDrivers, UndoDriverUpdate, StartWithWindows, Testsite, Exit };

// One row of the tray menu; TTrayCommand::None is a separator.
struct TTrayMenuItem {
  TTrayCommand Command = TTrayCommand::None;
  std::string Caption;
  bool Checked = false;
  bool Default = false;
  bool Enabled = true;
};

}  // namespace kelto
