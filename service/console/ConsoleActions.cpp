/*
 * Carries out the console's write actions. run checks the action against a fixed table and the
 * caller's role with mayAct, then hands the fields to the package, machine-ring or unattended-ring
 * step. Each step checks its fields and the stored state, changes one value through the storage,
 * and returns that value before and after. run copies those into an audit entry, and only when the
 * step returned 200. A refusal carries its HTTP status and a message for the person, and the
 * storage is left as it was.
 */
#include "console/ConsoleActions.h"

#include <algorithm>

namespace kelto::service {

namespace {

// Each action name has exactly one slash; auditName and the "packages/" dispatch in run rely on
// that.
constexpr std::string_view kActions[] = {"packages/promote", "packages/block", "packages/pause",
                                         "packages/resume",  "machines/ring",  "rings/unattended"};

// What the console's pause records, as `package pause` records the administrator's.
constexpr std::string_view kOperatorPause = "an operator paused it";

ActionOutcome refused(unsigned status, std::string message) {
  ActionOutcome outcome;
  outcome.status = status;
  outcome.message = std::move(message);
  return outcome;
}

ActionOutcome done(std::string message, std::string subject, std::string before, std::string after) {
  return ActionOutcome{200, std::move(message), std::move(subject), std::move(before), std::move(after)};
}

// A missing field reads as an empty string, which the package, ring and unattended checks then
// refuse with 400.
std::string fieldOf(const std::map<std::string, std::string>& fields, const std::string& name) {
  const auto found = fields.find(name);
  return found == fields.end() ? std::string() : found->second;
}

bool knownRing(const std::string& ring) {
  return ring == kPilotRing || ring == kBroadRing;
}

// The audit log's name of an action: "package.promote", "machine.ring", "ring.unattended".
std::string auditName(std::string_view action) {
  std::string name(action);
  const auto slash = name.find('/');
  // find cannot miss here, because run calls this only for names in kActions, and each of them
  // holds a slash.
  name[slash] = '.';
  // Drops the plural s before the dot: "packages/promote" becomes "packages.promote" and then
  // "package.promote"; "machines/ring" becomes "machine.ring".
  if (name[slash - 1] == 's') name.erase(slash - 1, 1);
  return name;
}

}  // namespace

bool ConsoleActions::known(std::string_view action) {
  return std::find(std::begin(kActions), std::end(kActions), action) != std::end(kActions);
}

ActionOutcome ConsoleActions::run(std::string_view action, const std::map<std::string, std::string>& fields,
                                  const Caller& caller) {
  // The action is checked before the role, so an unknown action gets 404 even from a read-only
  // caller.
  if (!known(action)) return refused(404, "There is no action " + std::string(action) + ".");
  if (!mayAct(caller.role, Role::Operator))
    return refused(403, "Your role may only read; this needs an operator or an admin.");
  ActionOutcome outcome;
  // Nine is the length of "packages/", so the verb passed on is promote, block, pause or resume; a
  // known action that is not "machines/ring" lands in the last branch.
  if (action.substr(0, 9) == "packages/")
    outcome = packageAction(action.substr(9), fieldOf(fields, "package"));
  else if (action == "machines/ring")
    outcome = moveMachine(fieldOf(fields, "machine"), fieldOf(fields, "ring"));
  else
    outcome = setUnattended(fieldOf(fields, "ring"), fieldOf(fields, "unattended"));
  if (outcome.status == 200)
    audit_.record(AuditEntry{secondsSinceEpoch(), caller.user, caller.address, auditName(action), outcome.subject,
                             outcome.before, outcome.after});
  return outcome;
}

bool ConsoleActions::inCatalogue(const std::string& package) const {
  const auto catalogue = catalogue_.get();
  const auto& packages = catalogue->packages();
  return std::any_of(packages.begin(), packages.end(),
                     [&](const CataloguePackage& p) { return p.relativePath == package; });
}

ActionOutcome ConsoleActions::packageAction(std::string_view verb, const std::string& package) {
  if (package.empty()) return refused(400, "Name the package.");
  FleetStore& fleet = storage_.fleet();
  const std::int64_t now = secondsSinceEpoch();
  // Pause and resume touch only the paused set, not the state row. Pause needs the package in the
  // current catalogue, but resume does not, so a package whose file has gone can still be resumed.
  if (verb == "pause" || verb == "resume") {
    const bool paused = storage_.pausedPackages().count(package) > 0;
    if (verb == "pause") {
      if (!inCatalogue(package)) return refused(404, "The catalogue has no package " + package + ".");
      if (paused) return refused(409, package + " is paused already.");
      storage_.setPaused(package, std::string(kOperatorPause), now);
      return done(package + " is paused: it is offered to no machine.", package, "offered", "paused");
    }
    if (!paused) return refused(409, package + " is not paused.");
    storage_.setPaused(package, std::nullopt, now);
    return done(package + " is offered again; its earlier reports no longer count towards a pause.", package, "paused",
                "offered");
  }
  // A catalogued package is registered with the blocked state first, so it can be blocked even
  // before it has a state row. A package that has a state row but no file is still blocked below.
  if (verb == "block" && inCatalogue(package)) fleet.registerPackages({package}, kBlockedState, now);
  const auto states = fleet.packageStates();
  const auto known =
      std::find_if(states.begin(), states.end(), [&](const PackageStateRow& s) { return s.package == package; });
  // Promote and block both need a state row; a name that is neither stored nor just registered
  // gets 404.
  if (known == states.end()) return refused(404, "The catalogue has and had no package " + package + ".");
  if (verb == "promote") {
    // Only a pilot package can be promoted; any other state gets 409 naming that state.
    if (known->state != kPilotState) return refused(409, package + " is not in pilot but " + known->state + ".");
    const auto before = fleet.setPackageState(package, kBroadState, now);
    return done(package + " is promoted: every ring is offered it.", package, before.value_or(""),
                std::string(kBroadState));
  }
  // Any verb left here is block, since run passes only the four package verbs.
  const auto before = fleet.setPackageState(package, kBlockedState, now);
  return done(package + " is blocked: it is never offered again.", package, before.value_or(""),
              std::string(kBlockedState));
}

ActionOutcome ConsoleActions::moveMachine(const std::string& machine, const std::string& ring) {
  if (!knownRing(ring)) return refused(400, "The rings are pilot and broad.");
  const auto before = storage_.fleet().pinRing(machine, ring);
  // pinRing yields the previous ring, or nothing when no machine has that id; nothing becomes 404.
  if (!before) return refused(404, "No machine with system id " + machine + " has checked in.");
  return done("The machine is in the " + ring + " ring.", machine, *before, ring);
}

ActionOutcome ConsoleActions::setUnattended(const std::string& ring, const std::string& value) {
  if (!knownRing(ring)) return refused(400, "The rings are pilot and broad.");
  // "on" and "true" switch it on, "off" and "false" switch it off; anything else is refused before
  // the storage is touched.
  const bool on = value == "on" || value == "true";
  if (!on && value != "off" && value != "false") return refused(400, "Say on or off.");
  const auto before = storage_.fleet().setUnattended(ring, on);
  if (!before) return refused(404, "There is no ring " + ring + ".");
  return done(on ? "The " + ring + " ring installs unattended." : "The " + ring + " ring waits for a selection.", ring,
              *before ? "on" : "off", on ? "on" : "off");
}

void StoredAuditSink::record(const AuditEntry& e) {
  storage_.fleet().addAudit(StoredAuditEntry{0, e.time, e.user, e.address, e.action, e.subject, e.before, e.after});
}

}  // namespace kelto::service
