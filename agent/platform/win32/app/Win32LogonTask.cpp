#include "platform/win32/app/Win32LogonTask.h"

#include <windows.h>

#include <sddl.h>
#include <taskschd.h>
#include <wrl/client.h>

#include <vector>

#include "platform/win32/Win32Handle.h"
#include "platform/win32/app/Win32Com.h"
#include "platform/win32/base/Win32Utf16.h"
#include "xml/XmlEscape.h"

namespace kelto::win32 {

namespace {

using Microsoft::WRL::ComPtr;

// The user this process runs for (the same when it runs elevated), as "S-1-5-21-…".
std::wstring CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  const TUniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  TUniqueLocalMemory text;
  if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid,
                              reinterpret_cast<LPWSTR*>(text.put())))
    return {};
  return static_cast<const wchar_t*>(text.get());
}

// The root folder of the Task Scheduler and this user's task name in it; no folder when the service is not there.
struct TTaskPlace {
  ComPtr<ITaskFolder> Folder;
  std::wstring Name;
  std::wstring UserSid;
};

TTaskPlace OpenTaskPlace() {
  TTaskPlace place;
  place.UserSid = CurrentUserSid();
  if (place.UserSid.empty()) return place;
  place.Name = L"KeltoAgent-" + place.UserSid;
  ComPtr<ITaskService> service;
  if (FAILED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&service)))) return {};
  const TVariant none;
  if (FAILED(service->Connect(none.value(), none.value(), none.value(), none.value()))) return {};
  const TBstr root(L"\\");
  if (FAILED(service->GetFolder(root.get(), &place.Folder))) place.Folder.Reset();
  return place;
}

}  // namespace

std::wstring LogonTaskDefinition(const std::wstring& userSid, const std::wstring& Command,
                                 const std::wstring& Arguments) {
  const std::wstring user = XmlEscaped(userSid);
  return L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
         L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
         L"  <RegistrationInfo><Description>Starts Kelto Agent when you log on.</Description></RegistrationInfo>\r\n"
         L"  <Triggers><LogonTrigger><Enabled>true</Enabled><UserId>" +
         user +
         L"</UserId></LogonTrigger></Triggers>\r\n"
         L"  <Principals><Principal id=\"Author\"><UserId>" +
         user +
         L"</UserId><LogonType>InteractiveToken</LogonType><RunLevel>HighestAvailable</RunLevel></Principal>"
         L"</Principals>\r\n"
         L"  <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"
         L"<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
         L"<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"
         L"<Enabled>true</Enabled></Settings>\r\n"
         L"  <Actions Context=\"Author\"><Exec><Command>" +
         XmlEscaped(Command) + L"</Command><Arguments>" + XmlEscaped(Arguments) +
         L"</Arguments></Exec></Actions>\r\n"
         L"</Task>\r\n";
}

bool TWin32LogonTask::Register(const std::string& Command, const std::string& Arguments) {
  const TComApartment apartment;
  if (!apartment.Usable()) return false;
  const TTaskPlace place = OpenTaskPlace();
  if (!place.Folder) return false;
  const TBstr name(place.Name), definition(LogonTaskDefinition(place.UserSid, Wide(Command), Wide(Arguments)));
  const TVariant none;
  ComPtr<IRegisteredTask> task;
  return SUCCEEDED(place.Folder->RegisterTask(name.get(), definition.get(), TASK_CREATE_OR_UPDATE, none.value(),
                                              none.value(), TASK_LOGON_INTERACTIVE_TOKEN, none.value(), &task));
}

void TWin32LogonTask::Unregister() {
  const TComApartment apartment;
  if (!apartment.Usable()) return;
  const TTaskPlace place = OpenTaskPlace();
  if (!place.Folder) return;
  const TBstr name(place.Name);
  place.Folder->DeleteTask(name.get(), 0);
}

bool TWin32LogonTask::IsRegistered() const {
  const TComApartment apartment;
  if (!apartment.Usable()) return false;
  const TTaskPlace place = OpenTaskPlace();
  if (!place.Folder) return false;
  const TBstr name(place.Name);
  ComPtr<IRegisteredTask> task;
  return SUCCEEDED(place.Folder->GetTask(name.get(), &task));
}

}  // namespace kelto::win32
