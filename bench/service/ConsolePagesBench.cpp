// Response times of the console's overview and machines pages with a whole fleet stored (10,000 machines with 300
// devices each by default), and the memory it takes to serve them. The seeded database is kept in the folder given,
// so a second run measures at once.
//   console_pages_bench [--dir DIR] [--database postgresql://...] [--machines N] [--devices N] [--rounds N]
#include "console/ConsoleActions.h"
#include "console/ConsoleEndpoint.h"
#include "storage/OpenStorage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace kelto::service;

namespace {

// The p95 goal, in milliseconds, for the overview and machines pages; missing it makes the program
// exit with 1.
constexpr double kTargetMs = 200;

struct Options {
  std::filesystem::path dir = "console-bench";
  std::string database;
  int machines = 10000;
  int devices = 300;
  int rounds = 40;
};

// Arguments are read as name and value pairs: unknown names are skipped, a last name without a
// value is ignored, and a count that is not a number makes std::stoi throw.
Options optionsOf(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--dir")
      o.dir = value;
    else if (name == "--database")
      o.database = value;
    else if (name == "--machines")
      o.machines = std::stoi(value);
    else if (name == "--devices")
      o.devices = std::stoi(value);
    else if (name == "--rounds")
      o.rounds = std::stoi(value);
  }
  return o;
}

MachineCheckIn machine(int n, int devices, std::int64_t now) {
  char host[32], id[48];
  std::snprintf(host, sizeof host, "PC-%05d", n);
  // n * 2654435761u wraps modulo 2^32: machine 1 gets {9E3779B1-0000-4000-8000-000000000001}, the
  // id the machine page below asks for.
  std::snprintf(id, sizeof id, "{%08X-0000-4000-8000-%012X}", n * 2654435761u, n);
  // Last check-ins are spread over ten days, by n % 10 days before now.
  MachineCheckIn c{id, host, "W10x64", "10.0 build 19045 amd64", "bench-session", now - (n % 10) * 86400, {}};
  for (int d = 0; d < devices; ++d) {
    MachineDevice device;
    char hardwareId[64];
    std::snprintf(hardwareId, sizeof hardwareId, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X", 0x1000 + d % 40, d, n % 97);
    device.description = "Device " + std::to_string(d);
    device.hardwareId = hardwareId;
    device.hardwareIds = hardwareId;
    // Of 300 devices, 100 (d % 3 == 0) are System, 18 have no driver, 60 are unmatched and 6 are
    // offered a package.
    device.className = d % 3 ? "Net" : "System";
    device.hasDriver = d % 17 != 0;
    device.matched = d % 5 != 0;
    device.provider = "Vendor " + std::to_string(d % 40);
    device.version = "10.0." + std::to_string(d) + ".1";
    device.date = "20230101T00:00:00";
    device.offeredPackage = d % 50 == 0 ? "pkg-" + std::to_string(d) + ".zip" : "";
    c.devices.push_back(std::move(device));
  }
  return c;
}

void seed(Storage& storage, const Options& o) {
  // Machines already stored are kept and seeding goes on from their count, so an interrupted run
  // resumes and a complete database is left as it is.
  const auto have = storage.fleet().machines(MachineQuery{}).total;
  if (have >= o.machines) return;
  std::cerr << "seeding " << o.machines << " machines with " << o.devices << " devices each...\n";
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t now = secondsSinceEpoch();
  for (int n = static_cast<int>(have); n < o.machines; ++n)
    storage.fleet().recordCheckIn(machine(n, o.devices, now), n % 10 ? "broad" : "pilot");
  std::cerr << "seeded in "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count()
            << " s\n";
}

// Finds the status line that starts with field; std::stol skips the spaces and stops at " kB"; -1
// when there is no such line.
long residentKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

struct Timing {
  double p50 = 0;
  double p95 = 0;
};

Timing measure(ConsoleEndpoint& console, const Caller& caller, const std::vector<std::string>& targets, int rounds) {
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r)
    for (const std::string& target : targets) {
      HttpRequest request;
      request.method = "GET";
      request.target = target;
      const auto start = std::chrono::steady_clock::now();
      const HttpReply reply = console.handle(request, caller);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      // A reply that is not 200 throws, ending the run without any figures.
      if (reply.status != 200) throw std::runtime_error(target + " answered " + std::to_string(reply.status));
    }
  std::sort(ms.begin(), ms.end());
  // Nearest-rank percentiles on the sorted times: 40 rounds over the seven machines targets give
  // 280 samples, p50 at index 140 and p95 at index 266.
  return Timing{ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = optionsOf(argc, argv);
  std::filesystem::create_directories(o.dir);
  std::string where;
  // Messages from opening the storage go to stderr; where receives the text printed in the first
  // line of the results.
  const auto storage = openStorage(
      o.database, o.dir, 2, [](const std::string& m) { std::cerr << m << "\n"; }, where);
  seed(*storage, o);
  // The catalogue is empty: the pages only read the stored fleet.
  CurrentCatalogue catalogue(std::make_shared<const Catalogue>());
  StoredAuditSink audit(*storage);
  ConsoleEndpoint console(*storage, catalogue, audit);
  const Caller caller{"bench", Role::Viewer, "", "127.0.0.1", false};

  const struct {
    const char* name;
    std::vector<std::string> targets;
  } pages[] = {
      {"overview", {"/console/"}},
      {"machines",
       {"/console/machines", "/console/machines?page=150", "/console/machines?sort=seen&dir=desc",
        "/console/machines?sort=devices&page=40", "/console/machines?q=PC-04", "/console/machines?ring=pilot",
        "/console/machines?filter=without-offer&sort=os"}},
      {"machine", {"/console/machines/%7B9E3779B1-0000-4000-8000-000000000001%7D"}},
      {"api-machines", {"/api/v1/machines?per_page=100&page=7"}},
      {"missing", {"/console/missing-drivers"}},
  };
  bool met = true;
  std::printf("%s: %d machines x %d devices\n", where.c_str(), o.machines, o.devices);
  for (const auto& page : pages) {
    const Timing t = measure(console, caller, page.targets, o.rounds);
    // Only the overview and machines pages count toward the goal; the others are printed for
    // reference.
    const bool targeted = std::string(page.name) == "overview" || std::string(page.name) == "machines";
    met = met && (!targeted || t.p95 < kTargetMs);
    std::printf("%-13s p50 %7.1f ms  p95 %7.1f ms%s\n", page.name, t.p50, t.p95,
                targeted ? (t.p95 < kTargetMs ? "  (target < 200 ms: met)" : "  (target < 200 ms: MISSED)") : "");
  }
  // VmRSS is the memory resident now, VmHWM its peak over the run.
  std::printf("memory: %ld KiB resident, %ld KiB at most\n", residentKiB("VmRSS:"), residentKiB("VmHWM:"));
  return met ? 0 : 1;
}
