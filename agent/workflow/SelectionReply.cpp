#include "workflow/SelectionReply.h"

#include <charconv>

#include "ports/KeltoException.h"
#include "workflow/ServiceReply.h"

namespace kelto {
namespace {

void ReadPackageMember(const XmlElement& member, TPackage& package) {
  const std::string& name = member.RequiredChild("name").Text();
  if (name == "url") {
    package.Url = member.RequiredChild("value").RequiredChild("string").Text();
  } else if (name == "size") {
    package.Size = StrToInt32(member.RequiredChild("value").RequiredChild("i4").Text());
  } else if (name == "matchingDeviceId") {
    package.MatchingDeviceId = member.RequiredChild("value").RequiredChild("string").Text();
  } else if (name == "sha256") {
    package.Sha256 = member.RequiredChild("value").RequiredChild("string").Text();
  } else if (name == "signature") {
    package.Signature = member.RequiredChild("value").RequiredChild("string").Text();
  } else if (name == "inf") {
    const XmlElement& data = member.RequiredChild("value").RequiredChild("array").RequiredChild("data");
    package.InfFiles.clear();
    for (const auto& value : data.Children())
      if (value->Name() == "value") package.InfFiles.push_back(value->RequiredChild("string").Text());
  }
}

}  // namespace

std::string ReadSessionId(const XmlDocument& reply) {
  const XmlElement* member = FirstMemberNamed(ReplyStruct(reply), "sessionId");
  return member ? member->RequiredChild("value").RequiredChild("string").Text() : std::string();
}

const XmlElement* FindSelection(const XmlDocument& reply) {
  const XmlElement* member = FirstMemberNamed(ReplyStruct(reply), "files");
  return member ? &member->RequiredChild("value").RequiredChild("array").RequiredChild("data") : nullptr;
}

TPackageList ReadPackages(const XmlElement& data) {
  TPackageList packages;
  for (const auto& value : data.Children()) {
    if (value->Name() != "value") continue;
    TPackage& package = packages.emplace_back();
    for (const XmlElement* member : value->RequiredChild("struct").Members()) ReadPackageMember(*member, package);
  }
  return packages;
}

std::int32_t StrToInt32(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      (!text.empty() && text[0] == '+' && digits.front() == '-'))
    throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

}  // namespace kelto
