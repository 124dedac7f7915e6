// The service answering calls that the agent's own protocol code builds, read back the way the agent reads them.
#include "catalogue/Catalogue.h"
#include "catalogue/Releases.h"
#include "core/Service.h"
#include "formats/Inflate.h"
#include "http/HttpServer.h"
#include "http/RequestLog.h"
#include "rpc/InventoryReader.h"
#include "storage/SqliteStorage.h"

#include "fakes/FakeSystemProfile.h"
#include "ports/KeltoException.h"
#include "profile/HostFacts.h"
#include "protocol/XmlDocument.h"
#include "protocol/XmlRpc.h"

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

using namespace kelto::service;
namespace net = boost::asio;
namespace http = boost::beast::http;

namespace {

std::string readFixture(const std::string& name) {
  // Reads the fixture as raw bytes, so the INF text reaches the catalogue unaltered.
  std::ifstream in(std::string(KELTO_SERVICE_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AgentCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name carries the process id, so concurrent test processes do not share files.
    dir = std::filesystem::temp_directory_path() / ("kelto-agent-calls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
      std::ofstream package(dir / "acme.zip", std::ios::binary);
      package << std::string(3000, 'Z');
    }
    // The file holds exactly 3000 bytes, the size given to the catalogue and expected later in the
    // reply.
    const auto p = catalogue.addPackage(CataloguePackage{"acme.zip", dir / "acme.zip", 3000, {}, {}});
    catalogue.addInf(p, "x64/acmenet.inf", readFixture("acme-net.inf"));
    releases.softwareVersion = 65537;
    releases.minProtocolVersion = 65549;
    storage = std::make_unique<SqliteStorage>(dir / "db.sqlite");
    HttpServerSettings httpSettings;
    httpSettings.holdTimeout = std::chrono::seconds(2);
    // Port 0 lets the system choose a free port; localEndpoint tells which. The 2-second hold
    // bounds how long a held updateDrivers call waits for a selection.
    server = std::make_unique<HttpServer>(io, "127.0.0.1", 0, log, httpSettings);
    base = "http://127.0.0.1:" + std::to_string(server->localEndpoint().port());
    ServiceSettings settings;
    settings.publicUrl = base;
    settings.sessionLifetime = std::chrono::hours(1);
    settings.limits.maxDevices = kMaxDevices;
    service =
        std::make_unique<Service>(std::make_shared<const Catalogue>(catalogue), releases, *storage, log, settings);
    server->start(*service);
    // The server runs on its own thread, so the blocking client calls from the test thread get
    // answered.
    runner = std::thread([this] { io.run(); });
  }

  void TearDown() override {
    // The io thread is stopped and joined before anything its handlers use is destroyed. Then
    // server, service and storage go, each before what it was built from.
    io.stop();
    runner.join();
    server.reset();
    service.reset();
    storage.reset();
    std::filesystem::remove_all(dir);
  }

  // POST as the agent's transport does: HTTP/1.0, its headers in its order, the call in one zlib stream.
  std::string post(const std::string& path, const kelto::XmlDocument& call) {
    // The client uses its own io_context with blocking calls, apart from the server's.
    net::io_context client;
    net::ip::tcp::socket socket(client);
    socket.connect(server->localEndpoint());
    // Version 10 is HTTP/1.0.
    http::request<http::string_body> request(http::verb::post, path, 10);
    request.set(http::field::connection, "keep-alive");
    request.set(http::field::content_encoding, "deflate");
    request.set(http::field::content_type, "text/xml; charset=UTF-8");
    request.body() = deflateZlib(call.Save());
    // prepare_payload sets Content-Length for the compressed body. The remaining headers are set
    // after it to keep the agent's order.
    request.prepare_payload();
    request.set(http::field::host, "127.0.0.1:" + std::to_string(server->localEndpoint().port()));
    request.set(http::field::accept, "text/html, */*");
    request.set(http::field::user_agent, "Mozilla/3.0 (compatible; Indy Library)");
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    // Faults also come back with status 200, so this holds for the fault test too.
    EXPECT_EQ(response.result_int(), 200u);
    return response.body();
  }

  void submitSelection(const std::string& sessionId, const std::string& form) {
    // Posts the selection form straight to Service::handle, without HTTP. The completion callback
    // is ignored, and std::get throws unless an immediate HttpReply comes back.
    HttpRequest r;
    r.method = "POST";
    r.target = "/driversearch/id/" + sessionId;
    r.contentType = "application/x-www-form-urlencoded";
    r.body = form;
    r.remote = r.peer = "test";
    const auto result = service->handle(r, [](HandleResult) {});
    ASSERT_EQ(std::get<HttpReply>(result).status, 200u);
  }

  static kelto::XmlDocument checkDriversCall(int devices = 1) {
    kelto::XmlDocument call = kelto::XmlDocument::NewCall();
    kelto::XmlElement& top = kelto::BeginCall(call, "kelto.checkDrivers");
    kelto::AddSessionId(top, "");
    kelto::AddSystemId(top, "{5B1C}");
    kelto::AddParam(top, "osVersion", "W7x64", false);
    kelto::AddMember(top, "hostName", "PC-\xFC", false);
    kelto::AddIntegerMember(top, "memorySize", 4095);
    kelto::XmlElement& data = kelto::AddTypedMember(top, "hardware", "array").AppendElement("data");
    // devices - 1 filler entries come first, each a device with only a description; the matching
    // device is always last. With 9 the call exceeds kMaxDevices.
    for (int extra = 1; extra < devices; ++extra)
      kelto::AddMember(kelto::AddTypedMember(data.AppendElement("value").AppendElement("struct"), "device", "struct"),
                       "description", "Another device", false);
    kelto::XmlElement& entry = data.AppendElement("value").AppendElement("struct");
    kelto::XmlElement& device = kelto::AddTypedMember(entry, "device", "struct");
    kelto::AddMember(device, "description", "Gigabit\r\n", false);
    // Two hardware ids separated by comma and space: the more specific one first, then the one
    // repeated as matchingDeviceId.
    kelto::AddMember(device, "hardwareIds", "PCI\\VEN_1234&DEV_0001&SUBSYS_00011234, PCI\\VEN_1234&DEV_0001", false);
    kelto::AddMember(device, "compatibleIds", "", false);
    kelto::AddMember(device, "manufacturer", "Acme", false);
    kelto::AddMember(device, "class", "Net", false);
    kelto::XmlElement& driver = kelto::AddTypedMember(entry, "driver", "struct");
    kelto::AddMember(driver, "description", "Old", false);
    kelto::AddMember(driver, "providerName", "", false);
    kelto::AddMember(driver, "date", kelto::FormatXMLRPCDate("6-21-2006"), true);
    kelto::AddMember(driver, "version", "1.0.0.0", false);
    kelto::AddMember(driver, "matchingDeviceId", "PCI\\VEN_1234&DEV_0001", false);
    return call;
  }

  // Just the session and system ids: the whole of a checkCompatibility or updateDrivers call here.
  static kelto::XmlDocument sessionCall(const char* method, const std::string& sessionId) {
    kelto::XmlDocument call = kelto::XmlDocument::NewCall();
    kelto::XmlElement& top = kelto::BeginCall(call, method);
    kelto::AddSessionId(top, sessionId);
    kelto::AddSystemId(top, "{5B1C}");
    return call;
  }

  // The reply's top struct, after the agent's reply check.
  static const kelto::XmlElement& replyStruct(const kelto::XmlDocument& reply) {
    // The fault check comes first, so a fault surfaces as an EKeltoException rather than as a
    // missing params element.
    kelto::CheckResponse(reply, false);
    return reply.DocumentElement()->RequiredChild("params").RequiredChild("param").RequiredChild("value").RequiredChild(
        "struct");
  }

  static std::string memberName(const kelto::XmlElement* m) { return std::string(m->RequiredChild("name").Text()); }

  // The device limit given to the service. The fault case sends one device more.
  static constexpr std::size_t kMaxDevices = 8;
  std::filesystem::path dir;
  Catalogue catalogue;
  ReleaseInfo releases;
  std::unique_ptr<SqliteStorage> storage;
  std::ostringstream logText;
  // The request log writes into logText.
  RequestLog log{logText};
  net::io_context io;
  std::unique_ptr<HttpServer> server;
  std::unique_ptr<Service> service;
  std::string base;
  std::thread runner;
};

TEST_F(AgentCalls, CheckCompatibilityRepliesWithTheThreeI4Members) {
  kelto::XmlDocument call = sessionCall("kelto.checkCompatibility", "");
  const auto reply = kelto::XmlDocument::Load(post("/xmlsearch/checkcompatibility", call));
  std::map<std::string, std::string> values;
  // Collected into a map, so the order of the members does not matter. minSoftwareVersion is not
  // set in SetUp and comes back 0.
  for (const auto* m : replyStruct(reply).Members())
    values[memberName(m)] = m->RequiredChild("value").RequiredChild("i4").Text();
  EXPECT_EQ(values, (std::map<std::string, std::string>{
                        {"minProtocolVersion", "65549"}, {"minSoftwareVersion", "0"}, {"softwareVersion", "65537"}}));
}

TEST_F(AgentCalls, DriverSessionFromInventoryToSelectedPackages) {
  const auto checked = kelto::XmlDocument::Load(post("/xmlsearch/checkdrivers", checkDriversCall()));
  std::string sessionId;
  for (const auto* m : replyStruct(checked).Members())
    if (memberName(m) == "sessionId") {
      sessionId = m->RequiredChild("value").RequiredChild("string").Text();
      break;
    }
  // A new session id has 32 characters.
  ASSERT_EQ(sessionId.size(), 32u);

  // The updateDrivers call is held until a selection is made, so it runs on another thread. Still
  // pending after 300 ms shows the hold.
  auto held = std::async(std::launch::async, [&] {
    return post("/xmlsearch/updatedrivers", sessionCall("kelto.updateDrivers", sessionId));
  });
  ASSERT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Submitting the form releases the held call, and get then returns its body.
  submitSelection(sessionId, "offer=0&action=install");
  const auto reply = kelto::XmlDocument::Load(held.get());
  kelto::CheckResponse(reply, true);

  const kelto::XmlElement* files = nullptr;
  for (const auto* m : replyStruct(reply).Members())
    if (memberName(m) == "files") {
      files = &m->RequiredChild("value").RequiredChild("array").RequiredChild("data");
      break;
    }
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->Children().size(), 1u);
  std::map<std::string, std::string> package;
  std::vector<std::string> infs;
  for (const auto* m : files->Children()[0]->RequiredChild("struct").Members()) {
    const auto& value = m->RequiredChild("value");
    const std::string name = memberName(m);
    // size is an i4, inf an array of strings, and every other member a string.
    if (name == "size")
      package[name] = value.RequiredChild("i4").Text();
    else if (name == "inf")
      for (const auto& v : value.RequiredChild("array").RequiredChild("data").Children())
        infs.emplace_back(v->RequiredChild("string").Text());
    else
      package[name] = value.RequiredChild("string").Text();
  }
  // The URL is the service's public URL plus /packages/ and the file name. matchingDeviceId echoes
  // the call's value.
  EXPECT_EQ(package, (std::map<std::string, std::string>{{"url", base + "/packages/acme.zip"},
                                                         {"size", "3000"},
                                                         {"matchingDeviceId", "PCI\\VEN_1234&DEV_0001"}}));
  // The catalogue path's forward slash is sent with a backslash.
  EXPECT_EQ(infs, std::vector<std::string>{"x64\\acmenet.inf"});
}

TEST_F(AgentCalls, UnansweredSelectionEndsInAnEmptyBody) {
  const auto checked = kelto::XmlDocument::Load(post("/xmlsearch/checkdrivers", checkDriversCall()));
  // sessionId is taken as the first member of the reply.
  const std::string sessionId(replyStruct(checked).Members()[0]->RequiredChild("value").RequiredChild("string").Text());
  // No selection arrives within the 2-second hold, so the body is empty while the status stays
  // 200.
  EXPECT_EQ(post("/xmlsearch/updatedrivers", sessionCall("kelto.updateDrivers", sessionId)), "");
}

TEST_F(AgentCalls, FaultsReachTheAgentAsItsErrorMessage) {
  const struct {
    const char* path;
    kelto::XmlDocument call;
    const char* message;
  } cases[] = {
      {"/xmlsearch/updatedrivers", sessionCall("kelto.updateDrivers", ""), "Error 4 - Unknown or expired session"},
      {"/xmlsearch/checkdrivers", checkDriversCall(kMaxDevices + 1),
       "Error 6 - \"hardware\" lists 9 values; at most 8 are accepted in one call"},
  };
  for (const auto& c : cases) {
    const auto reply = kelto::XmlDocument::Load(post(c.path, c.call));
    try {
      kelto::CheckResponse(reply, true);
      ADD_FAILURE() << "no fault raised for " << c.message;
    } catch (const kelto::EKeltoException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// "osInfo" as the agent's profile writes it, read by the service into the Windows it matches drivers for.
TEST(AgentOsInfo, TheServiceMatchesForTheVersionTheAgentReports) {
  kelto::fakes::FakeSystemInfo arm;  // the x86 agent emulated on Windows 11 ARM64, told 6.1 by GetVersionExA
  // The fake reports the true build 22631 and an ARM64 native machine, while the process
  // architecture is Intel.
  arm.TrueBuild = 22631;
  arm.NativeMachine = kelto::kImageFileMachineArm64;
  arm.NativeProcessorArchitecture = kelto::kProcessorArchitectureIntel;
  kelto::fakes::FakeSystemInfo unreadable;
  // With the version query failing, osInfo carries no build, so the target falls back to the short
  // name.
  unreadable.RtlVersionFails = true;
  struct Case {
    kelto::fakes::FakeSystemInfo* system;
    std::string target;
  } cases[] = {
      {&arm, "arm64 10.0 build 22631, workstation, suite mask 0x0100"},
      {&unreadable, "amd64 6.1, workstation (build and suite mask unknown)"},  // from the short name W7x64
  };
  for (const Case& c : cases) {
    kelto::XmlDocument call = kelto::XmlDocument::NewCall();
    kelto::XmlElement& top = kelto::BeginCall(call, "kelto.checkDrivers");
    kelto::AddSessionId(top, "");
    kelto::AddSystemId(top, "{5B1C}");
    kelto::AddOSVersion(top, *c.system);
    kelto::AddTypedMember(top, "hardware", "array").AppendElement("data");
    kelto::AddOSInfo(top, *c.system);
    // The saved call is parsed the way the service parses incoming calls; its single parameter is
    // the struct.
    const XmlRpcCall parsed = parseXmlRpcCall(call.Save());
    ASSERT_EQ(parsed.params.size(), 1u);
    const Inventory inventory = readInventory(parsed.params[0]);
    // osVersion reads W7x64 in both cases, yet the first target comes from osInfo's native machine
    // and true build, not from that name.
    EXPECT_EQ(inventory.osVersion, "W7x64");
    EXPECT_EQ(describeOsTarget(osTargetOf(inventory)), c.target);
  }
}

}  // namespace
