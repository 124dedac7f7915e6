#include "catalogue/CatalogueReloader.h"

#include <memory>

namespace kelto::service {

CatalogueReloader::CatalogueReloader(std::filesystem::path folder, InstallCatalogue install, CatalogueLog log)
    : folder_(std::move(folder)), install_(std::move(install)), log_(std::move(log)), thread_([this] { run(); }) {}

CatalogueReloader::~CatalogueReloader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CatalogueReloader::request() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  wake_.notify_one();
}

CatalogueReloader::Reloads CatalogueReloader::reloads() const {
  return Reloads{succeeded_.load(), failed_.load()};
}

void CatalogueReloader::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return requested_ || stopping_; });
    if (stopping_) return;
    requested_ = false;
    lock.unlock();
    reload();
    lock.lock();
  }
}

// Broken packages are logged and left out by the load; only a folder that is gone keeps the catalogue as it was,
// since serving no drivers at all is rarely what a reload meant.
void CatalogueReloader::reload() {
  log_("catalogue reload: reading " + folder_.string());
  try {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder_, ec)) {
      log_("catalogue reload: " + folder_.string() + " is not a folder; the catalogue stays as it was");
      ++failed_;
      return;
    }
    auto catalogue = std::make_shared<const Catalogue>(Catalogue::load(folder_, log_));
    install_(std::move(catalogue));
    log_("catalogue reload: done; new calls use the new catalogue");
    ++succeeded_;
  } catch (const std::exception& e) {
    log_(std::string("catalogue reload failed, the catalogue stays as it was: ") + e.what());
    ++failed_;
  }
}

}  // namespace kelto::service
