// Whole-run measurements of the transport, run by hand (not a test):
//  1. Get of a 256 MB file over loopback HTTP (a server in this process) and over FTP (pyftpdlib),
//     each side by side with curl against the same server in the same run: throughput and ratio.
//  2. The same Get over HTTPS (a TLS server in this process) beside HTTP, each beside curl. The agent's TLS is
//     the Windows build's (SChannel), so here its Get runs under Wine: the win64-release build's
//     transport_get_bench.exe, in a Wine session of its own whose trusted roots hold a throwaway CA.
//  3. The process's processor time while a POST is held open by the server for 20 seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "NullStream.h"
#include "protocol/RequestTransport.h"
#include "ports/Socket.h"

using namespace kelto;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kFileSize = 256u << 20;
constexpr int kRounds = 5;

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

// Serves every connection one reply over TLS (OpenSSL): a 200 with body (Content-Length), then close.
class THttpsServer {
 public:
  THttpsServer(const std::string& body, const std::string& certificate, const std::string& key)
      : context_(SSL_CTX_new(TLS_server_method())) {
    if (SSL_CTX_use_certificate_chain_file(context_, certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      std::fprintf(stderr, "cannot load %s / %s\n", certificate.c_str(), key.c_str());
      std::exit(1);
    }
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("HTTPS listener");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, &body] {
      for (;;) {
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0) return;  // the listener was shut down
        Serve(connection, body);
        close(connection);
      }
    });
  }
  ~THttpsServer() {
    shutdown(listener_, SHUT_RDWR);  // wakes the accept
    thread_.join();
    close(listener_);
    SSL_CTX_free(context_);
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/big.bin"; }

 private:
  void Serve(int connection, const std::string& body) {
    SSL* tls = SSL_new(context_);
    SSL_set_fd(tls, connection);
    if (SSL_accept(tls) == 1) {
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int received = SSL_read(tls, buffer, sizeof buffer);
        if (received <= 0) break;
        request.append(buffer, static_cast<size_t>(received));
      }
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      constexpr size_t kChunk = 1 << 20;
      bool sent = SSL_write(tls, head.data(), static_cast<int>(head.size())) > 0;
      for (size_t at = 0; sent && at < body.size(); at += kChunk) {
        sent = SSL_write(tls, body.data() + at, static_cast<int>(std::min(kChunk, body.size() - at))) > 0;
      }
      if (sent) SSL_shutdown(tls);
    }
    SSL_free(tls);
    ERR_clear_error();
  }

  SSL_CTX* context_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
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

// options: more of curl's options, quoted for the shell.
double CurlMBps(const std::string& url, const std::string& options = "") {
  const std::string command = "curl -s " + options + " -o /dev/null -w '%{size_download} %{time_total}' '" + url + "'";
  FILE* curl = popen(command.c_str(), "r");
  double size = 0, seconds = 0;
  if (!curl || std::fscanf(curl, "%lf %lf", &size, &seconds) != 2) size = 0;
  if (curl) pclose(curl);
  return size == kFileSize && seconds > 0 ? kFileSize / seconds / 1e6 : 0;
}

struct TFigures {
  double ours = 0, curl = 0;
};

void PrintFigures(const char* name, const TFigures& f) {
  std::printf("%-5s 256 MB Get: ours %7.0f MB/s, curl %7.0f MB/s, ratio %.2f (best of %d each)\n", name, f.ours, f.curl,
              f.curl > 0 ? f.ours / f.curl : 0.0, kRounds);
}

