#include "ports/SystemBeep.h"

#include <windows.h>

namespace kelto {

void DefaultBeep() {
  MessageBeep(MB_OK);
}

}  // namespace kelto
