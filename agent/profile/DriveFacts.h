#pragma once

#include <cstdint>
#include <string>

#include "ports/PhysicalDrives.h"
#include "protocol/XmlDocument.h"

namespace kelto {

// One physical drive: geometry as the drive reports it, its size, and its ATA identity (8-bit texts).
struct TDriveInfo {
  TDiskGeometry Geometry{};
  std::int64_t DriveSize = 0;  // 0: not found or no geometry
  std::string Model;
  std::string Revision;
  std::string Serial;
};

// Resets Info and fills what drive DriveNumber answers.
void GetDevInfoNT(std::uint8_t DriveNumber, TDriveInfo& Info, IPhysicalDrives& Drives);
// Swaps the bytes of each word of the three identify strings (words 10-19 and 23-46), in place.
void CorrectDevInfo(TAtaIdentifyData& Identify);
// Appends "drivesInfo" for drives 0-7 that have a size; nothing when there is none.
void AddDrivesInfo(XmlElement& Struct, IPhysicalDrives& Drives);

}  // namespace kelto
