#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crashreport/CrashReportPost.h"
#include "crashreport/ExceptionText.h"
#include "ports/Clipboard.h"
#include "ports/ExceptionTracking.h"
#include "ports/FileAppender.h"
#include "ports/SaveFileChooser.h"

namespace kelto {

// What the dialog knows about its exception when it opens.
struct TCrashDialogFacts {
  TExceptionText Exception;
  std::optional<std::string> ThreadDescription;  // set when another thread reports the exception
  TCodeAddress RaiseAddress = 0;
  std::string GeneratedOn;  // the date and time the report is made
  std::string ApplicationTitle;
  std::string ApplicationFile;
  std::string ReportAddress;  // where Send posts the report
};

// A crash that ended the process, shown at the next start with the report written when it happened.
struct TEarlierCrash {
  std::string Report;  // the report text as the crash wrote it (explanation and details)
  std::string ApplicationTitle;
  std::string ReportAddress;
};

// Followed by the file's path, a period and the system's reason on the next line.
inline constexpr const char* kReportNotSaved = "The report could not be saved to ";

inline constexpr const char* kClosedUnexpectedly =
    "The program closed unexpectedly last time.\r\nThe report of that crash follows; you can send, save or copy it.";

// The crash report dialog's state, texts and actions. The dialog draws what this says and forwards the user's
// clicks; the report is built once the dialog shows, and Send and Save wait for it.
class TCrashDialogModel {
 public:
  enum class TReportState { Building, Complete, Failed };
  using TTellError = std::function<void(std::exception_ptr)>;
  using TClock = std::function<std::string()>;

  explicit TCrashDialogModel(TCrashDialogFacts facts);
  // Complete from the start: the details are the earlier report.
  explicit TCrashDialogModel(const TEarlierCrash& earlier);

  const std::string& Caption() const { return caption_; }
  // The short text above the details.
  const std::string& Explanation() const { return explanation_; }
  // Every report line so far, each ended by CR LF.
  std::string DetailsText() const;
  // The explanation and the details as Copy, Send and Save hand them on.
  std::string ReportText() const;

  TReportState ReportState() const { return state_; }
  // The report must be complete before it goes anywhere; a report cut short by an error stays in the dialog.
  bool SendEnabled() const { return state_ == TReportState::Complete; }
  bool SaveEnabled() const { return state_ == TReportState::Complete; }
  // The details can be opened once the report has been built, however it ended.
  bool DetailsButtonEnabled() const { return state_ != TReportState::Building; }

  bool DetailsShown() const { return detailsShown_; }
  const std::string& DetailsButtonCaption() const { return detailsCaption_; }
  void ToggleDetails();

  // Runs writeBlocks (CreateReport over the machine's facts) to append the report's blocks after the opening
  // lines. The lines written before an error stay; the error is returned for the caller to tell once the
  // dialog shows the state.
  using TBlockWriter = std::function<void(std::vector<std::string>& lines)>;
  std::exception_ptr BuildReport(const TBlockWriter& writeBlocks);

  // Posts the report over channel. True when it was tried, and the dialog then closes whether it went out or
  // not; a failure is told with tellError. False (nothing done) before the report is complete.
  bool Send(IByteChannel& channel, const TTellError& tellError) const;
  // Asks for a log file and appends the report to it, stamped with clock's time of the save. A file that cannot be
  // written is told with tellError (kReportNotSaved and the system's reason); the dialog stays open either way.
  void Save(ISaveFileChooser& chooser, IFileAppender& files, const TClock& clock, const TTellError& tellError) const;
  // The whole report to the clipboard, whatever the state.
  void Copy(IClipboard& clipboard) const;

 private:
  std::string caption_;
  std::string explanation_;
  std::string reportAddress_;
  std::vector<std::string> lines_;
  TReportState state_ = TReportState::Building;
  bool detailsShown_ = false;
  std::string detailsCaption_;
};

// The prompt of Save.
TSaveFileRequest CrashLogSaveRequest();

}  // namespace kelto
