/*
 * Pulls grouping facts out of a crash report's text. linesOf splits the text into lines without
 * CR, and crashFacts takes the first Exception class line. topOwnFrame finds the first
 * agent-module frame in the Exception stack block, and procedureOf trims it to the procedure.
 * agentVersionIn reads the version from the line under the agent's module entry.
 */
#include "formats/CrashSignature.h"

#include <algorithm>
#include <vector>

namespace kelto::service {

namespace {

constexpr std::string_view kAgentModule = "KeltoAgent.exe";
constexpr std::size_t kMaxSignature = 200;

// A last line without a newline is kept, a text ending in a newline yields no trailing empty line,
// and an empty text gives no lines.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Returns an empty view when the line does not start with prefix, so a prefix followed by nothing
// looks the same as no match.
std::string_view after(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix ? line.substr(prefix.size()) : std::string_view();
}

// "(00012345){KeltoAgent.exe} [00412345] Unit.Proc (Line 12, ...) + $4": the procedure, without where in it.
std::string_view procedureOf(std::string_view frame) {
  const auto bracket = frame.find("] ");
  if (bracket == std::string_view::npos) return {};
  std::string_view where = frame.substr(bracket + 2);
  return where.substr(0, std::min(where.find(" ("), where.find(" +")));
}

// The first frame of the exception's stack in the agent's own module.
std::string_view topOwnFrame(const std::vector<std::string_view>& lines) {
  // Without an Exception stack line, stack is end and the loop never runs; otherwise the search
  // stops at the first later line that begins with '-'.
  const auto stack = std::find(lines.begin(), lines.end(), "Exception stack");
  for (auto line = stack; line != lines.end(); ++line) {
    if (line != stack && !line->empty() && line->front() == '-') break;  // the block's delimiter
    const auto module = line->find('{');
    // Matches a line whose text right after its first '{' starts with KeltoAgent.exe.
    if (module != std::string_view::npos && line->substr(module + 1, kAgentModule.size()) == kAgentModule)
      return procedureOf(*line);
  }
  return {};
}

// "[00400000] C:\...\KeltoAgent.exe" and, below it, "           1.4.0.0 - 1.4".
std::string agentVersionIn(const std::vector<std::string_view>& lines) {
  // The bound i + 1 < size leaves room for the version line, so a module line that is the report's
  // last line is never used.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty() || line.front() != '[' || line.size() < kAgentModule.size() ||
        line.substr(line.size() - kAgentModule.size()) != kAgentModule)
      continue;
    // The version follows an 11-character column that may hold the module's header image base.
    const std::string_view version = lines[i + 1].substr(std::min<std::size_t>(11, lines[i + 1].size()));
    return std::string(version.substr(0, version.find(" - ")));
  }
  return {};
}

}  // namespace

CrashFacts crashFacts(std::string_view report) {
  const std::vector<std::string_view> lines = linesOf(report);
  std::string_view exceptionClass;
  for (const std::string_view line : lines)
    if (const auto name = after(line, "Exception class: "); !name.empty()) {
      exceptionClass = name;
      break;
    }
  CrashFacts facts;
  const std::string_view frame = topOwnFrame(lines);
  // If neither is found the signature is (unknown); a frame without a class gives "(unknown
  // exception) at" plus the frame; a class without a frame is the class alone.
  if (exceptionClass.empty() && frame.empty())
    facts.signature = "(unknown)";
  else
    facts.signature = std::string(exceptionClass.empty() ? "(unknown exception)" : exceptionClass) +
                      (frame.empty() ? std::string() : " at " + std::string(frame));
  // Cut to at most kMaxSignature (200) bytes, whichever case produced it.
  facts.signature = facts.signature.substr(0, kMaxSignature);
  facts.agentVersion = agentVersionIn(lines);
  if (facts.agentVersion.find_first_not_of("0123456789.") != std::string::npos) facts.agentVersion.clear();
  return facts;
}

}  // namespace kelto::service
