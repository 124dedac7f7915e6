#pragma once

#include <windows.h>

#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/LoopbackPeer.h"
#include "support/TestFolder.h"
#include "support/TestFiles.h"

namespace kelto::updatetest {

using test::ReadFile;
using test::WriteFile;

// A path the build passes (a Linux path) as Wine sees it: the Unix root is drive Z:.
inline std::string WinePath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

inline bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The call text of a posted request: the body after the head, inflated.
inline std::string PostedCall(const std::string& request) {
  const std::string body = request.substr(request.find("\r\n\r\n") + 4);
  std::string out(1 << 20, '\0');
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(body.data()),
                 static_cast<uLong>(body.size())) != Z_OK)
    return {};
  out.resize(size);
  return out;
}

inline void SendHttpReply(TSocket& connection, const std::string& body) {
  connection.SendAll("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
}

inline std::string StructReply(const std::string& members) {
  return "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>" + members +
         "</struct></value></param></params></methodResponse>";
}

inline std::string I4Member(const std::string& name, const std::string& value) {
  return "<member><name>" + name + "</name><value><i4>" + value + "</i4></value></member>";
}

using test::TTestFolder;

}  // namespace kelto::updatetest
