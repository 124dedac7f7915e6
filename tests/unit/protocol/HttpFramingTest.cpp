// Body framing read straight from bytes, whatever pieces they arrive in: whether the body counts as whole decides
// whether a transfer reports success, which the loopback tests cannot see once part of a body has arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "protocol/HttpClient.h"
#include "protocol/SocketReader.h"

namespace kelto {
namespace {

// A reader over bytes handed out at most piece bytes at a time, then the end of the stream.
TSocketReader ReaderOver(const std::string& bytes, size_t piece, size_t& offset) {
  return TSocketReader([&bytes, piece, &offset](void* data, size_t size) {
    const size_t count = std::min({size, piece, bytes.size() - offset});
    std::memcpy(data, bytes.data() + offset, count);
    offset += count;
    return static_cast<std::ptrdiff_t>(count);
  });
}

struct TFramingCase {
  const char* name;
  std::string reply;
  bool whole;  // the body counts as complete
  std::string body;
};

TEST(HttpFraming, SignedNumbersNeverFrameABody) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const TFramingCase cases[] = {
      {"chunks", chunked + "2\r\nok\r\n3;x\r\n!!!\r\n0\r\n\r\n", true, "ok!!!"},
      {"upper-case hex", chunked + "A\r\n0123456789\r\n0\r\n\r\n", true, "0123456789"},
      {"negative chunk size", chunked + "2\r\nok\r\n-1\r\n\r\n0\r\n\r\n", false, "ok"},
      {"minus zero ends no body", chunked + "2\r\nok\r\n-0\r\n\r\n", false, "ok"},
      {"plus sign", chunked + "+2\r\nok\r\n0\r\n\r\n", false, ""},
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, "ok"},
      {"until close", "HTTP/1.0 200 OK\r\n\r\nall", true, "all"},
  };
  for (const size_t piece : {size_t{1}, size_t{7}, std::string::npos}) {
    for (const auto& c : cases) {
      size_t offset = 0;
      TSocketReader reader = ReaderOver(c.reply, piece, offset);
      const auto head = ReadHttpResponseHead(reader);
      ASSERT_TRUE(head) << c.name;
      TMemoryStream body;
      TBodySink sink(body, kUnboundedBody, {});
      EXPECT_EQ(ReadHttpResponseBody(reader, *head, sink), c.whole) << c.name << " in pieces of " << piece;
      EXPECT_EQ(body.Bytes(), c.body) << c.name << " in pieces of " << piece;
    }
  }
}

TEST(HttpFraming, ALengthWithASignIsNoLength) {
  for (const char* length : {"-0", "-2", "+2"}) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::string(length) + "\r\n\r\nok";
    size_t offset = 0;
    TSocketReader reader = ReaderOver(reply, std::string::npos, offset);
    EXPECT_FALSE(ReadHttpResponseHead(reader)) << length;
  }
}

}  // namespace
}  // namespace kelto
