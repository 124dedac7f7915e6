/*
 * Serves the pages a browser reaches for a session, plus the crash report post. It reads sessions,
 * offers and results from Storage and renders them with the Pages functions. A selection post is
 * handed to the DecideSession callback, and the session is then read again so the reply shows what
 * was stored. Feedback and crash reports each pass a per-peer rate limit before being stored, and
 * forgetIdlePeers lets both limits drop quiet peers. Replies are HTML whose status separates
 * success (200), bad input (400), unknown session (404), an earlier decision (409) and too many
 * requests (429).
 */
#include "pages/PageEndpoint.h"

#include "pages/FormData.h"
#include "pages/Html.h"
#include "pages/Pages.h"
#include "storage/SessionId.h"

#include <algorithm>
#include <set>

namespace kelto::service {

namespace {

// Matches the textarea's maxlength on the feedback page and the limit named in the error text.
constexpr std::size_t kMaxComment = 2000;

}  // namespace

// limits is kept by reference, so the ServiceLimits must outlive the endpoint; the two rate
// limiters take their per-hour counts from it.
PageEndpoint::PageEndpoint(Storage& storage, const ServiceLimits& limits, DecideSession decide)
    : storage_(storage),
      limits_(limits),
      decide_(std::move(decide)),
      crashReportRate_(limits.crashReportsPerHour),
      feedbackRate_(limits.feedbackPerHour) {}

bool PageEndpoint::sessionExists(const std::string& sessionId) {
  // The id's form is checked before any storage lookup, and the lookup is made as of the current
  // time.
  return isSessionId(sessionId) && storage_.session(sessionId, secondsSinceEpoch());
}

HttpReply PageEndpoint::selectionGet(const std::string& sessionId) {
  const auto session = isSessionId(sessionId) ? storage_.session(sessionId, secondsSinceEpoch()) : std::nullopt;
  if (!session) return htmlReply(404, unknownSessionPage());
  const auto offers = storage_.offers(sessionId);
  const auto machine = storage_.fleet().machine(session->systemId);
  // The page is marked unattended only when the session's machine is known to the fleet and its
  // ring is unattended.
  const bool unattended = machine && storage_.fleet().unattended(machine->ring);
  // A session no longer Waiting gets the read-only summary instead of the form.
  if (session->state != SessionState::Waiting)
    return htmlReply(200, selectionDecidedPage(*session, offers, unattended));
  return htmlReply(200, selectionPage(*session, offers, unattended));
}

HttpReply PageEndpoint::selectionPost(const std::string& sessionId, const std::string& body) {
  std::string action;
  std::set<int> chosen;
  for (const auto& [name, value] : parseFormData(body)) {
    // The last action wins. Offers are kept only as decimal strings of at most nine digits, so
    // stoi cannot overflow, and the set drops duplicates.
    if (name == "action")
      action = value;
    else if (name == "offer" && !value.empty() && value.size() < 10 &&
             std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      chosen.insert(std::stoi(value));
  }
  // The action is checked before the session, so a malformed form gets 400 even for an unknown
  // session.
  if (action != "install" && action != "cancel")
    return htmlReply(400, htmlPage("Bad request", "<p>Choose Install selected or Cancel.</p>"));

  const auto session = isSessionId(sessionId) ? storage_.session(sessionId, secondsSinceEpoch()) : std::nullopt;
  if (!session) return htmlReply(404, unknownSessionPage());
  std::vector<int> selected;
  // Only ordinals among the session's stored offers are kept, so an ordinal not offered is
  // dropped; cancel sends an empty list.
  if (action == "install")
    for (const auto& o : storage_.offers(sessionId))
      if (chosen.count(o.ordinal)) selected.push_back(o.ordinal);
  const SessionState state = action == "install" ? SessionState::Selected : SessionState::Cancelled;
  // decide_ returns false when the session was decided already. The session is read again
  // afterwards to show the stored outcome.
  const bool decidedNow = decide_(sessionId, state, selected);
  const auto decided = storage_.session(sessionId, secondsSinceEpoch());
  // If the second read finds nothing, the snapshot taken before deciding is shown with the 409.
  if (!decidedNow)
    return htmlReply(409, selectionDecidedPage(decided ? *decided : *session, storage_.offers(sessionId)));
  // A session that vanished between deciding and rereading gets the unknown-session page, with
  // status 200.
  return htmlReply(200, decided ? selectionDecidedPage(*decided, storage_.offers(sessionId)) : unknownSessionPage());
}

HttpReply PageEndpoint::feedbackGet(const std::string& sessionId) {
  if (!sessionExists(sessionId)) return htmlReply(404, unknownSessionPage());
  return htmlReply(200, feedbackPage(sessionId, {}, storage_.results(sessionId)));
}

HttpReply PageEndpoint::feedbackPost(const std::string& sessionId, const HttpRequest& request) {
  if (!sessionExists(sessionId)) return htmlReply(404, unknownSessionPage());
  StoredFeedback feedback;
  feedback.sessionId = sessionId;
  for (const auto& [name, value] : parseFormData(request.body)) {
    // Only a single digit from 1 to 5 sets the rating; the check below refuses feedback whose
    // rating is still 0.
    if (name == "rating" && value.size() == 1 && value[0] >= '1' && value[0] <= '5')
      feedback.rating = value[0] - '0';
    else if (name == "comment")
      feedback.comment = value;
  }
  if (feedback.rating == 0) return htmlReply(400, feedbackPage(sessionId, "Please choose a rating from 1 to 5."));
  // size() counts bytes, so a comment with multi-byte characters reaches the limit at fewer than
  // 2000 characters.
  if (feedback.comment.size() > kMaxComment)
    return htmlReply(400, feedbackPage(sessionId, "The comment is too long (2000 characters at most)."));
  // Validation comes first, so an invalid form is answered without reaching the rate limiter.
  if (!feedbackRate_.allow(request.peer))
    return htmlReply(429,
                     feedbackPage(sessionId, "Too much feedback has come from your address; please try again later."));
  // Storage refuses feedback once the session holds feedbackPerSession entries, and that refusal
  // is answered with 409.
  if (!storage_.addFeedback(feedback, secondsSinceEpoch(), limits_.feedbackPerSession))
    return htmlReply(409, feedbackPage(sessionId, "Your feedback on this update has already been recorded."));
  return htmlReply(200, feedbackThanksPage());
}

HttpReply PageEndpoint::crashReport(const HttpRequest& request) {
  // An empty body is refused before the rate limiter is consulted.
  if (request.body.empty()) return htmlReply(400, htmlPage("Bad request", "<p>The crash report is empty.</p>"));
  if (!crashReportRate_.allow(request.peer)) {
    HttpReply reply = htmlReply(429, htmlPage("Too many crash reports",
                                              "<p>Too many crash reports have come from your address; please try "
                                              "again later.</p>"));
    reply.note = "crash report refused: rate limit";
    return reply;
  }
  // The remote address, content type and raw body are stored; retentionSize is passed along with
  // them.
  storage_.addCrashReport(StoredCrashReport{request.remote, request.contentType, request.body}, secondsSinceEpoch(),
                          limits_.retentionSize);
  HttpReply reply = htmlReply(200, crashReportThanksPage());
  // The note gives only the report's size, not its content.
  reply.note = "crash report " + std::to_string(request.body.size()) + " bytes";
  return reply;
}

void PageEndpoint::forgetIdlePeers() {
  crashReportRate_.forgetIdle();
  feedbackRate_.forgetIdle();
}

}  // namespace kelto::service
