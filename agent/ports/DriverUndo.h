#pragma once

namespace kelto {

// "Undo last driver update" as the tray menu offers it.
class IDriverUndo {
 public:
  virtual ~IDriverUndo() = default;
  // True when a driver update is recorded that can be undone.
  virtual bool UndoAvailable() = 0;
  // Rolls the recorded update back and tells the user; returns when it is over.
  virtual void UndoLastUpdate() = 0;
};

}  // namespace kelto
