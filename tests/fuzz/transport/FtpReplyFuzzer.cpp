// The control connection of an FTP server: reply codes, multi-line replies and the passive-mode replies that name
// the data port. Replies are read one after another until the bytes end or stop making sense, without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ByteSource.h"
#include "protocol/FtpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelto;
  size_t offset = 0;
  TSocketReader reader = fuzz::ReaderOver(data, size, offset);
  while (const auto reply = ReadFtpReply(reader)) {
    // The last line of a reply starts with its code.
    if (reply->Code < 100 || reply->Code > 999 || reply->Text.size() < 3) std::abort();
    if (std::stoi(reply->Text.substr(0, 3)) != reply->Code) std::abort();
    const auto passive = ParsePassivePort(reply->Text);
    const auto extended = ParseExtendedPassivePort(reply->Text);
    if ((passive && *passive == 0) || (extended && *extended == 0)) std::abort();
  }
  return 0;
}
