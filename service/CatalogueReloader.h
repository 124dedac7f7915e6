#pragma once

#include "RequestLog.h"
#include "Service.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kelto::service {

// Reads the catalogue folder again on a thread of its own and hands the result to the service, which swaps it in
// for the calls that start afterwards. One reload at a time; a request during one starts another after it.
class CatalogueReloader {
 public:
  CatalogueReloader(std::filesystem::path folder, Service& service, RequestLog& log);
  // Waits for a reload in progress.
  ~CatalogueReloader();
  CatalogueReloader(const CatalogueReloader&) = delete;
  CatalogueReloader& operator=(const CatalogueReloader&) = delete;

  void request();

 private:
  void run();
  void reload();

  std::filesystem::path folder_;
  Service& service_;
  RequestLog& log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kelto::service
