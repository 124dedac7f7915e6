#pragma once

// The crash reporter's entry points for the program entry and the main window.
//
//   WinMain:  kelto::InitializeHandler();                 first, before the main window exists
//             kelto::SetApplicationTitle(application.Title);
//             kelto::ShowEarlierCrash();                   after the single-instance guard
//             application.OnException = kelto::ExceptionHandler;
//             ... message loop ...
//             kelto::UnInitializeHandler();                last
//   Every UI-thread handler (window procedure, timer, tray, menu, update command, FormCreate):
//             try { ... } catch (...) { kelto::ExceptionHandler(std::current_exception()); }
//   A thread of the agent that wants its error shown (from that thread):
//             catch (...) { kelto::ReportThreadException(std::current_exception()); }
//
// The executable must be linked with kelto_link_crash_report() (agent/crashreport/CrashReportBuild.cmake).

#include <exception>
#include <functional>
#include <string>

#include "ports/ExceptionTracking.h"

namespace kelto {

// Starts exception tracking and thread registration; the calling thread is the user-interface thread.
void InitializeHandler();
void UnInitializeHandler();

// The application's unhandled-exception event, on the user-interface thread. Opens the crash report dialog,
// or the standard error box while a dialog is open; a silent abort (EAbort) shows nothing.
void ExceptionHandler(std::exception_ptr error);
// The same for an exception that another thread hands over (see ReportThreadException).
void ExceptionThreadHandler(std::exception_ptr error, const TThreadInfo& thread);
// Hands the calling thread's exception to the user-interface thread, which shows it; returns at once.
void ReportThreadException(std::exception_ptr error);
// Shows the crash report dialog modally for one exception; thread is null for the user-interface thread.
void ShowException(std::exception_ptr error, const TThreadInfo* thread);

// Shows, once, the crash report that a hardware fault wrote when the process last ended ("The program closed
// unexpectedly last time."); call it after the single-instance guard, so only one instance shows it.
void ShowEarlierCrash();

// True from the decision to show a crash report dialog until it has been closed.
bool ReportShowing();

// The application title of the dialog's caption and report; the executable's name until set.
void SetApplicationTitle(const std::string& title);
// Where Send posts the report; DefaultCrashReportAddress() (the build's KELTO_CRASH_REPORT_URL) until set.
void SetCrashReportAddress(const std::string& url);
// The class name and name of the calling thread as the report lists it.
void DescribeCurrentThread(const std::string& className, const std::string& name);

// The framework's standard error box (MessageBox with the title and the message). Replaceable so tests
// can record what would be shown; an empty function restores the message box.
using TStandardErrorBox = std::function<void(const std::string& text, const std::string& caption)>;
void SetStandardErrorBox(TStandardErrorBox box);

}  // namespace kelto
