// A kelto.reportResults call read into what the storage keeps: anything but a fault or a report whose texts stay
// within their cap is a finding.
#include "rpc/CallReader.h"
#include "rpc/ResultsReader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace kelto::service;
  bool large = false;
  try {
    const XmlRpcCall call =
        readXmlRpcCall(std::string_view(reinterpret_cast<const char*>(data), size), "", 4096, large);
    if (call.params.size() != 1) return 0;
    const StoredResultsReport report = readResultsReport(call.params[0]);
    for (const StoredInstallResult& result : report.results)
      for (const std::string* text : {&result.packageUrl, &result.hardwareId, &result.infPath, &result.reason})
        if (text->size() > kMaxResultText) std::abort();
  } catch (const XmlRpcError&) {
  }
  return 0;
}
