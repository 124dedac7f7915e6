/*
 * Formats each request or event as Text or logfmt, capping outside values at fixed lengths, and
 * sends every finished line through line(), which writes and flushes it under the mutex.
 */
#include "http/RequestLog.h"

#include "formats/Logfmt.h"
#include "formats/Printable.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kelto::service {

namespace {

std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // Only the sub-second part; to_time_t gives the whole seconds, which gmtime_r splits into UTC
  // fields.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buffer;
}

// Request targets and notes come from outside: one short line per request whatever they hold.
constexpr std::size_t kMaxMethod = 32;
constexpr std::size_t kMaxTarget = 512;
constexpr std::size_t kMaxNote = 512;
constexpr std::size_t kMaxMessage = 1024;

// Every logfmt line starts with the time and the event name, in that order.
LogfmtLine event(std::string_view name) {
  LogfmtLine line;
  line.bare("time", timestamp()).bare("event", name);
  return line;
}

}  // namespace

void RequestLog::request(std::string_view remote, std::string_view method, std::string_view target, unsigned status,
                         std::size_t bytes, double milliseconds, std::string_view note) {
  char timing[32];
  // One decimal: 12.345 ms is logged as 12.3.
  std::snprintf(timing, sizeof timing, "%.1f", milliseconds);
  if (format_ == LogFormat::Logfmt) {
    LogfmtLine fields = event("request");
    fields.add("remote", remote)
        .add("method", method, kMaxMethod)
        .add("target", target, kMaxTarget)
        .bare("status", std::to_string(status))
        .bare("bytes", std::to_string(bytes))
        .bare("ms", timing);
    if (!note.empty()) fields.add("note", note, kMaxNote);
    // Logfmt lines end here; the Text branch below is not reached.
    return line(fields.text());
  }
  std::string text(remote);
  text.append(" \"")
      .append(printable(method, kMaxMethod))
      .append(" ")
      .append(printable(target, kMaxTarget))
      .append("\" ");
  text.append(std::to_string(status)).append(" ").append(std::to_string(bytes)).append(" ").append(timing).append("ms");
  if (!note.empty()) text.append(" ").append(printable(note, kMaxNote));
  // Text lines carry the time stamp in front rather than as a field.
  line(timestamp() + " " + text);
}

void RequestLog::message(std::string_view text) {
  if (format_ == LogFormat::Logfmt) return line(event("message").add("msg", text, kMaxMessage).text());
  line(timestamp() + " " + printable(text, kMaxMessage));
}

void RequestLog::trouble(std::string_view text, std::size_t events) {
  if (format_ == LogFormat::Logfmt)
    return line(event("trouble").add("msg", text, kMaxMessage).bare("events", std::to_string(events)).text());
  // With 3 events the text becomes "text (3 such events since the last line)"; a single event is
  // logged as is.
  const std::string counted(events > 1 ? std::string(text) + " (" + std::to_string(events) +
                                             " such events since the last line)"
                                       : std::string(text));
  // Through message(), so the text is capped and stamped like any other message.
  message(counted);
}

void RequestLog::line(std::string_view text) {
  // The newline is added before locking, so the lock covers only one write and lines written
  // through this log do not interleave.
  std::string whole(text);
  whole += '\n';
  std::lock_guard lock(mutex_);
  out_ << whole << std::flush;
}

}  // namespace kelto::service
