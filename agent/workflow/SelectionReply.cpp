#include "workflow/SelectionReply.h"

#include "contract/Replies.h"

namespace kelto {

std::optional<TPackageList> ReadSelection(const XmlDocument& reply) {
  std::optional<std::vector<contract::TSelectedPackage>> selection = contract::DecodeUpdateDriversReply(reply);
  if (!selection) return std::nullopt;
  TPackageList packages;
  packages.reserve(selection->size());
  for (contract::TSelectedPackage& selected : *selection) {
    TPackage& package = packages.emplace_back();
    package.Url = std::move(selected.Url);
    package.Size = selected.Size;
    package.MatchingDeviceId = std::move(selected.MatchingDeviceId);
    package.InfFiles = std::move(selected.InfFiles);
    package.Sha256 = std::move(selected.Sha256);
    package.Signature = std::move(selected.Signature);
  }
  return packages;
}

}  // namespace kelto
