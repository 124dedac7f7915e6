// Whole-run measurements of the transport, run by hand (not a test):
//  1. Get of a 256 MB file over loopback HTTP (a server in this process) and over FTP (pyftpdlib),
//     each side by side with curl against the same server in the same run: throughput and ratio.
//  2. The process's processor time while a POST is held open by the server for 20 seconds.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "protocol/RequestTransport.h"
#include "ports/Socket.h"

using namespace kelto;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kFileSize = 256u << 20;
constexpr int kRounds = 5;

// Discards what it is given; the transfer is measured, not the destination.
class TNullStream final : public TStream {
 public:
  void Write(const void*, size_t size) override { size_ += static_cast<std::int64_t>(size); }
  size_t Read(void*, size_t) override { return 0; }
  std::int64_t Size() const override { return size_; }
  std::int64_t Position() const override { return size_; }
  void SetPosition(std::int64_t) override {}

 private:
  std::int64_t size_ = 0;
};

// Serves every connection one reply: after holdFor, a 200 with body (Content-Length), then close.
class THttpServer {
 public:
  THttpServer(const std::string& body, std::chrono::seconds holdFor) {
    listener_ = TSocket::ListenLoopback(port_, &stop_);
    thread_ = std::thread([this, &body, holdFor] {
      for (;;) {
        TSocket connection = listener_.Accept();
        if (!connection.Valid()) return;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const std::ptrdiff_t received = connection.Receive(buffer, sizeof buffer);
          if (received <= 0) break;
          request.append(buffer, static_cast<size_t>(received));
        }
        std::this_thread::sleep_for(holdFor);
        connection.SendAll("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        connection.SendAll(body);
      }
    });
  }
  ~THttpServer() {
    stop_.Raise();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big.bin"; }

 private:
  TAbortSignal stop_;
  std::uint16_t port_ = 0;
  TSocket listener_;
  std::thread thread_;
};

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double OursMBps(const std::string& url) {
  TTransport transport;
  TNullStream destination;
  const auto start = Clock::now();
  transport.Get(url, destination, kSizeNotAnnounced);
  const double seconds = Seconds(Clock::now() - start);
  if (destination.Size() != static_cast<std::int64_t>(kFileSize)) {
    std::printf("  our Get received %lld bytes\n", static_cast<long long>(destination.Size()));
    return 0;
  }
  return kFileSize / seconds / 1e6;
}

double CurlMBps(const std::string& url) {
  const std::string command = "curl -s -o /dev/null -w '%{size_download} %{time_total}' '" + url + "'";
  FILE* curl = popen(command.c_str(), "r");
  double size = 0, seconds = 0;
  if (!curl || std::fscanf(curl, "%lf %lf", &size, &seconds) != 2) size = 0;
  if (curl) pclose(curl);
  return size == kFileSize && seconds > 0 ? kFileSize / seconds / 1e6 : 0;
}

void CompareWithCurl(const char* name, const std::string& url) {
  double ours = 0, curl = 0;
  for (int round = 0; round < kRounds; ++round) {
    ours = std::max(ours, OursMBps(url));
    curl = std::max(curl, CurlMBps(url));
  }
  std::printf("%-5s 256 MB Get: ours %7.0f MB/s, curl %7.0f MB/s, ratio %.2f (best of %d each)\n", name, ours, curl,
              curl > 0 ? ours / curl : 0.0, kRounds);
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  // Optional: the one measurement to run ("http", "ftp" or "post"); all three by default.
  const std::string only = argc > 1 ? argv[1] : "";
  auto runs = [&only](const char* name) { return only.empty() || only == name; };
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kelto-transport-bench";
  std::filesystem::create_directories(folder);
  std::string file(kFileSize, '\0');
  std::mt19937_64 random(42);
  for (size_t i = 0; i + 8 <= file.size(); i += 8) {
    const std::uint64_t value = random();
    std::memcpy(file.data() + i, &value, 8);
  }
  std::ofstream(folder / "big.bin", std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));

  if (runs("http")) {
    THttpServer server(file, std::chrono::seconds(0));
    CompareWithCurl("HTTP", server.Url());
  }
  if (runs("ftp")) {
    std::ofstream(folder / "serving").put('\n');
    const std::string command = "/usr/bin/python3 " KELTO_FTP_BENCH_PEER " '" + folder.string() + "' 2>/dev/null";
    FILE* peer = popen(command.c_str(), "r");
    int port = 0;
    if (peer && std::fscanf(peer, "%d", &port) == 1) {
      CompareWithCurl("FTP", "ftp://127.0.0.1:" + std::to_string(port) + "/big.bin");
    }
    std::filesystem::remove(folder / "serving");
    if (peer) pclose(peer);
  }
  if (runs("post")) {
    THttpServer server(std::string("<?xml version=\"1.0\"?><methodResponse/>"), std::chrono::seconds(20));
    TTransport transport;
    TMemoryStream request(std::string(4096, 'x')), response;
    const double cpuBefore = ProcessCpuSeconds();
    const double threadBefore = ThreadCpuSeconds();
    const auto start = Clock::now();
    transport.Post(server.Url(), request, response);
    const double wall = Seconds(Clock::now() - start);
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double thread = ThreadCpuSeconds() - threadBefore;
    std::printf("held POST: %.1f s wall, process CPU %.1f ms (%.3f%% of wall), waiting thread CPU %.1f ms\n", wall,
                cpu * 1e3, cpu / wall * 100, thread * 1e3);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
