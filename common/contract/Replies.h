#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xml/XmlDocument.h"

namespace kelto::contract {

// Reading the service's replies. A reply is read as far as the caller needs it: an element that a path follows
// and that is missing raises EXmlError naming it; a number that is none raises EConvertError.

// A fault, by position as the standard orders its members: the first member's value/int is the code, the
// second's value/string the text. Nothing when the reply has no document element or no fault, or the fault's
// struct has fewer than two members (the caller then reads on, and fails on the missing params).
struct TFault {
  std::string Code;
  std::string Text;
};
std::optional<TFault> DecodeFault(const XmlDocument& Reply);

// kelto.checkCompatibility: a member left out stays 0; a later member of the same name wins; a negative i4 counts
// as its unsigned 32-bit value.
struct TCompatibilityReply {
  std::uint32_t MinProtocolVersion = 0;
  std::uint32_t MinSoftwareVersion = 0;
  std::uint32_t SoftwareVersion = 0;
};
TCompatibilityReply DecodeCheckCompatibilityReply(const XmlDocument& Reply);

// kelto.updateSoftware: the members of the first "files" struct, each a file name and its address, in order; the
// signed manifest and its signature (hexadecimal) when the reply carries them.
struct TUpdateFile {
  std::string Name;
  std::string Url;
};
struct TUpdateSoftwareReply {
  std::vector<TUpdateFile> Files;
  std::string Manifest;
  std::optional<std::string> ManifestSignatureHex;
};
TUpdateSoftwareReply DecodeUpdateSoftwareReply(const XmlDocument& Reply);

// kelto.checkDrivers: the string of the first member named "sessionId"; empty when there is none.
std::string DecodeCheckDriversReply(const XmlDocument& Reply);

// kelto.updateDrivers: one package per value of the first "files" array, in order. Members come in any order,
// others are skipped, a repeated one overwrites; an absent one leaves its field empty.
struct TSelectedPackage {
  std::string Url;
  std::int32_t Size = 0;  // must come as i4
  std::string MatchingDeviceId;
  std::vector<std::string> InfFiles;
  std::string Sha256;
  std::string Signature;
};
// Nothing when the reply's struct has no "files" member. A reply without document element is the caller's to
// tell apart first: it is the service giving up waiting.
std::optional<std::vector<TSelectedPackage>> DecodeUpdateDriversReply(const XmlDocument& Reply);

}  // namespace kelto::contract
