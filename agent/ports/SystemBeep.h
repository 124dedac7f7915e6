#pragma once

namespace kelto {

// The default system sound (MessageBeep(MB_OK)); silent in the native build.
void DefaultBeep();

}  // namespace kelto
