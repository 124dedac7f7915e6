// CPU cost of one kelto.checkDrivers call inside the service (inflate, parse, match, store, reply),
// for a 300-device inventory against a 10,000-INF catalogue, without sockets or a load generator.
#include "catalogue/Catalogue.h"
#include "catalogue/Releases.h"
#include "core/Service.h"
#include "formats/Inflate.h"
#include "http/RequestLog.h"
#include "storage/SqliteStorage.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <sstream>

using namespace kelto::service;

namespace {

// Four uppercase hex digits of the low 16 bits: 0x1F3 gives "01F3", 0x12345 gives "2345".
std::string hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
  return b;
}

// INF n belongs to vendor 0x1000 + n / 50 and lists four devices from (n % 50) * 4: n = 123 gives
// vendor 1002 with DEV_005C to DEV_005F, under each of the three model sections.
std::string infText(unsigned n) {
  const unsigned vendor = 0x1000 + n / 50, first = (n % 50) * 4;
  std::string models;
  for (unsigned d = 0; d < 4; ++d)
    models += "\"Device " + hex4(first + d) + "\" = Install, PCI\\VEN_" + hex4(vendor) + "&DEV_" + hex4(first + d) +
              ", PCI\\VEN_" + hex4(vendor) + "&CC_0200\n";
  return "[Version]\nProvider=%V%\nDriverVer=" + std::to_string(1 + n % 12) + "/" + std::to_string(1 + n % 28) + "/" +
         std::to_string(2005 + n % 10) + ",1." + std::to_string(n % 99) + ".0." + std::to_string(n) +
         "\n[Manufacturer]\n%V%=Models,NTx86,NTamd64,NTamd64.6.1\n[Models.NTx86]\n" + models + "[Models.NTamd64]\n" +
         models + "[Models.NTamd64.6.1]\n" + models + "[Strings]\nV=\"Vendor " + hex4(vendor) + "\"\n";
}

// The value is inserted as given, so it must already be markup, with & written as &amp;.
std::string member(const std::string& name, const std::string& value) {
  return "<member><name>" + name + "</name><value>" + value + "</value></member>";
}

std::string inventoryCall(unsigned devices, unsigned infs) {
  std::string hardware;
  for (unsigned d = 0; d < devices; ++d) {
    // Device d matches INF (d * 7919) % infs, which spreads the devices over the catalogue: with
    // 10,000 INFs, d = 2 picks INF 5838.
    const unsigned n = (d * 7919) % infs;
    // The id is one of the four devices of INF n, chosen by d % 4: d = 2, n = 5838 gives
    // PCI\VEN_1074&DEV_009A.
    const std::string id = "PCI\\VEN_" + hex4(0x1000 + n / 50) + "&amp;DEV_" + hex4((n % 50) * 4 + d % 4);
    // Each entry carries the id with and without a SUBSYS part, a nil manufacturer and a driver
    // dated 2004, before every date in the catalogue.
    hardware +=
        "<value><struct>" +
        member("device",
               "<struct>" + member("description", "<string>Device</string>") +
                   member("hardwareIds", "<string>" + id + "&amp;SUBSYS_0001, " + id + "</string>") +
                   member("compatibleIds", "<string>PCI\\VEN_" + hex4(0x1000 + n / 50) + "&amp;CC_0200</string>") +
                   member("manufacturer", "<nil/>") + member("class", "<string>Net</string>") + "</struct>") +
        member("driver", "<struct>" + member("date", "<dateTime.iso8601>20040101T00:00:00</dateTime.iso8601>") +
                             member("version", "<string>1.0.0.0</string>") +
                             member("matchingDeviceId", "<string>" + id + "</string>") + "</struct>") +
        "</struct></value>";
  }
  return "<?xml version=\"1.0\" "
         "encoding=\"UTF-8\"?><methodCall><methodName>kelto.checkDrivers</methodName><params><param><value><struct>" +
         member("sessionId", "<nil/>") + member("systemId", "<string>bench</string>") +
         member("osVersion", "<string>W7x64</string>") +
         member("hardware", "<array><data>" + hardware + "</data></array>") +
         "</struct></value></param></params></methodCall>";
}

void CheckDrivers(benchmark::State& state) {
  // The INF count comes first and the device count second, as in Args below.
  const unsigned infs = static_cast<unsigned>(state.range(0));
  const unsigned devices = static_cast<unsigned>(state.range(1));
  Catalogue catalogue;
  // Each INF is added in a package of its own, named p<n>.zip.
  for (unsigned n = 0; n < infs; ++n)
    catalogue.addInf(
        catalogue.addPackage(CataloguePackage{"p" + std::to_string(n) + ".zip", "/dev/null", 1000, {}, {}}), "dev.inf",
        infText(n));
  // The process id keeps runs started at the same time off each other's databases.
  const auto dir = std::filesystem::temp_directory_path() / ("kelto-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    SqliteStorage storage(dir / "db.sqlite");
    std::ostringstream logText;
    RequestLog log(logText);
    ReleaseInfo releases;
    ServiceSettings settings;
    settings.publicUrl = "http://127.0.0.1:8080";
    settings.limits.workers = 1;
    Service service(std::make_shared<const Catalogue>(std::move(catalogue)), releases, storage, log, settings);
    HttpRequest request;
    request.method = "POST";
    request.target = "/xmlsearch/checkdrivers";
    request.contentType = "text/xml";
    request.contentEncoding = "deflate";
    // The body is deflated once, outside the loop, so only the service's inflating is timed.
    request.body = deflateZlib(inventoryCall(devices, infs));
    request.remote = request.peer = "bench";
    for (auto _ : state) {
      // The call is answered on the service's worker; the time includes the hand-over both ways.
      std::promise<HandleResult> answered;
      service.handle(request, [&answered](HandleResult result) { answered.set_value(std::move(result)); });
      // Blocks until the worker calls back with the answer.
      auto result = answered.get_future().get();
      benchmark::DoNotOptimize(result);
    }
  }
  std::filesystem::remove_all(dir);
}

// UseRealTime, since the work is done on the service's worker and the CPU time of the benchmark's
// own thread would miss it.
BENCHMARK(CheckDrivers)->Args({10000, 300})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
