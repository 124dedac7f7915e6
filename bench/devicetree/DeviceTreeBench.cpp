// FillDeviceList over a 1,000-device machine (the office fixture's devices, repeated with distinct ids) and the
// text of the resulting kelto.checkDrivers call. The "agent_cpu_us_per_device" counter is the agent's own share:
// reading through TDeviceHelper, the tree model, the report document and the driver members. The ports' share is
// taken apart without a clock call per port call: one fill records every call it makes to the fakes, and replaying
// that record alone gives the ports' CPU time, which is taken off the fill's.
#include <benchmark/benchmark.h>

#include <time.h>

#include <functional>
#include <vector>

#include "unit/devices/DeviceTreeRig.h"

namespace kelto::test {
namespace {

// Number of devices in the large machine, and the divisor of every per-device counter below.
constexpr int kDevices = 1000;

// CLOCK_PROCESS_CPUTIME_ID counts the CPU time of all the process's threads, so the difference of
// two calls is the CPU the process spent between them, in seconds.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The port calls of one fill, in order, each able to run again with the same arguments.
using TCallRecord = std::vector<std::function<void()>>;

// Passes the reads of a fill on to the fake and records each; the calls made once per set are left out. Replayed
// reads share one buffer, which must outlive the record.
class TRecordingInstaller : public IDeviceInstaller {
 public:
  // Only references are kept: the fake and the scratch buffer must outlive the record, since the
  // recorded calls reach both through references when replayed.
  TRecordingInstaller(IDeviceInstaller& inner, TCallRecord& record, std::vector<char>& scratch)
      : inner_(inner), record_(record), scratch_(scratch) {}
  bool LoadSetupApi() override { return inner_.LoadSetupApi(); }
  std::uint32_t GetLastError() override {
    // The recorded call is pushed before the real one, so the record keeps the order in which the
    // fill made its calls.
    record_.push_back([&inner = inner_] { benchmark::DoNotOptimize(inner.GetLastError()); });
    return inner_.GetLastError();
  }
  TDeviceInfoSet GetClassDevs(std::uint32_t Flags) override { return inner_.GetClassDevs(Flags); }
  bool DestroyDeviceInfoList(TDeviceInfoSet Set) override { return inner_.DestroyDeviceInfoList(Set); }
  bool EnumDeviceInfo(TDeviceInfoSet Set, std::uint32_t Index, TDevInfoData& Data) override {
    // Set and Index are copied at record time; the replay enumerates into a local TDevInfoData
    // whose result is thrown away.
    record_.push_back([&inner = inner_, Set, Index] {
      TDevInfoData data;
      benchmark::DoNotOptimize(inner.EnumDeviceInfo(Set, Index, data));
    });
    return inner_.EnumDeviceInfo(Set, Index, Data);
  }
  bool GetDeviceRegistryProperty(TDeviceInfoSet Set, TDevInfoData& Data, std::uint32_t Property, std::uint32_t* Type,
                                 void* Buffer, std::uint32_t Size, std::uint32_t* Required) override {
    // The scratch buffer only grows, up to the largest Size seen, so every replayed read can be
    // given a buffer of at least its Size; its contents mean nothing.
    if (scratch_.size() < Size) scratch_.resize(Size);
    // probe remembers whether the caller passed no buffer, a size query, so the replay takes the
    // same path through the fake instead of copying data; Data is copied here and again into a
    // local on replay, because the fake takes a non-const reference.
    record_.push_back([&inner = inner_, &scratch = scratch_, Set, Data, Property, Size, probe = Buffer == nullptr] {
      TDevInfoData data = Data;
      std::uint32_t type = 0, required = 0;
      benchmark::DoNotOptimize(inner.GetDeviceRegistryProperty(Set, data, Property, &type,
                                                               probe ? nullptr : scratch.data(), Size, &required));
    });
    return inner_.GetDeviceRegistryProperty(Set, Data, Property, Type, Buffer, Size, Required);
  }
  bool ClassNameFromGuid(const TGuid& Guid, char* Name, std::uint32_t Size, std::uint32_t* Required) override {
    if (scratch_.size() < Size) scratch_.resize(Size);
    // Same scheme as the property read: a null Name is replayed as null, any other as the shared
    // scratch buffer.
    record_.push_back([&inner = inner_, &scratch = scratch_, Guid, Size, probe = Name == nullptr] {
      std::uint32_t required = 0;
      benchmark::DoNotOptimize(inner.ClassNameFromGuid(Guid, probe ? nullptr : scratch.data(), Size, &required));
    });
    return inner_.ClassNameFromGuid(Guid, Name, Size, Required);
  }
  bool GetClassImageList(TClassImageListData& Data) override { return inner_.GetClassImageList(Data); }
  bool GetClassImageIndex(const TClassImageListData& Data, const TGuid& Guid, int* Index) override {
    // Data and Guid are copied at record time; the index the replay gets back is discarded.
    record_.push_back([&inner = inner_, Data, Guid] {
      int index = -1;
      benchmark::DoNotOptimize(inner.GetClassImageIndex(Data, Guid, &index));
    });
    return inner_.GetClassImageIndex(Data, Guid, Index);
  }
  bool DestroyClassImageList(TClassImageListData& Data) override { return inner_.DestroyClassImageList(Data); }

