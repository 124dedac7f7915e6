#include "crashreport/SystemNames.h"

namespace kelto {

std::string WindowsVersionName(unsigned major, unsigned minor, unsigned build, TProductType type) {
  const bool server = type == TProductType::Server || type == TProductType::DomainController;
  const unsigned version = major * 100 + minor;
  switch (version) {
    case 500:
      return "Windows 2000";
    case 501:
      return "Windows XP";
    case 502:
      return server ? "Windows Server 2003" : "Windows XP x64";
    case 600:
      return server ? "Windows Server 2008" : "Windows Vista";
    case 601:
      return server ? "Windows Server 2008 R2" : "Windows 7";
    case 602:
      return server ? "Windows Server 2012" : "Windows 8";
    case 603:
      return server ? "Windows Server 2012 R2" : "Windows 8.1";
    case 1000:
      if (server)
        return build >= 20348 ? "Windows Server 2022" : build >= 17763 ? "Windows Server 2019" : "Windows Server 2016";
      return build >= 22000 ? "Windows 11" : "Windows 10";
    default:
      return "Windows " + std::to_string(major) + "." + std::to_string(minor);
  }
}

std::string ProductTypeName(TProductType type) {
  switch (type) {
    case TProductType::Workstation:
      return "Workstation";
    case TProductType::DomainController:
      return "Domain Controller";
    case TProductType::Server:
      return "Server";
    default:
      return "";
  }
}

}  // namespace kelto
