// The reply reader on arbitrary bytes: it either builds a document or raises EXmlError, never anything else.
// Whatever it accepts, CheckResponse can judge, and the writer turns into XML that the reader accepts again.
#include <cstdint>
#include <cstdlib>

#include "ports/KeltoException.h"
#include "protocol/XmlRpc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace kelto;
  XmlDocument document;
  try {
    document = XmlDocument::Load(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const EXmlError&) {
    return 0;
  }
  try {
    CheckResponse(document, false);
  } catch (const EKeltoException&) {
  } catch (const EXmlError&) {
  }
  if (document.DocumentElement()) {
    try {
      XmlDocument::Load(document.Save());
    } catch (const EXmlError&) {
      std::abort();  // the writer made something the reader refuses
    }
  }
  return 0;
}
