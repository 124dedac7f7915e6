// FillDeviceList over a 1,000-device machine (the office fixture's devices, repeated with distinct ids) and the
// text of the resulting kelto.checkDrivers call. The installer and registry ports are timed apart, so the
// "agent_us_per_device" counter is the agent's own share: reading through TDeviceHelper, the tree model, the
// report document and the driver members.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>

#include "unit/devices/DeviceTreeRig.h"

namespace kelto::test {
namespace {

constexpr int kDevices = 1000;

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Adds the time spent inside each call to a total.
class TTimer {
 public:
  explicit TTimer(Clock::duration& total) : total_(total), start_(Clock::now()) {}
  ~TTimer() { total_ += Clock::now() - start_; }

 private:
  Clock::duration& total_;
  Clock::time_point start_;
};

class TTimedInstaller : public IDeviceInstaller {
 public:
  TTimedInstaller(IDeviceInstaller& inner, Clock::duration& total) : inner_(inner), total_(total) {}
  bool LoadSetupApi() override {
    TTimer t(total_);
    return inner_.LoadSetupApi();
  }
  std::uint32_t GetLastError() override {
    TTimer t(total_);
    return inner_.GetLastError();
  }
  TDeviceInfoSet GetClassDevs(std::uint32_t Flags) override {
    TTimer t(total_);
    return inner_.GetClassDevs(Flags);
  }
  bool DestroyDeviceInfoList(TDeviceInfoSet Set) override {
    TTimer t(total_);
    return inner_.DestroyDeviceInfoList(Set);
  }
  bool EnumDeviceInfo(TDeviceInfoSet Set, std::uint32_t Index, TDevInfoData& Data) override {
    TTimer t(total_);
    return inner_.EnumDeviceInfo(Set, Index, Data);
  }
  bool GetDeviceRegistryProperty(TDeviceInfoSet Set, TDevInfoData& Data, std::uint32_t Property, std::uint32_t* Type,
                                 void* Buffer, std::uint32_t Size, std::uint32_t* Required) override {
    TTimer t(total_);
    return inner_.GetDeviceRegistryProperty(Set, Data, Property, Type, Buffer, Size, Required);
  }
  bool ClassNameFromGuid(const TGuid& Guid, char* Name, std::uint32_t Size, std::uint32_t* Required) override {
    TTimer t(total_);
    return inner_.ClassNameFromGuid(Guid, Name, Size, Required);
  }
  bool GetClassImageList(TClassImageListData& Data) override {
    TTimer t(total_);
    return inner_.GetClassImageList(Data);
  }
  bool GetClassImageIndex(const TClassImageListData& Data, const TGuid& Guid, int* Index) override {
    TTimer t(total_);
    return inner_.GetClassImageIndex(Data, Guid, Index);
  }
  bool DestroyClassImageList(TClassImageListData& Data) override {
    TTimer t(total_);
    return inner_.DestroyClassImageList(Data);
  }

 private:
  IDeviceInstaller& inner_;
  Clock::duration& total_;
};

class TTimedRegistry : public IRegistry {
 public:
  TTimedRegistry(IRegistry& inner, Clock::duration& total) : inner_(inner), total_(total) {}
  std::unique_ptr<IRegistryKey> OpenKey(TRegistryRoot root, const std::string& path, bool canCreate,
                                        TRegistryAccess access) override {
    TTimer t(total_);
    auto key = inner_.OpenKey(root, path, canCreate, access);
    return key ? std::make_unique<Key>(std::move(key), total_) : nullptr;
  }

 private:
  class Key : public IRegistryKey {
   public:
    Key(std::unique_ptr<IRegistryKey> inner, Clock::duration& total) : inner_(std::move(inner)), total_(total) {}
    ~Key() override {
      TTimer t(total_);
      inner_.reset();
    }
    std::optional<TRegistryValue> ReadValue(const std::string& name) override {
      TTimer t(total_);
      return inner_->ReadValue(name);
    }
    bool WriteString(const std::string& name, const std::string& value) override {
      return inner_->WriteString(name, value);
    }
    bool WriteInteger(const std::string& name, std::uint32_t value) override {
      return inner_->WriteInteger(name, value);
    }
    bool DeleteValue(const std::string& name) override { return inner_->DeleteValue(name); }

   private:
    std::unique_ptr<IRegistryKey> inner_;
    Clock::duration& total_;
  };
  IRegistry& inner_;
  Clock::duration& total_;
};

// The fixture's devices over and over, each copy with its own hardware ids and driver key.
struct TLargeMachine {
  TLargeMachine() {
    fakes::FakeDeviceInstaller office;
    fakes::FakeRegistry officeRegistry;
    InstallMachine(LoadNamedFixture("office-pc.machine"), office, officeRegistry);
    installer.ClassNames = office.ClassNames;
    installer.ClassImages = office.ClassImages;
    for (int i = 0; i < kDevices; ++i) {
      fakes::FakeDevice device = office.Devices[i % office.Devices.size()];
      device.DevInst = static_cast<std::uint32_t>(i + 1);
      const std::string suffix = "&INST_" + std::to_string(i);
      if (auto ids = device.Properties.find(spdrp::HardwareId); ids != device.Properties.end())
        ids->second.Bytes.insert(ids->second.Bytes.find('\0'), suffix);
      if (auto driver = device.Properties.find(spdrp::Driver); driver != device.Properties.end()) {
        const std::string old = DriverKeyPath(driver->second.Bytes.substr(0, driver->second.Bytes.size() - 1));
        const std::string key = driver->second.Bytes.substr(0, driver->second.Bytes.size() - 1) + suffix;
        driver->second = fakes::FakeValue::Sz(key);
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
  Clock::duration ports{};
  TTimedInstaller installer(machine.installer, ports);
  TTimedRegistry registry(machine.registry, ports);
  TDeviceTreeRig rig(installer, registry);
  rig.tree.CreateDeviceHelper();
  rig.tree.InitImageList();
  rig.tree.InitDeviceList();
  Clock::duration total{};
  double cpuSeconds = 0;
  ports = {};
  for (auto _ : state) {
    rig.treeModel.Clear();
    machine.installer.PropertyReads.clear();
    const double cpuStart = CpuSeconds();
    const auto start = Clock::now();
    rig.tree.FillDeviceList();
    total += Clock::now() - start;
    cpuSeconds += CpuSeconds() - cpuStart;
  }
  // The cores are shared, so wall time includes waits: the CPU time is what counts, and the ports' share of it is
  // taken to be their share of the wall time.
  const double portsShare = std::chrono::duration<double>(ports) / std::chrono::duration<double>(total);
  const double cpuPerDevice = cpuSeconds * 1e6 / static_cast<double>(state.iterations()) / kDevices;
  state.counters["cpu_us_per_device"] = cpuPerDevice;
  state.counters["ports_share"] = portsShare;
  state.counters["agent_cpu_us_per_device"] = cpuPerDevice * (1 - portsShare);
  state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_FillDeviceList)->Unit(benchmark::kMillisecond);

void BM_ReportText(benchmark::State& state) {
  TLargeMachine machine;
  TDeviceTreeRig rig(machine.installer, machine.registry);
  rig.Start();
  std::string text;
  double cpuSeconds = 0;
  for (auto _ : state) {
    text.clear();
    const double cpuStart = CpuSeconds();
    rig.state.FRequestDocument->SaveTo(text);
    cpuSeconds += CpuSeconds() - cpuStart;
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["cpu_us_per_device"] = cpuSeconds * 1e6 / static_cast<double>(state.iterations()) / kDevices;
  state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_ReportText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelto::test
