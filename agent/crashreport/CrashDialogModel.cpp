#include "crashreport/CrashDialogModel.h"

#include <algorithm>

#include "crashreport/LogFile.h"
#include "crashreport/ReportText.h"
#include "ports/KeltoException.h"
#include "ports/SystemBeep.h"

namespace kelto {

TCrashDialogModel::TCrashDialogModel(TCrashDialogFacts facts)
    : caption_(facts.ApplicationTitle + " - application error"),
      explanation_(ExplanationText(facts.Exception.Shown())),
      reportAddress_(std::move(facts.ReportAddress)),
      detailsCaption_(DetailsCaption("&Details", false)) {
  const TExceptionSummary summary{facts.Exception.ClassName, facts.Exception.Message,
                                  std::move(facts.ThreadDescription), facts.RaiseAddress};
  lines_ = OpeningLines(facts.GeneratedOn, facts.ApplicationTitle, facts.ApplicationFile, summary);
}

TCrashDialogModel::TCrashDialogModel(const TEarlierCrash& earlier)
    : caption_(earlier.ApplicationTitle + " - application error"),
      explanation_(kClosedUnexpectedly),
      reportAddress_(earlier.ReportAddress),
      state_(TReportState::Complete),
      detailsCaption_(DetailsCaption("&Details", false)) {
  const std::string report = NormalizeLineBreaks(earlier.Report);
  for (size_t start = 0; start < report.size();) {
    const size_t end = std::min(report.find(kCrLf, start), report.size());
    lines_.push_back(report.substr(start, end - start));
    start = end + 2;
  }
}

std::string TCrashDialogModel::DetailsText() const {
  std::string text;
  for (const std::string& line : lines_) text += line + kCrLf;
  return text;
}

std::string TCrashDialogModel::ReportText() const {
  return ReportAsText(explanation_, DetailsText());
}

void TCrashDialogModel::ToggleDetails() {
  detailsShown_ = !detailsShown_;
  detailsCaption_ = DetailsCaption(detailsCaption_, detailsShown_);
}

std::exception_ptr TCrashDialogModel::BuildReport(const TBlockWriter& writeBlocks) {
  try {
    writeBlocks(lines_);
  } catch (...) {
    state_ = TReportState::Failed;
    return std::current_exception();
  }
  state_ = TReportState::Complete;
  return nullptr;
}

bool TCrashDialogModel::Send(IByteChannel& channel, const TTellError& tellError) const {
  if (!SendEnabled()) return false;
  try {
    PostCrashReport(channel, reportAddress_, ReportText());
  } catch (...) {
    tellError(std::current_exception());
  }
  return true;
}

void TCrashDialogModel::Save(ISaveFileChooser& chooser, IFileAppender& files, const TClock& clock,
                             const TTellError& tellError) const {
  if (!SaveEnabled()) return;
  const std::optional<std::string> path = chooser.Choose(CrashLogSaveRequest());
  if (!path) return;
  try {
    files.Append(*path, [&](const TAppendStart& start) {
      return LogFileAppendix(start.Created, start.HasContent, clock(), ReportText());
    });
  } catch (const std::exception& error) {
    // The user believes the report is kept; a silent failure would lose it once the dialog closes.
    tellError(std::make_exception_ptr(EKeltoException(kReportNotSaved + *path + ".\r\n" + error.what())));
  }
}

void TCrashDialogModel::Copy(IClipboard& clipboard) const {
  clipboard.SetText(ReportText());
  DefaultBeep();
}

TSaveFileRequest CrashLogSaveRequest() {
  return {"Save log as...", "filename.log", "log", {{"Log Files (*.log)", "*.log"}, {"All files (*.*)", "*.*"}}};
}

}  // namespace kelto
