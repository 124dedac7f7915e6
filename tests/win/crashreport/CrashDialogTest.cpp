#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "win/support/DialogDriver.h"
#include "crashreport/CrashReportPost.h"
#include "crashreport/ReportText.h"
#include "ports/SilentAbort.h"
#include "platform/win32/Win32Handle.h"
#include "platform/win32/crashreport/Win32CrashHandler.h"
#include "platform/win32/crashreport/Win32ExceptionTracking.h"
#include "platform/win32/crashreport/Win32SaveFileChooser.h"
#include "ports/KeltoException.h"
#include "ports/Socket.h"
#include "support/TestFiles.h"

namespace kelto {
namespace {

using test::ReadFile;

using test::Click;
using test::TDialogDriver;
using test::TextOf;
using test::TWatchdog;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class THandlerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    InitializeHandler();
    SetApplicationTitle("Kelto Agent");
  }
  void TearDown() override { UnInitializeHandler(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new THandlerEnvironment);

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The lines of the block that starts with heading, up to its delimiter.
std::vector<std::string> Block(const std::vector<std::string>& lines, const std::string& headingStart) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(headingStart)) continue;
    std::vector<std::string> block;
    for (size_t j = i; j < lines.size() && lines[j] != DelimiterLine(); ++j) block.push_back(lines[j]);
    return block;
  }
  return {};
}

struct TShown {
  std::string caption, text, details;
};

TShown ReadDialog(HWND dialog) {
  return {TextOf(dialog), TextOf(GetDlgItem(dialog, win32::kTextMemoId)),
          TextOf(GetDlgItem(dialog, win32::kDetailsMemoId))};
}

[[gnu::noinline]] void CheckServerReply() {
  throw EKeltoException("Invalid response from server");
}

// Records what the standard error box would show instead of leaving a message box up.
class CrashDialogTest : public ::testing::Test {
 protected:
  std::vector<std::pair<std::string, std::string>> errorBoxes;
  TWatchdog watchdog{60000};

  void SetUp() override {
    SetStandardErrorBox(
        [this](const std::string& text, const std::string& caption) { errorBoxes.emplace_back(text, caption); });
  }
  void TearDown() override {
    SetStandardErrorBox(nullptr);
    win32::SetSaveFilePrompt(nullptr);
    SetCrashReportAddress(DefaultCrashReportAddress());
    EXPECT_FALSE(ReportShowing());
  }
};

TEST_F(CrashDialogTest, ExceptionOfAHandlerOpensTheDialogWithTheThrowingFunctionOnItsStack) {
  TShown shown;
  TDialogDriver driver([&](HWND dialog) {
    shown = ReadDialog(dialog);
    Click(dialog, IDOK);
  });
  try {
    CheckServerReply();
  } catch (...) {
    ExceptionHandler(std::current_exception());
  }
  ASSERT_TRUE(driver.Fired());
  EXPECT_EQ(shown.caption, "Kelto Agent - application error");
  EXPECT_EQ(shown.text, ExplanationText("Invalid response from server"));

  const auto lines = Lines(shown.details);
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[0], DelimiterLine());
  EXPECT_THAT(lines[1], StartsWith("Exception log with detailed tech info. Generated on "));
  EXPECT_EQ(lines[3], " Application title: Kelto Agent");
  EXPECT_THAT(lines[4], HasSubstr("crashreport_win_tests.exe"));
  EXPECT_EQ(lines[6], "Exception class: kelto::EKeltoException");
  EXPECT_EQ(lines[7], "Exception message: Invalid response from server.");
  EXPECT_THAT(lines[8], StartsWith("Exception address: "));
  EXPECT_NE(lines[8], "Exception address: 00000000");
  const std::string id = std::to_string(GetCurrentThreadId());
  EXPECT_EQ(lines[10], "Main thread ID = " + id);
  EXPECT_EQ(lines[11], "Exception thread ID = " + id);

  // The first frame is the call of the raise inside the throwing function, named from the address table.
  const auto stack = Block(lines, "Exception stack");
  ASSERT_GE(stack.size(), 3u) << shown.details;
  EXPECT_THAT(stack[1], StartsWith("Stack list, generated "));
  EXPECT_THAT(stack[2], HasSubstr("{crashreport_win_tests.exe} ["));
  EXPECT_THAT(stack[2], HasSubstr("] CrashDialogTest.kelto::(anonymous namespace)::CheckServerReply() (Line "));
  EXPECT_THAT(stack[2], HasSubstr(", \"CrashDialogTest.cpp\" + "));
  // The address in the opening lines is the same raise point.
  EXPECT_THAT(stack[2], HasSubstr("[" + lines[8].substr(std::string("Exception address: ").size()) + "]"));

  EXPECT_FALSE(Block(lines, "Call stack for main thread").empty());
  EXPECT_THAT(Block(lines, "System   : ")[0], HasSubstr(", Version: "));
  const auto summary = Block(lines, "System   : ");
  ASSERT_EQ(summary.size(), 4u);
  EXPECT_THAT(summary[1], StartsWith("Processor: "));
  EXPECT_THAT(summary[2], StartsWith("Memory: "));
  EXPECT_THAT(summary[3], StartsWith("Display  : "));
  const auto modules = Block(lines, "List of loaded modules:");
  ASSERT_GE(modules.size(), 3u);
  EXPECT_THAT(shown.details, HasSubstr("crashreport_win_tests.exe\r\n"));
  EXPECT_EQ(lines.back(), DelimiterLine());
}

