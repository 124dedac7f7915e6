#include "crashreport/CrashDialogModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "RecordingChannel.h"
#include "crashreport/LogFile.h"
#include "crashreport/ReportText.h"
#include "fakes/FakeCrashDialogPorts.h"
#include "ports/KeltoException.h"

namespace kelto::test {
namespace {

using ::testing::ElementsAre;
using TState = TCrashDialogModel::TReportState;

TCrashDialogFacts Facts(TExceptionText exception = {"kelto::EKeltoException", "Invalid response from server"}) {
  return {std::move(exception),         std::nullopt,  0x401000,
          "2024-05-06 07:08:09",        "Kelto Agent", "C:\\Kelto\\Agent.exe",
          "http://127.0.0.1:9/feedback"};
}

// A model whose report has been built as the case asks: not yet, completely, or cut short by an error.
TCrashDialogModel ModelIn(TState state) {
  TCrashDialogModel model(Facts());
  if (state == TState::Complete) model.BuildReport([](std::vector<std::string>& lines) { lines.push_back("Block"); });
  if (state == TState::Failed)
    model.BuildReport([](std::vector<std::string>& lines) {
      lines.push_back("Half a block");
      throw EKeltoException("Stack walk failed");
    });
  return model;
}

TEST(CrashDialogModel, EarlierCrashIsCompleteAndCarriesTheSavedReportWhole) {
  TCrashDialogModel crash(Facts({"EAccessViolation", "Access violation (exception code C0000005)"}));
  crash.BuildReport([](std::vector<std::string>& lines) { lines.push_back("Exception stack"); });
  const TCrashDialogModel earlier(TEarlierCrash{crash.ReportText(), "Kelto Agent", "http://127.0.0.1:9/feedback"});

  EXPECT_EQ(earlier.Caption(), "Kelto Agent - application error");
  EXPECT_EQ(earlier.Explanation(), kClosedUnexpectedly);
  EXPECT_EQ(earlier.ReportState(), TState::Complete);
  EXPECT_TRUE(earlier.SendEnabled());
  EXPECT_EQ(earlier.DetailsText(), crash.ReportText());
  EXPECT_EQ(earlier.ReportText(), ReportAsText(kClosedUnexpectedly, crash.ReportText()));
}

TEST(CrashDialogModel, TextsOfTheDialogAndTheReport) {
  const struct {
    TExceptionText exception;
    std::string shown;
  } cases[] = {
      {{"kelto::EKeltoException", "Invalid response from server"}, "Invalid response from server"},
      {{"int", std::nullopt}, "int"},  // not an exception object: its class is all there is to tell
  };
  for (const auto& c : cases) {
    TCrashDialogFacts facts = Facts(c.exception);
    facts.ThreadDescription = "Thread: 00000010 [TWorker] \"download\"";
    const TCrashDialogModel model(facts);
    EXPECT_EQ(model.Caption(), "Kelto Agent - application error");
    EXPECT_EQ(model.Explanation(), ExplanationText(c.shown));
    std::string opening;
    for (const std::string& line :
         OpeningLines("2024-05-06 07:08:09", "Kelto Agent", "C:\\Kelto\\Agent.exe",
                      {c.exception.ClassName, c.exception.Message, facts.ThreadDescription, 0x401000}))
      opening += line + "\r\n";
    EXPECT_EQ(model.DetailsText(), opening);
    EXPECT_EQ(model.ReportText(), ReportAsText(model.Explanation(), opening));
  }
}

TEST(CrashDialogModel, ReportKeepsTheLinesWrittenBeforeAnError) {
  const TCrashDialogModel complete = ModelIn(TState::Complete);
  EXPECT_TRUE(complete.DetailsText().ends_with("\r\nBlock\r\n"));

  TCrashDialogModel failing(Facts());
  const std::exception_ptr failure = failing.BuildReport([](std::vector<std::string>& lines) {
    lines.push_back("Half a block");
    throw EKeltoException("Stack walk failed");
  });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failing.ReportState(), TState::Failed);
  EXPECT_TRUE(failing.DetailsText().ends_with("\r\nHalf a block\r\n"));
  EXPECT_EQ(DescribeException(failure).Shown(), "Stack walk failed");
}

TEST(CrashDialogModel, ButtonsFollowTheReport) {
  const struct {
    TState state;
    bool send, save, details;
  } cases[] = {
      {TState::Building, false, false, false},
      {TState::Complete, true, true, true},
      {TState::Failed, false, false, true},  // the partial report can be read, not sent
  };
  for (const auto& c : cases) {
    const TCrashDialogModel model = ModelIn(c.state);
    SCOPED_TRACE(static_cast<int>(c.state));
    EXPECT_EQ(model.ReportState(), c.state);
    EXPECT_EQ(model.SendEnabled(), c.send);
    EXPECT_EQ(model.SaveEnabled(), c.save);
    EXPECT_EQ(model.DetailsButtonEnabled(), c.details);
  }
}

TEST(CrashDialogModel, DetailsToggleAndItsCaption) {
  TCrashDialogModel model(Facts());
  std::vector<std::string> seen = {model.DetailsButtonCaption() + (model.DetailsShown() ? " shown" : " hidden")};
  for (int i = 0; i < 4; ++i) {
    model.ToggleDetails();
    seen.push_back(model.DetailsButtonCaption() + (model.DetailsShown() ? " shown" : " hidden"));
  }
  EXPECT_THAT(seen, ElementsAre("&Details >> hidden", "<< &Details shown", "&Details >> hidden", "<< &Details shown",
                                "&Details >> hidden"));
}

TEST(CrashDialogModel, SendPostsTheReportAndTellsAFailure) {
  const struct {
    TState state;
    std::string reply;
    bool tried;
    std::vector<std::string> told;
  } cases[] = {
      {TState::Building, "HTTP/1.0 200 OK\r\n\r\n", false, {}},
      {TState::Failed, "HTTP/1.0 200 OK\r\n\r\n", false, {}},
      {TState::Complete, "HTTP/1.0 200 OK\r\n\r\n", true, {}},
      {TState::Complete, "HTTP/1.0 500 Internal Server Error\r\n\r\n", true, {"500 Internal Server Error"}},
  };
  for (const auto& c : cases) {
    const TCrashDialogModel model = ModelIn(c.state);
    TRecordingChannel channel;
    channel.reply = c.reply;
    std::vector<std::string> told;
    EXPECT_EQ(model.Send(channel, [&](std::exception_ptr e) { told.push_back(DescribeException(e).Shown()); }),
              c.tried);
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(channel.sent, c.tried ? CrashReportRequest({"127.0.0.1", 9, "/feedback"}, model.ReportText()) : "");
  }
}

TEST(CrashDialogModel, SaveAsksForAFileAndAppendsTheStampedReport) {
  TCrashDialogModel model = ModelIn(TState::Complete);
  TFakeSaveFileChooser chooser;
  TFakeFileAppender files;
  int stamps = 0;
  const auto clock = [&] { return "stamp " + std::to_string(++stamps); };
  std::vector<std::string> told;
  const auto tell = [&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      told.push_back(e.what());
    }
  };

