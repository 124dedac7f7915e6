/*
 * inflateZlib decompresses a zlib stream in 16 KiB steps into a string capped at maxOutput.
 * deflateZlib compresses with compress2 at the default level into a buffer sized by compressBound
 * and then shrunk to the real length.
 */
#include "formats/Inflate.h"

#include <zlib.h>

namespace kelto::service {

std::optional<std::string> inflateZlib(std::string_view compressed, std::size_t maxOutput, bool* tooLarge) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(chunk, sizeof chunk - stream.avail_out);
    // Output beyond maxOutput stops the loop at once and sets *tooLarge when a pointer is given;
    // the result is nullopt.
    if (out.size() > maxOutput) {
      if (tooLarge) *tooLarge = true;
      rc = Z_MEM_ERROR;
      break;
    }
    if (rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      rc = Z_BUF_ERROR;  // input ended before the stream did
      break;
    }
  }
  // Only a stream that reached its end and consumed all input counts, so trailing bytes after the
  // stream also give nullopt.
  const bool complete = rc == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!complete) return std::nullopt;
  return out;
}

std::string deflateZlib(std::string_view plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
            static_cast<uLong>(plain.size()), Z_DEFAULT_COMPRESSION);
  out.resize(size);
  return out;
}

}  // namespace kelto::service