TEST_F(CrashDialogTest, ExceptionWhileTheDialogIsOpenGoesToTheStandardBox) {
  int dialogsWhileOpen = 0;
  TDialogDriver driver([&](HWND dialog) {
    ExceptionHandler(std::make_exception_ptr(EKeltoException("Second error")));
    dialogsWhileOpen = test::CountCrashDialogs();
    Click(dialog, IDOK);
  });
  ExceptionHandler(std::make_exception_ptr(EKeltoException("First error")));
  ASSERT_TRUE(driver.Fired());
  EXPECT_EQ(dialogsWhileOpen, 1);
  ASSERT_EQ(errorBoxes.size(), 1u);
  EXPECT_EQ(errorBoxes[0].first, "Second error.");
  EXPECT_EQ(errorBoxes[0].second, "Kelto Agent");
}

TEST_F(CrashDialogTest, SilentAbortShowsNothing) {
  TDialogDriver driver([&](HWND dialog) { Click(dialog, IDOK); });
  ExceptionHandler(std::make_exception_ptr(EAbort()));
  ExceptionHandler(nullptr);
  EXPECT_FALSE(driver.Fired());
  EXPECT_TRUE(errorBoxes.empty());
}

// A one-shot HTTP peer on 127.0.0.1 that keeps the request and answers with a fixed reply.
class TLoopbackPeer {
 public:
  explicit TLoopbackPeer(std::string reply) : reply_(std::move(reply)) {
    EnsureSocketsStarted();
    listener_ = TSocket::ListenLoopback(port_, &abort_);
    thread_ = std::thread([this] {
      TSocket connection = listener_.Accept();
      if (!connection.Valid()) return;
      char buffer[4096];
      for (;;) {
        const auto headersEnd = request_.find("\r\n\r\n");
        if (headersEnd != std::string::npos) {
          const auto length = request_.find("Content-Length: ");
          const size_t body = length == std::string::npos ? 0 : std::stoul(request_.substr(length + 16));
          if (request_.size() >= headersEnd + 4 + body) break;
        }
        const auto received = connection.Receive(buffer, sizeof buffer);
        if (received <= 0) break;
        request_.append(buffer, static_cast<size_t>(received));
      }
      connection.SendAll(reply_);
    });
  }
  ~TLoopbackPeer() {
    abort_.Raise();
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t Port() const { return port_; }
  std::string Request() {
    thread_.join();
    return request_;
  }

 private:
  std::string reply_;
  TAbortSignal abort_;
  std::uint16_t port_ = 0;
  TSocket listener_;
  std::string request_;
  std::thread thread_;
};

TEST_F(CrashDialogTest, SendPostsTheExactReportAndClosesTheDialog) {
  TLoopbackPeer peer("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>thanks</html>");
  SetCrashReportAddress("http://127.0.0.1:" + std::to_string(peer.Port()) + "/feedback");
  std::string report;
  bool closed = false;
  TDialogDriver driver([&](HWND dialog) {
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, win32::kSendBtnId)));
    const TShown shown = ReadDialog(dialog);
    report = ReportAsText(shown.text, shown.details);
    Click(dialog, win32::kSendBtnId);
    closed = !IsWindow(dialog) || !IsWindowVisible(dialog);
  });
  ExceptionHandler(std::make_exception_ptr(EKeltoException("Invalid response from server")));
  ASSERT_TRUE(driver.Fired());
  EXPECT_TRUE(closed);
  const std::string request = peer.Request();
  const auto headersEnd = request.find("\r\n\r\n");
  ASSERT_NE(headersEnd, std::string::npos);
  const std::string head = request.substr(0, headersEnd + 2);
  EXPECT_THAT(head, StartsWith("POST /feedback HTTP/1.0\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nContent-Type: text/html\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nAccept: text/html, */*\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nContent-Length: " + std::to_string(report.size()) + "\r\n"));
  EXPECT_EQ(request.substr(headersEnd + 4), report);
  EXPECT_THAT(report, HasSubstr("Exception message: Invalid response from server."));
  EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(CrashDialogTest, FailedSendShowsOneStandardBoxAndStillCloses) {
  std::uint16_t port = 0;
  { TSocket closedAgain = TSocket::ListenLoopback(port, nullptr); }  // a port nobody listens on any more
  SetCrashReportAddress("http://127.0.0.1:" + std::to_string(port) + "/feedback");
  bool closed = false;
  TDialogDriver driver([&](HWND dialog) {
    Click(dialog, win32::kSendBtnId);
    closed = !IsWindow(dialog) || !IsWindowVisible(dialog);
  });
  ExceptionHandler(std::make_exception_ptr(EKeltoException("Invalid response from server")));
  ASSERT_TRUE(driver.Fired());
  EXPECT_TRUE(closed);
  ASSERT_EQ(errorBoxes.size(), 1u);
  EXPECT_EQ(errorBoxes[0].first, "Could not connect to 127.0.0.1:" + std::to_string(port) + ".");
}