void CompareWithCurl(const char* name, const std::string& url) {
  TFigures figures;
  for (int round = 0; round < kRounds; ++round) {
    figures.ours = std::max(figures.ours, OursMBps(url));
    figures.curl = std::max(figures.curl, CurlMBps(url));
  }
  PrintFigures(name, figures);
}

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// The Windows build's Get under Wine, in a session of its own (kept in the build folder, so its prefix is made
// once) that trusts the bench's CA.
class TWineGet {
 public:
  TWineGet(const std::filesystem::path& folder, const std::string& caDer)
      : session_(KELTO_BENCH_WORK "/wine"), output_(folder / "wine-get.txt") {
    Run("scripts/wine-session start " + Quoted(session_.string()));
    started_ = true;
    if (Run(Wine() + Quoted(KELTO_WIN64_BENCH_DIR "/tests/win/support/kelto_trust_root.exe") + " 'Z:" + caDer + "'") !=
        0) {
      std::printf("  the CA could not be put into the bench's Wine prefix\n");
    }
  }
  ~TWineGet() {
    if (started_) Run("scripts/wine-session stop " + Quoted(session_.string()));
  }
  static bool Built() {
    return std::filesystem::exists(kExecutable) &&
           std::filesystem::exists(KELTO_WIN64_BENCH_DIR "/tests/win/support/kelto_trust_root.exe");
  }

  // The best of kRounds Gets in one process, in MB/s; 0 when a round failed.
  double BestMBps(const std::string& url) const {
    Run(Wine() + Quoted(kExecutable) + " " + Quoted(url) + " " + std::to_string(kFileSize) + " " +
        std::to_string(kRounds) + " > " + Quoted(output_.string()) + " 2>&1");
    std::ifstream in(output_);
    std::stringstream text;
    text << in.rdbuf();
    double best = 0;
    if (std::sscanf(text.str().c_str(), "best %lf", &best) != 1) {
      std::printf("  under Wine: %s", text.str().c_str());
      return 0;
    }
    return best;
  }

 private:
  static constexpr const char* kExecutable = KELTO_WIN64_BENCH_DIR "/bench/transport/transport_get_bench.exe";

  std::string Wine() const { return "scripts/wine-run " + Quoted(session_.string()) + " "; }
  // Wine's programs keep inherited pipes open: the output goes through a file, as in the tests.
  static int Run(const std::string& command) {
    return std::system(("cd " KELTO_SOURCE_DIR " && " + command + " < /dev/null").c_str());
  }

  std::filesystem::path session_, output_;
  bool started_ = false;
};

// HTTP and HTTPS under Wine beside curl, then what TLS costs each.
void CompareHttpsWithCurl(const std::filesystem::path& folder, const std::string& file) {
  if (!TWineGet::Built()) {
    std::printf("HTTPS skipped: build transport_get_bench and kelto_trust_root in " KELTO_WIN64_BENCH_DIR
                " (cmake --preset win64-release && cmake --build --preset win64-release --target transport_get_bench "
                "kelto_trust_root)\n");
    return;
  }
  const std::filesystem::path tls = KELTO_BENCH_WORK "/tls";
  if (std::system(("PYTHONPATH=" KELTO_SOURCE_DIR
                   "/harness /usr/bin/python3 -m kelto_harness.update_run.certificates " +
                   Quoted(tls.string()))
                      .c_str()) != 0) {
    std::printf("HTTPS skipped: the throwaway certificates could not be made\n");
    return;
  }
  const TWineGet wine(folder, (tls / "ca.der").string());
  TFigures http, https;
  {
    THttpServer server(file, std::chrono::seconds(0));
    http.ours = wine.BestMBps(server.Url());
    for (int round = 0; round < kRounds; ++round) http.curl = std::max(http.curl, CurlMBps(server.Url()));
  }
  {
    THttpsServer server(file, (tls / "server.pem").string(), (tls / "server.key").string());
    https.ours = wine.BestMBps(server.Url());
    const std::string options = "--cacert " + Quoted((tls / "ca.pem").string());
    for (int round = 0; round < kRounds; ++round) https.curl = std::max(https.curl, CurlMBps(server.Url(), options));
  }
  std::printf("The Windows build's Get under Wine (TLS through Wine's SChannel), curl natively:\n");
  PrintFigures("HTTP", http);
  PrintFigures("HTTPS", https);
  std::printf("HTTPS against HTTP: ours %.2f, curl %.2f of the speed\n", http.ours > 0 ? https.ours / http.ours : 0.0,
              http.curl > 0 ? https.curl / http.curl : 0.0);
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
  // Optional: the one measurement to run ("http", "https", "ftp" or "post"); all of them by default.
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
  if (runs("https")) CompareHttpsWithCurl(folder, file);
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
