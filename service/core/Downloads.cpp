/*
 * Answers GET requests under /packages/ and /releases/ by looking the requested name up in the
 * current catalogue or the release manifest, then replying with that listed file as an octet
 * stream; any name neither lists gets the 404 page. Routing first asks the static serves() test,
 * and get() takes a fresh catalogue snapshot on each call.
 */
#include "core/Downloads.h"

#include "pages/FormData.h"
#include "pages/Html.h"
#include "pages/Pages.h"

namespace kelto::service {

namespace {

constexpr std::string_view kPackages = "/packages/";
constexpr std::string_view kReleases = "/releases/";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

HttpReply fileReply(std::filesystem::path file) {
  HttpReply reply;
  reply.contentType = "application/octet-stream";
  reply.file = std::move(file);
  return reply;
}

}  // namespace

Downloads::Downloads(const CurrentCatalogue& catalogue, const ReleaseInfo& releases)
    : catalogue_(catalogue), releases_(releases) {}

bool Downloads::serves(const std::string& path) {
  return startsWith(path, kPackages) || startsWith(path, kReleases);
}

HttpReply Downloads::get(const std::string& path) const {
  if (startsWith(path, kPackages)) {
    const auto catalogue = catalogue_.get();
    // Decoding and then re-encoding turns any spelling of the name, such as %41 or A, into one
    // encoding before the catalogue lookup.
    const std::string urlPath =
        std::string(kPackages) + encodeUrlPath(percentDecode(path.substr(kPackages.size()), false));
    if (const CataloguePackage* package = catalogue->packageByUrlPath(urlPath)) return fileReply(package->file);
  } else if (const ReleaseInfo::File* file = releases_.file(percentDecode(path.substr(kReleases.size()), false))) {
    return fileReply(file->path);
  }
  return htmlReply(404, notFoundPage());
}

}  // namespace kelto::service
