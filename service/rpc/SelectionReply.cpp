/*
 * Builds the kelto.updateDrivers reply from the offers stored for a session. The reply lists only
 * the selected offers and adds a signature to each one when a signer is configured. handedOutUrl
 * decides where each package is fetched from, and the same function is available to other callers.
 */
#include "rpc/SelectionReply.h"

#include "catalogue/PackageSignature.h"
#include "rpc/XmlRpcReply.h"

#include <algorithm>
#include <limits>

namespace kelto::service {

SelectionReply::SelectionReply(const CurrentCatalogue& catalogue, Storage& storage, RequestLog& log,
                               const ServiceSettings& settings)
    : catalogue_(catalogue), storage_(storage), log_(log), settings_(settings) {}

std::string SelectionReply::text(const std::string& sessionId) const {
  // The reply is built even when no offer is selected, and then "files" is an empty array.
  std::vector<XmlRpcStructWriter> files;
  for (const StoredOffer& o : storage_.offers(sessionId)) {
    if (!o.selected) continue;
    XmlRpcStructWriter file;
    // The agent reads the size as an i4, so any size above 2147483647 is sent as 2147483647.
    file.string("url", handedOutUrl(settings_, o.url))
        .i4("size", static_cast<std::int32_t>(std::min<std::int64_t>(o.size, std::numeric_limits<std::int32_t>::max())))
        .string("matchingDeviceId", o.matchingDeviceId)
        .stringArray("inf", {o.inf});
    // Without a signer the entry carries no sha256 or signature member.
    if (settings_.signer) addPackageSignature(file, o);
    files.push_back(std::move(file));
  }
  XmlRpcStructWriter result;
  result.structArray("files", files);
  return xmlRpcResponse(result);
}

// Only a path that starts with the encoded mirror folder goes to the mirror. For example, with
// mirrorFolder "ftp", "/packages/ftp/a/b.cab" keeps "/a/b.cab" (the slash is kept by the size() -
// 1) and becomes mirrorUrl + "/a/b.cab".
std::string handedOutUrl(const ServiceSettings& settings, const std::string& urlPath) {
  if (!settings.mirrorFolder.empty()) {
    const std::string mirrored = "/packages/" + encodeUrlPath(settings.mirrorFolder) + "/";
    if (urlPath.compare(0, mirrored.size(), mirrored) == 0)
      return settings.mirrorUrl + urlPath.substr(mirrored.size() - 1);
  }
  // Paths outside the mirror folder, and every path when no mirror folder is set, are placed under
  // publicUrl.
  return settings.publicUrl + urlPath;
}

void SelectionReply::addPackageSignature(XmlRpcStructWriter& file, const StoredOffer& offer) const {
  // A session may outlive a catalogue change; a package the catalogue no longer has goes out unsigned and the
  // agent refuses it.
  const auto catalogue = catalogue_.get();
  // The package is looked up in the catalogue that is current now, not in the one the offer was
  // made from.
  const CataloguePackage* package = catalogue->packageByUrlPath(offer.url);
  const auto signature =
      package ? signPackage(*settings_.signer, *package, offer.matchingDeviceId, {offer.inf}) : std::nullopt;
  if (!signature) {
    log_.message("package " + offer.url + " for " + offer.matchingDeviceId + " cannot be signed; handed out unsigned");
    return;
  }
  file.string("sha256", signature->sha256).string("signature", signature->signature);
}

}  // namespace kelto::service
