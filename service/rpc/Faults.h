#pragma once

// The faultCode of each kind of fault the service answers a call with.

namespace kelto::service {

constexpr int kFaultBadBody = 1;
constexpr int kFaultNotXmlRpc = 2;
constexpr int kFaultBadParams = 3;
constexpr int kFaultUnknownSession = 4;
constexpr int kFaultInternal = 5;
constexpr int kFaultTooLarge = 6;
constexpr int kFaultBusy = 7;

}  // namespace kelto::service
