#include "ports/Socket.h"

namespace kelto {

const char* SocketFailureText(TSocketFailure failure) {
  switch (failure) {
    case TSocketFailure::None:
      return "no failure";
    case TSocketFailure::NotResolved:
      return "name not resolved";
    case TSocketFailure::NotConnected:
      return "connection refused or unreachable";
    case TSocketFailure::TimedOut:
      return "no answer within the idle time-out";
    case TSocketFailure::Aborted:
      return "aborted";
    case TSocketFailure::Broken:
      return "connection broken";
  }
  return "unknown failure";
}

}  // namespace kelto
