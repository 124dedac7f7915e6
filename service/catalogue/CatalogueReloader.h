#pragma once

#include "catalogue/Catalogue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kelto::service {

// Reads the catalogue folder again on a thread of its own and hands the result to install, which swaps it in for
// the calls that start afterwards. One reload at a time; a request during one starts another after it.
class CatalogueReloader {
 public:
  struct Reloads {
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;  // the folder was gone or could not be read: the catalogue stayed as it was
  };

  using InstallCatalogue = std::function<void(std::shared_ptr<const Catalogue>)>;

  CatalogueReloader(std::filesystem::path folder, InstallCatalogue install, CatalogueLog log);
  // Waits for a reload in progress.
  ~CatalogueReloader();
  CatalogueReloader(const CatalogueReloader&) = delete;
  CatalogueReloader& operator=(const CatalogueReloader&) = delete;

  void request();
  // The reloads finished since the start. Thread-safe.
  Reloads reloads() const;

 private:
  void run();
  void reload();

  std::filesystem::path folder_;
  InstallCatalogue install_;
  CatalogueLog log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool stopping_ = false;
  std::atomic<std::uint64_t> succeeded_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::thread thread_;
};

}  // namespace kelto::service
