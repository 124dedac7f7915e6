#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kelto {

class XmlDocument;

// The agent state the workflow shares: written only on the user-interface thread, so no locks.
// TMainForm owns it together with the device installer resources. The identifier of the last request
// thread is kept by the transport (ITransport::LastRequestThread), which alone knows when one starts.
struct TAgentState {
  std::shared_ptr<XmlDocument> FRequestDocument;  // the prepared kelto.checkDrivers call
  std::int32_t FTotalSize = 0;
  std::string FSessionId;
  std::string FSystemId;
  bool FBusy = false;
  bool FDownloading = false;
  bool FTerminating = false;
  std::string FServiceUrl;  // no trailing "/"
};

// The working folder under the temporary folder, and the folders inside it.
inline constexpr const char* kWorkingFolderName = "Keltoagent";
inline constexpr const char* kDownloadFolderName = "Download";
inline constexpr const char* kPackageFolderName = "Package";
inline constexpr const char* kToolsFolderName = "Tools";

// The working folders, each ending in a path delimiter; only the paths are worked out at start-up.
struct TAgentFolders {
  std::string TempFolder;
  std::string DownloadFolder;
  std::string PackageFolder;
  std::string ToolsFolder;
};

}  // namespace kelto
