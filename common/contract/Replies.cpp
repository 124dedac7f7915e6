/*
 * Reads the service's XML-RPC replies into plain structs by walking fixed element paths with
 * helpers that raise on any missing step. Small typed readers pull out a member's string, i4 or
 * string array, and the package reader chooses a field by member name. Every decoder starts from
 * the reply struct except the fault reader, which looks for a fault element first.
 */
#include "contract/Replies.h"

#include "contract/MemberNames.h"
#include "contract/XmlRpcMembers.h"
#include "text/IntegerText.h"

namespace kelto::contract {
namespace {

std::string StringOf(const XmlElement& Member) {
  return std::string(MemberValue(Member, "string").Text());
}

std::int32_t I4Of(const XmlElement& Member) {
  // A value typed as anything other than i4 fails on the missing element instead of being
  // converted.
  return StrToInt32(std::string(MemberValue(Member, "i4").Text()));
}

std::vector<std::string> StringsOf(const XmlElement& Member) {
  std::vector<std::string> strings;
  // Only children named value count, and each of them must hold a string element.
  for (const auto& value : MemberValue(Member, "array").RequiredChild("data").Children())
    if (value->Name() == "value") strings.emplace_back(value->RequiredChild("string").Text());
  return strings;
}

void ReadPackageMember(const XmlElement& Member, TSelectedPackage& Package) {
  const std::string_view name = Member.RequiredChild("name").Text();
  if (name == kUrlMember)
    Package.Url = StringOf(Member);
  else if (name == kSizeMember)
    Package.Size = I4Of(Member);
  else if (name == kMatchingDeviceIdMember)
    Package.MatchingDeviceId = StringOf(Member);
  else if (name == kSha256Member)
    Package.Sha256 = StringOf(Member);
  else if (name == kSignatureMember)
    Package.Signature = StringOf(Member);
  else if (name == kInfMember)
    Package.InfFiles = StringsOf(Member);
}

}  // namespace

std::optional<TFault> DecodeFault(const XmlDocument& Reply) {
  const XmlElement* root = Reply.DocumentElement();
  const XmlElement* fault = root ? root->FindChild("fault") : nullptr;
  if (!fault) return std::nullopt;
  // A fault missing its value or struct raises. Only a struct that is too short yields nothing.
  const std::vector<const XmlElement*> members = fault->RequiredChild("value").RequiredChild("struct").Members();
  if (members.size() < 2) return std::nullopt;
  // Members are taken by position, and their names are never checked.
  return TFault{std::string(MemberValue(*members[0], "int").Text()),
                std::string(MemberValue(*members[1], "string").Text())};
}

TCompatibilityReply DecodeCheckCompatibilityReply(const XmlDocument& Reply) {
  TCompatibilityReply reply;
  for (const XmlElement* member : ReplyStruct(Reply).Members()) {
    const std::string_view name = member->RequiredChild("name").Text();
    // Any name not listed leaves field null, so that member is passed over.
    std::uint32_t* field = name == kMinProtocolVersionMember   ? &reply.MinProtocolVersion
                           : name == kMinSoftwareVersionMember ? &reply.MinSoftwareVersion
                           : name == kSoftwareVersionMember    ? &reply.SoftwareVersion
                                                               : nullptr;
    // The cast keeps the bit pattern, so -1 becomes 4294967295.
    if (field != nullptr) *field = static_cast<std::uint32_t>(I4Of(*member));
  }
  return reply;
}

TUpdateSoftwareReply DecodeUpdateSoftwareReply(const XmlDocument& Reply) {
  const XmlElement& result = ReplyStruct(Reply);
  TUpdateSoftwareReply reply;
  if (const XmlElement* files = FirstMemberNamed(result, kFilesMember))
    for (const XmlElement* file : MemberValue(*files, "struct").Members())
      reply.Files.push_back({std::string(file->RequiredChild("name").Text()), StringOf(*file)});
  if (const XmlElement* manifest = FirstMemberNamed(result, kManifestMember)) reply.Manifest = StringOf(*manifest);
  if (const XmlElement* signature = FirstMemberNamed(result, kManifestSignatureMember))
    reply.ManifestSignatureHex = StringOf(*signature);
  return reply;
}

std::string DecodeCheckDriversReply(const XmlDocument& Reply) {
  const XmlElement* member = FirstMemberNamed(ReplyStruct(Reply), kSessionIdMember);
  return member ? StringOf(*member) : std::string();
}

std::optional<std::vector<TSelectedPackage>> DecodeUpdateDriversReply(const XmlDocument& Reply) {
  const XmlElement* files = FirstMemberNamed(ReplyStruct(Reply), kFilesMember);
  if (!files) return std::nullopt;
  std::vector<TSelectedPackage> packages;
  for (const auto& value : MemberValue(*files, "array").RequiredChild("data").Children()) {
    // Skipping happens before emplace_back, so a non-value child creates no empty package.
    if (value->Name() != "value") continue;
    TSelectedPackage& package = packages.emplace_back();
    // A value without a struct raises, while an empty struct leaves the package with all defaults.
    for (const XmlElement* member : value->RequiredChild("struct").Members()) ReadPackageMember(*member, package);
  }
  return packages;
}

}  // namespace kelto::contract
