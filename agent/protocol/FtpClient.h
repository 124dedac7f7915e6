#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ports/Socket.h"
#include "ports/Streams.h"
#include "protocol/TransferControl.h"

namespace kelto {

class TSocketReader;

struct TFtpReply {
  int Code = 0;
  std::string Text;  // the last line
};
// One reply, multi-line replies included ("123-..." through "123 ..."); nothing when it is malformed or cut off.
std::optional<TFtpReply> ReadFtpReply(TSocketReader& reader);

// The data port of a PASV reply "227 ... (h1,h2,h3,h4,p1,p2)". The host it names is not returned: the
// data connection goes only to the server we are talking to.
std::optional<std::uint16_t> ParsePassivePort(std::string_view reply);
// The data port of an EPSV reply "229 ... (|||port|)".
std::optional<std::uint16_t> ParseExtendedPassivePort(std::string_view reply);

// Fetches the file that an "ftp://[user[:password]@]host[:port]/path" address names, in binary mode over a
// passive data connection, into destination as it arrives, at most control.MaxBodySize bytes. Logs in with
// the address's user and password, or anonymously. True when the server confirmed the whole transfer;
// otherwise the reason is in control.Failure.
bool FtpRetrieve(const std::string& address, TStream& destination, TTransferControl& control);

}  // namespace kelto
