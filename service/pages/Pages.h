#pragma once

#include "storage/Storage.h"

#include <string>
#include <vector>

namespace kelto::service {

// unattended: the machine's ring installs what is recommended without a selection, and the page says so.
std::string selectionPage(const StoredSession& session, const std::vector<StoredOffer>& offers,
                          bool unattended = false);
std::string selectionDecidedPage(const StoredSession& session, const std::vector<StoredOffer>& offers,
                                 bool unattended = false);
std::string unknownSessionPage();
// Shows what the agent reported of the session's installs above the form.
std::string feedbackPage(const std::string& sessionId, const std::string& error,
                         const std::vector<StoredInstallResult>& results = {});
std::string feedbackThanksPage();
std::string crashReportThanksPage();
std::string notFoundPage();
std::string homePage();

std::string formatSize(std::int64_t bytes);

}  // namespace kelto::service
