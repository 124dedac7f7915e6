/*
 * Wraps body HTML in a complete document with the service's shared head, inline style and an h1
 * repeating the title. It also packs a body and status into an HttpReply. The title is escaped in
 * both places it appears.
 */
#include "pages/Html.h"

#include "formats/Escape.h"

namespace kelto::service {

std::string htmlPage(std::string_view title, std::string_view bodyHtml) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
  out += escapeHtml(title);
  out +=
      "</title><style>"
      "body{font-family:sans-serif;margin:2em;color:#222}"
      "table{border-collapse:collapse;margin:1em 0}"
      "th,td{border:1px solid #ccc;padding:.35em .6em;text-align:left;vertical-align:top}"
      "th{background:#f0f0f0}.rank{color:#666;font-size:.85em}"
      "button{padding:.4em 1.2em;margin-right:.5em}"
      "</style></head><body>\n<h1>";
  out += escapeHtml(title);
  out += "</h1>\n";
  // bodyHtml is inserted unchanged, so any text in it must already be escaped.
  out += bodyHtml;
  out += "\n</body></html>\n";
  return out;
}

// Only status and body are set; every other HttpReply field keeps its default.
HttpReply htmlReply(unsigned status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

}  // namespace kelto::service
