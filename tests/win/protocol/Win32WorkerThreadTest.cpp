// The wait on Windows: the calling thread's window messages are dispatched while a request is held,
// Exit's abort from a dispatched message ends it, a quit request survives the wait, and waiting costs
// no processor time.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/LoopbackPeer.h"
#include "protocol/RequestTransport.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;
using test::ReadHttpRequest;
using test::TLoopbackPeer;

constexpr UINT kTick = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;

struct TWindowState {
  TTransport* transport = nullptr;
  int ticks = 0;
  int abortAt = 0;
  std::chrono::steady_clock::time_point aborted;
};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<TWindowState*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (message == kTick && state && ++state->ticks == state->abortAt) {
    state->aborted = std::chrono::steady_clock::now();
    state->transport->Abort();
    return 0;
  }
  if (message == kQuit) {
    PostQuitMessage(7);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

class Win32Wait : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "KeltoTransportWaitTest";
    RegisterClassA(&windowClass);
    window_ = CreateWindowExA(0, "KeltoTransportWaitTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state_));
  }
  void TearDown() override { DestroyWindow(window_); }

  HWND window_ = nullptr;
  TWindowState state_;
};

// Never answers; the request ends when the client goes away.
void Hold(TSocket& connection, int) {
  ReadHttpRequest(connection);
  char byte;
  connection.Receive(&byte, 1);
}

TEST_F(Win32Wait, MessagesAreDispatchedDuringTheWaitAndAnAbortFromOneEndsTheRequest) {
  TLoopbackPeer peer(Hold);
  TTransport transport;
  state_.transport = &transport;
  state_.abortAt = 5;
  std::thread poster([this] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(50ms);
      PostMessageA(window_, kTick, 0, 0);
    }
  });
  TMemoryStream destination;
  transport.Get(peer.Url("/held"), destination, kSizeNotAnnounced);
  const auto took = std::chrono::steady_clock::now() - state_.aborted;
  poster.join();
  EXPECT_EQ(state_.ticks, 5);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(destination.Size(), 0);
  EXPECT_FALSE(transport.RequestInFlight());
  std::printf("abort to return under Windows: %.1f ms\n", std::chrono::duration<double, std::milli>(took).count());
}

TEST_F(Win32Wait, AQuitRequestDuringTheWaitReachesTheApplicationAfterIt) {
  TLoopbackPeer peer([](TSocket& connection, int) {
    ReadHttpRequest(connection);
    std::this_thread::sleep_for(200ms);
    connection.SendAll("HTTP/1.0 200 OK\r\n\r\ndone");
  });
  TTransport transport;
  PostMessageA(window_, kQuit, 0, 0);
  TMemoryStream destination;
  transport.Get(peer.Url("/"), destination, kSizeNotAnnounced);
  EXPECT_EQ(destination.Bytes(), "done");
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 7u);
}

ULONGLONG ThreadCpu100ns() {
  FILETIME creation, exit, kernel, user;
  GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user);
  auto value = [](FILETIME t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return value(kernel) + value(user);
}

TEST_F(Win32Wait, WaitingForAHeldRequestCostsTheCallingThreadNoProcessorTime) {
  TLoopbackPeer peer([](TSocket& connection, int) {
    ReadHttpRequest(connection);
    std::this_thread::sleep_for(1s);
    connection.SendAll("HTTP/1.0 200 OK\r\n\r\nheld");
  });
  TTransport transport;
  TMemoryStream request("call"), response;
  const ULONGLONG before = ThreadCpu100ns();
  transport.Post(peer.Url("/xmlsearch/updatedrivers"), request, response);
  const double cpuMs = static_cast<double>(ThreadCpu100ns() - before) / 10000.0;
  EXPECT_EQ(response.Bytes(), "held");
  // A polling wait burns the whole second; a blocking one a few milliseconds.
  EXPECT_LT(cpuMs, 300.0);
  std::printf("calling thread CPU during a 1 s held post: %.1f ms\n", cpuMs);
}

}  // namespace
}  // namespace kelto
