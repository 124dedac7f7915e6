#include "protocol/RequestBody.h"

#include <zlib.h>

#include <new>

#include "ports/KeltoException.h"

namespace kelto {

std::string CompressRequestBody(std::string_view callText) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  std::string body(deflateBound(&stream, static_cast<uLong>(callText.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(callText.data()));
  stream.avail_in = static_cast<uInt>(callText.size());
  stream.next_out = reinterpret_cast<Bytef*>(body.data());
  stream.avail_out = static_cast<uInt>(body.size());
  const int result = deflate(&stream, Z_FINISH);
  body.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw EKeltoException("Cannot compress the request");
  return body;
}

}  // namespace kelto