  model.Save(chooser, files, clock, tell);  // cancelled
  chooser.Answer = "C:\\crash.log";
  model.Save(chooser, files, clock, tell);
  model.Save(chooser, files, clock, tell);
  ASSERT_EQ(chooser.Requests.size(), 3u);
  const TSaveFileRequest& request = chooser.Requests[0];
  EXPECT_EQ(request.Title, "Save log as...");
  EXPECT_EQ(request.FileName, "filename.log");
  EXPECT_EQ(request.DefaultExtension, "log");
  ASSERT_EQ(request.Filters.size(), 2u);
  EXPECT_EQ(request.Filters[0].Description + "|" + request.Filters[0].Pattern, "Log Files (*.log)|*.log");
  EXPECT_EQ(request.Filters[1].Description + "|" + request.Filters[1].Pattern, "All files (*.*)|*.*");
  // The time is the save's own; the second save continues the file.
  EXPECT_EQ(files.Files.size(), 1u);
  EXPECT_EQ(files.Files["C:\\crash.log"], LogFileAppendix(true, false, "stamp 1", model.ReportText()) +
                                              LogFileAppendix(false, true, "stamp 2", model.ReportText()));
  EXPECT_TRUE(told.empty());

  // Nothing is asked before the report is complete; a file that cannot be opened stays untouched and the user is
  // told why.
  TFakeSaveFileChooser early;
  early.Answer = "C:\\early.log";
  ModelIn(TState::Building).Save(early, files, clock, tell);
  ModelIn(TState::Failed).Save(early, files, clock, tell);
  EXPECT_TRUE(early.Requests.empty());
  files.Locked = {"C:\\locked.log"};
  chooser.Answer = "C:\\locked.log";
  model.Save(chooser, files, clock, tell);
  EXPECT_FALSE(files.Files.contains("C:\\locked.log"));
  EXPECT_THAT(told,
              ElementsAre("The report could not be saved to C:\\locked.log.\r\nThe process cannot access the file "
                          "because it is being used by another process."));
}

TEST(CrashDialogModel, CopyTakesTheWholeReportInEveryState) {
  for (TState state : {TState::Building, TState::Complete, TState::Failed}) {
    const TCrashDialogModel model = ModelIn(state);
    TFakeClipboard clipboard;
    model.Copy(clipboard);
    EXPECT_THAT(clipboard.Texts, ElementsAre(model.ReportText()));
  }
}

struct TNotAnException {};

TEST(ExceptionText, ClassAndMessage) {
  const struct {
    std::exception_ptr error;
    std::string className;
    std::optional<std::string> message;
  } cases[] = {
      {std::make_exception_ptr(EKeltoException("Disk full")), "kelto::EKeltoException", "Disk full"},
      {std::make_exception_ptr(std::runtime_error("")), "std::runtime_error", ""},
      {std::make_exception_ptr(42), "int", std::nullopt},
      {std::make_exception_ptr(TNotAnException{}), "kelto::test::(anonymous namespace)::TNotAnException", std::nullopt},
  };
  for (const auto& c : cases) {
    const TExceptionText text = DescribeException(c.error);
    EXPECT_EQ(text.ClassName, c.className);
    EXPECT_EQ(text.Message, c.message);
    EXPECT_EQ(text.Shown(), c.message.value_or(c.className));
  }
}

}  // namespace
}  // namespace kelto::test
