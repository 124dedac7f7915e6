#pragma once

#include "catalogue/Catalogue.h"

#include <condition_variable>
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
  using InstallCatalogue = std::function<void(std::shared_ptr<const Catalogue>)>;

  CatalogueReloader(std::filesystem::path folder, InstallCatalogue install, CatalogueLog log);
  // Waits for a reload in progress.
  ~CatalogueReloader();
  CatalogueReloader(const CatalogueReloader&) = delete;
  CatalogueReloader& operator=(const CatalogueReloader&) = delete;

  void request();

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
  std::thread thread_;
};

}  // namespace kelto::service