 private:
  IDeviceInstaller& inner_;
  TCallRecord& record_;
  std::vector<char>& scratch_;
};

// The same for the driver keys: each opened key is replayed as opened, read and closed.
class TRecordingRegistry : public IRegistry {
 public:
  TRecordingRegistry(IRegistry& inner, TCallRecord& record) : inner_(inner), record_(record) {}
  std::unique_ptr<IRegistryKey> OpenKey(TRegistryRoot root, const std::string& path, bool canCreate,
                                        TRegistryAccess access) override {
    // The slot is shared by the replayed open, the replayed reads of that key and its replayed
    // close, so on replay each read uses the key opened earlier in the same pass.
    auto slot = std::make_shared<std::unique_ptr<IRegistryKey>>();
    record_.push_back([&inner = inner_, slot, root, path, canCreate, access] {
      *slot = inner.OpenKey(root, path, canCreate, access);
    });
    auto key = inner_.OpenKey(root, path, canCreate, access);
    // A failed open is still in the record, because the open was pushed first, but it gets no Key
    // wrapper, so no reads or close are recorded for it.
    return key ? std::make_unique<Key>(std::move(key), slot, record_) : nullptr;
  }

 private:
  class Key : public IRegistryKey {
   public:
    Key(std::unique_ptr<IRegistryKey> inner, std::shared_ptr<std::unique_ptr<IRegistryKey>> slot, TCallRecord& record)
        : inner_(std::move(inner)), slot_(std::move(slot)), record_(record) {}
    // Closing the wrapped key records a reset of the slot, so the replay closes its key at the
    // same point in the sequence the fill did.
    ~Key() override {
      record_.push_back([slot = slot_] { slot->reset(); });
    }
    std::optional<TRegistryValue> ReadValue(const std::string& name) override {
      // The replay reads from whatever key the replayed open put into the slot.
      record_.push_back([slot = slot_, name] { benchmark::DoNotOptimize((*slot)->ReadValue(name)); });
      return inner_->ReadValue(name);
    }
    // Writes pass straight through and are not recorded.
    bool WriteString(const std::string& name, const std::string& value) override {
      return inner_->WriteString(name, value);
    }
    bool WriteInteger(const std::string& name, std::uint32_t value) override {
      return inner_->WriteInteger(name, value);
    }
    bool DeleteValue(const std::string& name) override { return inner_->DeleteValue(name); }

