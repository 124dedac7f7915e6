// Writing a checkDrivers-sized call and reading a 1 MB reply, each beside pugixml doing the same on the same
// document. Every iteration times both; the counters give the mean time of each and ours_per_pugixml, the ratio
// (below 1: we are faster), all in CPU time of the thread. Run it from the release preset's build.
#include <benchmark/benchmark.h>

#include <time.h>

#include <pugixml.hpp>

#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

// CPU time of this thread: the machine is shared, and wall time would count the other loads.
double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// ~300 devices of ~20 members each, as the hardware report sends them.
XmlDocument CheckDriversCall() {
  XmlDocument document = XmlDocument::NewCall();
  XmlElement& call = BeginCall(document, "kelto.checkDrivers");
  AddSessionId(call, "");
  AddSystemId(call, "{6F1A2B3C-4D5E-6F70-8192-A3B4C5D6E7F8}");
  AddMember(call, "hostName", "WORKSTATION-17", false);
  AddIntegerMember(call, "memorySize", 16384);
  XmlElement& hardware = AddTypedMember(call, "hardware", "array").AppendElement("data");
  for (int i = 0; i < 300; ++i) {
    XmlElement& device = hardware.AppendElement("value").AppendElement("struct");
    const std::string n = std::to_string(i);
    AddMember(device, "class", "Net", false);
    AddMember(device, "classGuid", "{4D36E972-E325-11CE-BFC1-08002BE10318}", false);
    AddMember(device, "description", "Intel(R) Ethernet Connection I219-LM #" + n, false);
    AddMember(device, "friendlyName", i % 3 ? "" : "Ethernet " + n, false);
    AddMember(device, "hardwareId", "PCI\\VEN_8086&DEV_15B7&SUBSYS_07A11028&REV_31, PCI\\VEN_8086&DEV_15B7", false);
    AddMember(device, "compatibleIds", "PCI\\VEN_8086&CC_020000, PCI\\VEN_8086&CC_0200, PCI\\CC_020000", false);
    AddMember(device, "manufacturer", "Intel \"Corporation\"", false);
    AddMember(device, "location", "PCI bus 0, device 31, function 6", false);
    AddMember(device, "service", "e1dexpress", false);
    AddMember(device, "enumerator", "PCI", false);
    AddMember(device, "capabilities", "CM_DEVCAP_SILENTINSTALL, CM_DEVCAP_UNIQUEID", false);
    AddMember(device, "configFlags", "", false);
    AddMember(device, "instanceId", "PCI\\VEN_8086&DEV_15B7&SUBSYS_07A11028&REV_31\\3&11583659&0&FE" + n, false);
    AddMember(device, "problem", "", false);
    AddMember(device, "status", "DN_DRIVER_LOADED, DN_STARTED, DN_DISABLEABLE", false);
    XmlElement& driver = AddTypedMember(device, "driver", "struct");
    AddMember(driver, "description", "Intel(R) Ethernet Connection I219-LM", false);
    AddMember(driver, "providerName", "Intel", false);
    AddMember(driver, "date", FormatXMLRPCDate("6-21-2016"), true);
    AddMember(driver, "version", "12.15.22.6", false);
    AddMember(driver, "matchingDeviceId", "pci\\ven_8086&dev_15b7&subsys_07a11028", false);
  }
  return document;
}

// A reply of about 1 MB: a session and a long list of packages.
std::string LargeReply() {
  XmlDocument document;
  XmlElement& strukt = document.SetDocumentElement("methodResponse")
                           .AppendElement("params")
                           .AppendElement("param")
                           .AppendElement("value")
                           .AppendElement("struct");
  AddSessionId(strukt, "a1b2c3d4e5f60718293a4b5c6d7e8f90");
  XmlElement& files = AddTypedMember(strukt, "files", "array").AppendElement("data");
  for (int i = 0; document.Save().size() < 1000000; ++i) {
    for (int j = 0; j < 100; ++j, ++i) {
      XmlElement& package = files.AppendElement("value").AppendElement("struct");
      AddMember(package, "url", "http://127.0.0.1:8080/files/package-" + std::to_string(i) + ".zip?a=1&b=2", false);
      AddIntegerMember(package, "size", 1048576 + i);
      AddMember(package, "matchingDeviceId", "PCI\\VEN_8086&DEV_15B7&SUBSYS_07A11028", false);
      XmlElement& infs = AddTypedMember(package, "infFiles", "array").AppendElement("data");
      infs.AppendElement("value").AppendElement("string").SetText("e1d65x64.inf");
      infs.AppendElement("value").AppendElement("string").SetText("e1d68x64.inf");
      AddMember(package, "fileExt", ".zip", false);
    }
  }
  return document.Save();
}

void CopyTree(const XmlElement& from, pugi::xml_node to) {
  pugi::xml_node element = to.append_child(std::string(from.Name()).c_str());
  if (!from.Text().empty()) element.append_child(pugi::node_pcdata).set_value(std::string(from.Text()).c_str());
  for (const auto& child : from.Children()) CopyTree(*child, element);
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

void Report(benchmark::State& state, double ours, double pugixml, size_t bytes) {
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["pugixml_us"] = pugixml / n * 1e6;
  state.counters["ours_per_pugixml"] = ours / pugixml;
  state.counters["bytes"] = static_cast<double>(bytes);
}

double SecondsSince(double start) {
  return ThreadSeconds() - start;
}

void WriteCheckDriversCall(benchmark::State& state) {
  const XmlDocument call = CheckDriversCall();
  pugi::xml_document pugiCall;
  pugiCall.append_child(pugi::node_declaration).append_attribute("version") = "1.0";
  CopyTree(*call.DocumentElement(), pugiCall);
  // Both write into a buffer kept from the last round, so that the page faults of a fresh megabyte (the same for
  // both, and noisy) stay out of the comparison.
  std::string text;
  StringWriter writer;
  double ours = 0, pugixml = 0;
  for (auto _ : state) {
    double start = ThreadSeconds();
    text.clear();
    call.SaveTo(text);
    benchmark::DoNotOptimize(text.data());
    ours += SecondsSince(start);

    start = ThreadSeconds();
    writer.out.clear();
    pugiCall.save(writer, "\t", pugi::format_indent, pugi::encoding_utf8);
    benchmark::DoNotOptimize(writer.out.data());
    pugixml += SecondsSince(start);
  }
  const size_t size = text.size();
  Report(state, ours, pugixml, size);
}
BENCHMARK(WriteCheckDriversCall)->Unit(benchmark::kMillisecond);

void ReadLargeReply(benchmark::State& state) {
  const std::string reply = LargeReply();
  double ours = 0, pugixml = 0;
  for (auto _ : state) {
    double start = ThreadSeconds();
    {
      XmlDocument document = XmlDocument::Load(reply);
      benchmark::DoNotOptimize(document.DocumentElement());
    }
    ours += SecondsSince(start);

    start = ThreadSeconds();
    {
      pugi::xml_document document;
      benchmark::DoNotOptimize(document.load_buffer(reply.data(), reply.size()));
    }
    pugixml += SecondsSince(start);
  }
  Report(state, ours, pugixml, reply.size());
}
BENCHMARK(ReadLargeReply)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelto
