#include "platform/SystemBeep.h"

namespace kelto {

void DefaultBeep() {}

}  // namespace kelto