   private:
    std::unique_ptr<IRegistryKey> inner_;
    std::shared_ptr<std::unique_ptr<IRegistryKey>> slot_;
    TCallRecord& record_;
  };
  IRegistry& inner_;
  TCallRecord& record_;
};

// The fixture's devices over and over, each copy with its own hardware ids and driver key.
struct TLargeMachine {
  // The fixture is loaded into local fakes; only its class names, class images, devices and the
  // values of the driver keys it uses are copied into the large machine.
  TLargeMachine() {
    fakes::FakeDeviceInstaller office;
    fakes::FakeRegistry officeRegistry;
    InstallMachine(LoadNamedFixture("office-pc.machine"), office, officeRegistry);
    installer.ClassNames = office.ClassNames;
    installer.ClassImages = office.ClassImages;
    for (int i = 0; i < kDevices; ++i) {
      // Copy i is fixture device i modulo the fixture's device count; with 30 fixture devices,
      // copy 65 is fixture device 5.
      fakes::FakeDevice device = office.Devices[i % office.Devices.size()];
      // Device instances run from 1 to kDevices, so no two copies share one.
      device.DevInst = static_cast<std::uint32_t>(i + 1);
      const std::string suffix = "&INST_" + std::to_string(i);
      if (auto ids = device.Properties.find(spdrp::HardwareId); ids != device.Properties.end())
        ids->second.Bytes.insert(ids->second.Bytes.find('\0'), suffix);
      if (auto driver = device.Properties.find(spdrp::Driver); driver != device.Properties.end()) {
        // The Driver value is NUL-terminated; substr drops that last byte before the name is
        // turned into the fixture's registry path.
        const std::string old = DriverKeyPath(driver->second.Bytes.substr(0, driver->second.Bytes.size() - 1));
        const std::string key = driver->second.Bytes.substr(0, driver->second.Bytes.size() - 1) + suffix;
        driver->second = fakes::FakeValue::Sz(key);
        // The fixture's values for the old key are stored under the renamed key's path; a device
        // whose old key has no values in the fixture gets no key at all.
        if (const auto values = officeRegistry.Keys.find({TRegistryRoot::LocalMachine, old});
            values != officeRegistry.Keys.end())
          registry.Keys[{TRegistryRoot::LocalMachine, DriverKeyPath(key)}] = values->second;
      }
      installer.Devices.push_back(std::move(device));
    }
  }
  fakes::FakeDeviceInstaller installer;
  fakes::FakeRegistry registry;
};

void BM_FillDeviceList(benchmark::State& state) {
  TLargeMachine machine;
  TCallRecord record;
  std::vector<char> scratch;
  {
    TRecordingInstaller installer(machine.installer, record, scratch);
    TRecordingRegistry registry(machine.registry, record);
    TDeviceTreeRig recorded(installer, registry);
    recorded.Start();
  }
  // The timed rig works on the plain fakes, which the record also replays against; the setup steps
  // run once here, so only FillDeviceList is timed.
  TDeviceTreeRig rig(machine.installer, machine.registry);
  rig.tree.CreateDeviceHelper();
  rig.tree.InitImageList();
  rig.tree.InitDeviceList();
  double fillSeconds = 0;
  double portSeconds = 0;
  for (auto _ : state) {
    // The tree model and the fake's PropertyReads are emptied before each fill, so every iteration
    // starts from the same state.
    rig.treeModel.Clear();
    machine.installer.PropertyReads.clear();
    double start = CpuSeconds();
    rig.tree.FillDeviceList();
    fillSeconds += CpuSeconds() - start;
    start = CpuSeconds();
    // The replay runs the fill's port calls alone against the same fakes, giving the ports' share
    // of this iteration.
    for (const auto& call : record) call();
    portSeconds += CpuSeconds() - start;
  }
  // Turns accumulated seconds into microseconds per device per iteration: 10 iterations with 0.5 s
  // of fill give 0.5 * 1e6 / 10 / 1000 = 50 us per device.
  const double perDevice = 1e6 / static_cast<double>(state.iterations()) / kDevices;
  state.counters["cpu_us_per_device"] = fillSeconds * perDevice;
  state.counters["ports_us_per_device"] = portSeconds * perDevice;
  state.counters["agent_cpu_us_per_device"] = (fillSeconds - portSeconds) * perDevice;
  // Length of the record: every recorded port call of one Start, key opens and closes included.
  state.counters["port_calls"] = static_cast<double>(record.size());
  state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_FillDeviceList)->Unit(benchmark::kMillisecond);

void BM_ReportText(benchmark::State& state) {
  TLargeMachine machine;
  TDeviceTreeRig rig(machine.installer, machine.registry);
  // Start runs once to build the request document; the loop times only its serialisation.
  rig.Start();
  std::string text;
  double cpuSeconds = 0;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so later rounds reuse the same buffer.
    text.clear();
    const double cpuStart = CpuSeconds();
    rig.state.FRequestDocument->SaveTo(text);
    cpuSeconds += CpuSeconds() - cpuStart;
    benchmark::DoNotOptimize(text.data());
  }
  // The size of the last text written; every round writes the same document.
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["cpu_us_per_device"] = cpuSeconds * 1e6 / static_cast<double>(state.iterations()) / kDevices;
  state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_ReportText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelto::test
