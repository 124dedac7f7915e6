#pragma once

#include <string_view>

namespace kelto::contract {

// Every call carries both.
inline constexpr std::string_view kSessionIdMember = "sessionId";
inline constexpr std::string_view kSystemIdMember = "systemId";

// kelto.checkCompatibility: the call's two numbers and the reply's three.
inline constexpr std::string_view kProtocolVersionMember = "protocolVersion";
inline constexpr std::string_view kSoftwareVersionMember = "softwareVersion";
inline constexpr std::string_view kMinProtocolVersionMember = "minProtocolVersion";
inline constexpr std::string_view kMinSoftwareVersionMember = "minSoftwareVersion";

// The file list of kelto.updateSoftware's reply (a struct) and kelto.updateDrivers' reply (an array).
inline constexpr std::string_view kFilesMember = "files";
inline constexpr std::string_view kManifestMember = "manifest";
inline constexpr std::string_view kManifestSignatureMember = "manifestSignature";

// One package of the selection.
inline constexpr std::string_view kUrlMember = "url";
inline constexpr std::string_view kSizeMember = "size";
inline constexpr std::string_view kMatchingDeviceIdMember = "matchingDeviceId";
inline constexpr std::string_view kInfMember = "inf";
inline constexpr std::string_view kSha256Member = "sha256";
inline constexpr std::string_view kSignatureMember = "signature";

}  // namespace kelto::contract
