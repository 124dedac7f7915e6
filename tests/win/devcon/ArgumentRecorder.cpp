// Stands in for devcon.exe: writes the arguments it was given, as the C run-time split them from its UTF-16
// command line, to "arguments.txt" beside itself, one per line in UTF-8.

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  std::wstring log(MAX_PATH, L'\0');
  log.resize(GetModuleFileNameW(nullptr, log.data(), static_cast<DWORD>(log.size())));
  log = log.substr(0, log.find_last_of(L'\\') + 1) + L"arguments.txt";
  std::string text;
  for (int i = 1; i < argc; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();  // the terminator
    text += utf8 + "\n";
  }
  HANDLE file = CreateFileW(log.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}
