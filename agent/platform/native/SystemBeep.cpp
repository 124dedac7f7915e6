#include "ports/SystemBeep.h"

namespace kelto {

void DefaultBeep() {}

}  // namespace kelto
