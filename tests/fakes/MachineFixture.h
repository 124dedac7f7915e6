#pragma once

// A machine described by a fixture file (tests/fixtures/machine/*.machine): its setup classes, devices and driver
// keys, installed into the fake device installer and the fake registry, or written as a .reg file for Wine.

#include <cstdint>
#include <string>
#include <vector>

#include "devices/HardwareReport.h"
#include "fakes/FakeDeviceInstaller.h"
#include "fakes/FakeSystemProfile.h"
#include "fakes/FakeRegistry.h"

namespace kelto::test {

struct TFixtureValue {
  std::string Name;
  std::uint32_t Type = kRegSz;     // kRegSz, kRegMultiSz or kRegDword
  std::vector<std::string> Texts;  // Latin-1 bytes: one for sz, the items of a multi
  std::uint32_t Dword = 0;
};

struct TFixtureKey {
  std::string Path;  // below Enum\ (devices) or Control\Class\ (classes and driver keys)
  std::vector<TFixtureValue> Values;

  const TFixtureValue* Find(const std::string& name) const;
};

struct TMachineFixture {
  std::vector<TFixtureKey> Classes;
  std::vector<TFixtureKey> Devices;
  std::vector<TFixtureKey> Drivers;
};

// Raises std::runtime_error naming the line for anything it cannot read.
TMachineFixture LoadMachineFixture(const std::string& Path);
// The fixture in tests/fixtures/machine by file name.
TMachineFixture LoadNamedFixture(const std::string& Name);

// Devices in fixture order (DevInst = position + 1), class names and images, driver keys in HKLM.
void InstallMachine(const TMachineFixture& Machine, fakes::FakeDeviceInstaller& Installer,
                    fakes::FakeRegistry& Registry);
// The same keys as a "Windows Registry Editor Version 5.00" file in UTF-16LE with its byte order mark.
std::string RegFileBytes(const TMachineFixture& Machine);

// The machine facts every fixture report carries.
struct TFixtureProfile {
  fakes::FakeSystemInfo System;
  fakes::FakeFirmware Firmware;
  fakes::FakePhysicalDrives Drives;

  TFixtureProfile();
  THardwareReportProfile Ports() { return {System, Firmware, Drives}; }
};

inline constexpr char kFixtureSystemId[] = "5F0E0A4B9C1D4E2FA3B4C5D6E7F80912";

}  // namespace kelto::test