std::string ClipboardText() {
  std::string text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_TEXT)) {
    text = static_cast<const char*>(GlobalLock(data));
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

void PressCtrlC(HWND control) {
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  SendMessageA(control, WM_KEYDOWN, 'C', 0);
  keys[VK_CONTROL] = 0;
  SetKeyboardState(keys);
}

TEST_F(CrashDialogTest, SaveAppendsToTheLogAndCtrlCCopiesTheWholeReport) {
  char folder[MAX_PATH] = {};
  GetTempPathA(sizeof folder, folder);
  const std::string path = std::string(folder) + "kelto-crash-save-test.log";
  DeleteFileA(path.c_str());
  std::vector<std::string> prompts;
  win32::SetSaveFilePrompt([&](OPENFILENAMEA& options) {
    std::ostringstream seen;
    seen << options.lpstrTitle << "|" << options.lpstrFile << "|" << options.lpstrDefExt << "|" << std::hex
         << options.Flags << "|" << (options.hwndOwner == test::FindCrashDialog());
    prompts.push_back(seen.str());
    const char filter[] = "Log Files (*.log)\0*.log\0All files (*.*)\0*.*\0";
    EXPECT_EQ(std::string(options.lpstrFilter, sizeof filter), std::string(filter, sizeof filter));
    lstrcpynA(options.lpstrFile, path.c_str(), static_cast<int>(options.nMaxFile));
    return true;
  });
  std::string report, copies[3];
  bool stillOpen = false;
  TDialogDriver driver([&](HWND dialog) {
    const TShown shown = ReadDialog(dialog);
    report = ReportAsText(shown.text, shown.details);
    Click(dialog, win32::kSaveBtnId);
    Click(dialog, win32::kSaveBtnId);
    stillOpen = IsWindowVisible(dialog);
    // Ctrl+C with the focus on any control copies both memos.
    const int controls[] = {win32::kTextMemoId, win32::kDetailsMemoId, IDOK};
    for (int i = 0; i < 3; ++i) {
      OpenClipboard(nullptr), EmptyClipboard(), CloseClipboard();
      PressCtrlC(GetDlgItem(dialog, controls[i]));
      copies[i] = ClipboardText();
    }
    Click(dialog, IDOK);
  });
  ExceptionHandler(std::make_exception_ptr(EKeltoException("Disk full   \nTry again later")));
  ASSERT_TRUE(driver.Fired());
  EXPECT_TRUE(stillOpen);
  const std::string expectedPrompt =
      "Save log as...|filename.log|log|" +
      (std::ostringstream() << std::hex
                            << (OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOREADONLYRETURN | OFN_ENABLESIZING |
                                OFN_DONTADDTORECENT | OFN_EXPLORER))
          .str() +
      "|1";
  EXPECT_THAT(prompts, ::testing::ElementsAre(expectedPrompt, expectedPrompt));

  // The copy keeps the trailing spaces; the file loses them.
  for (const std::string& copy : copies) EXPECT_EQ(copy, report);
  EXPECT_THAT(report, HasSubstr("Disk full   \r\nTry again later."));
  const std::string file = ReadFile(path);
  EXPECT_EQ(file.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(file.find("\xEF\xBB\xBF", 1), std::string::npos);
  const std::string rule(78, '=');
  const auto first = file.find(rule);
  const auto second = file.find("\r\n\r\n" + rule + "\r\n= ");
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(first, 3u);
  EXPECT_THAT(file, HasSubstr("Disk full\r\nTry again later."));
  EXPECT_THAT(file, ::testing::Not(HasSubstr("Disk full ")));
  // The same report after each stamp block (three lines).
  const auto afterStamp = [](const std::string& save) {
    size_t at = 0;
    for (int i = 0; i < 3; ++i) at = save.find("\r\n", at) + 2;
    return save.substr(at);
  };
  EXPECT_EQ(afterStamp(file.substr(second + 4)), afterStamp(file.substr(3, second + 2 - 3)));
  DeleteFileA(path.c_str());
}

TEST_F(CrashDialogTest, SaveToAFileThatCannotBeOpenedTellsTheUserAndTheDialogStaysOpen) {
  char folder[MAX_PATH] = {};
  GetTempPathA(sizeof folder, folder);
  const std::string path = std::string(folder) + "kelto-crash-locked.log";
  // Held without write sharing, as an editor that has the log open would.
  const TUniqueHandle held(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held);
  win32::SetSaveFilePrompt([&](OPENFILENAMEA& options) {
    lstrcpynA(options.lpstrFile, path.c_str(), static_cast<int>(options.nMaxFile));
    return true;
  });
  bool stillOpen = false;
  size_t boxesWhileOpen = 0;
  TDialogDriver driver([&](HWND dialog) {
    Click(dialog, win32::kSaveBtnId);
    stillOpen = IsWindowVisible(dialog);
    boxesWhileOpen = errorBoxes.size();
    Click(dialog, IDOK);
  });
  ExceptionHandler(std::make_exception_ptr(EKeltoException("Invalid response from server")));
  ASSERT_TRUE(driver.Fired());
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(boxesWhileOpen, 1u);
  ASSERT_EQ(errorBoxes.size(), 1u);
  EXPECT_THAT(errorBoxes[0].first,
              StartsWith("The report could not be saved to " + path + ".\r\nSystem Error.  Code: 32."));
  EXPECT_EQ(errorBoxes[0].second, "Kelto Agent");
  EXPECT_EQ(ReadFile(path), "");
}

}  // namespace
}  // namespace kelto
