// "Start with Windows" through Wine's Task Scheduler. Wine registers, finds and deletes a task, but keeps only part
// of its definition (docs/logon-task.md), so what is read back here is the task's presence; the definition itself
// is checked as text.

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/win32/app/Win32LogonTask.h"

namespace kelto {
namespace {

TEST(Win32LogonTask, RegistersReplacesAndRemovesThisUsersTask) {
  win32::TWin32LogonTask task;
  task.Unregister();
  EXPECT_FALSE(task.IsRegistered());

  ASSERT_TRUE(task.Register("C:\\Program Files\\Kelto\\Agent\\KeltoAgent.exe", "/autorun"));
  EXPECT_TRUE(task.IsRegistered());
  EXPECT_TRUE(task.Register("D:\\Moved Agent\\KeltoAgent.exe", "/autorun")) << "a second registration replaces it";
  EXPECT_TRUE(task.IsRegistered());

  task.Unregister();
  EXPECT_FALSE(task.IsRegistered());
  task.Unregister();  // nothing left to remove
  EXPECT_FALSE(task.IsRegistered());
}

TEST(Win32LogonTask, DefinitionStartsTheCommandElevatedAtThisUsersLogon) {
  const std::wstring definition =
      win32::LogonTaskDefinition(L"S-1-5-21-1-2-3-1001", L"C:\\R&D <Tools>\\KeltoAgent.exe", L"/autorun");
  for (const wchar_t* part :
       {L"<LogonTrigger><Enabled>true</Enabled><UserId>S-1-5-21-1-2-3-1001</UserId></LogonTrigger>",
        L"<Principal id=\"Author\"><UserId>S-1-5-21-1-2-3-1001</UserId><LogonType>InteractiveToken</LogonType>"
        L"<RunLevel>HighestAvailable</RunLevel></Principal>",
        L"<Exec><Command>C:\\R&amp;D &lt;Tools&gt;\\KeltoAgent.exe</Command><Arguments>/autorun</Arguments></Exec>",
        L"<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>", L"<DisallowStartIfOnBatteries>false"})
    EXPECT_NE(definition.find(part), std::wstring::npos) << part;
}

}  // namespace
}  // namespace kelto
