#include "platform/win32/crashreport/Win32ExceptionTracking.h"

#include <dbghelp.h>
#include <psapi.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/win32/Win32Handle.h"
#include "platform/win32/crashreport/Win32FaultHandler.h"

namespace kelto::win32 {

namespace {

// Enough for the deepest call chains of the agent; a raise copies at most this much of its stack.
constexpr size_t kMaxStackWords = 4096;

// The top of the committed stack that holds address: the base of the thread's stack.
std::uintptr_t StackTop(std::uintptr_t address) {
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(reinterpret_cast<LPCVOID>(address), &region, sizeof region) == 0 || region.State != MEM_COMMIT)
    return 0;
  return reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
}

void CopyWords(std::uintptr_t from, std::uintptr_t to, std::vector<std::uintptr_t>& words) {
  from = (from + sizeof(std::uintptr_t) - 1) & ~(sizeof(std::uintptr_t) - 1);
  if (to <= from) return words.clear();
  const size_t count = std::min<size_t>((to - from) / sizeof(std::uintptr_t), kMaxStackWords);
  const auto* begin = reinterpret_cast<const std::uintptr_t*>(from);
  words.assign(begin, begin + count);
}

// The indirect forms of CALL (opcode FF, ModRM reg field 2) by their length, so that the bytes before a
// return address can be tested for a call that ends exactly there.
bool IndirectCallOfLength(const unsigned char* ret, size_t length) {
  const unsigned char* p = ret - length;
  if (p[0] != 0xFF || ((p[1] >> 3) & 7) != 2) return false;
  const unsigned mod = p[1] >> 6, rm = p[1] & 7;
  const unsigned sibBase = length >= 3 ? p[2] & 7 : 0;
  switch (length) {
    case 2:
      return mod == 3 || (mod == 0 && rm != 4 && rm != 5);
    case 3:
      return (mod == 1 && rm != 4) || (mod == 0 && rm == 4 && sibBase != 5);
    case 4:
      return mod == 1 && rm == 4;
    case 6:
      return (mod == 2 && rm != 4) || (mod == 0 && rm == 5);
    case 7:
      return (mod == 2 && rm == 4) || (mod == 0 && rm == 4 && sibBase == 5);
    default:
      return false;
  }
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StemOf(const std::string& fileName) {
  const size_t dot = fileName.find_last_of('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string ModulePath(HMODULE module) {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

const IMAGE_NT_HEADERS* NtHeaders(HMODULE module) {
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

// Every thread started while tracking runs registers itself here, and leaves when it ends.
void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) {
    GuardThreadStack();
    TWin32ExceptionTracking::Instance().OnThreadStarted();
  }
  if (reason == DLL_THREAD_DETACH) TWin32ExceptionTracking::Instance().OnThreadEnded();
}

}  // namespace

// The loader calls the image's TLS callbacks, which the C runtime collects from the .CRT$XL* sections.
extern "C" __attribute__((section(".CRT$XLK"), used)) const PIMAGE_TLS_CALLBACK kelto_thread_registration =
    OnThreadEvent;

TRawStack CopyCurrentStack(const void* stackPointer) {
  TRawStack stack;
  stack.Generated = std::chrono::system_clock::now();
  const auto from = reinterpret_cast<std::uintptr_t>(stackPointer);
  CopyWords(from, StackTop(from), stack.Words);
  return stack;
}

// ---- code ranges

TCodeRanges::TCodeRanges() {
  std::vector<HMODULE> modules(256);
  DWORD needed = 0;
  while (EnumProcessModules(GetCurrentProcess(), modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)),
                            &needed) &&
         needed > modules.size() * sizeof(HMODULE))
    modules.resize(needed / sizeof(HMODULE));
  modules.resize(std::min<size_t>(modules.size(), needed / sizeof(HMODULE)));
  for (HMODULE module : modules) {
    const IMAGE_NT_HEADERS* nt = NtHeaders(module);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
      if (!(section->Characteristics & IMAGE_SCN_MEM_EXECUTE)) continue;
      const auto begin = reinterpret_cast<std::uintptr_t>(module) + section->VirtualAddress;
      ranges_.push_back({begin, begin + std::max(section->Misc.VirtualSize, section->SizeOfRawData)});
    }
  }
  std::sort(ranges_.begin(), ranges_.end(), [](const TRange& a, const TRange& b) { return a.Begin < b.Begin; });
}

const TCodeRanges::TRange* TCodeRanges::Find(std::uintptr_t address) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                             [](std::uintptr_t value, const TRange& range) { return value < range.Begin; });
  if (it == ranges_.begin()) return nullptr;
  --it;
  return address < it->End ? &*it : nullptr;
}

bool TCodeRanges::IsCode(std::uintptr_t address) const {
  return Find(address) != nullptr;
}

bool TCodeRanges::IsReturnAddress(std::uintptr_t address) const {
  const TRange* range = Find(address);
  if (range == nullptr) return false;
  const size_t before = address - range->Begin;
  const auto* ret = reinterpret_cast<const unsigned char*>(address);
  if (before >= 5 && ret[-5] == 0xE8) return true;
  for (size_t length : {2, 3, 4, 6, 7})
    if (before >= length && IndirectCallOfLength(ret, length)) return true;
  return false;
}

std::vector<TCodeAddress> TCodeRanges::Frames(const TRawStack& stack) const {
  std::vector<TCodeAddress> frames;
  if (stack.InstructionPointer != 0 && IsCode(stack.InstructionPointer)) frames.push_back(stack.InstructionPointer);
  for (std::uintptr_t word : stack.Words)
    if (IsReturnAddress(word)) frames.push_back(word);
  return frames;
}

// ---- symbols

TSymbolLocator::~TSymbolLocator() {
  if (dbgHelpStarted_) SymCleanup(GetCurrentProcess());
}

const TSymbolTable* TSymbolLocator::TableOf(HMODULE module, const std::string& path) {
  auto [it, inserted] = tables_.try_emplace(module);
  if (inserted) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("\\/");
    const std::string tablePath =
        (dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path : path.substr(0, dot)) + ".sym";
    std::ifstream file(tablePath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto table = TSymbolTable::Parse(bytes);
    const IMAGE_NT_HEADERS* nt = NtHeaders(module);
    if (table && table->TimeDateStamp() == nt->FileHeader.TimeDateStamp &&
        table->SizeOfImage() == nt->OptionalHeader.SizeOfImage)
      it->second = std::move(table);
  }
  return it->second ? &*it->second : nullptr;
}

void TSymbolLocator::FromDbgHelp(std::uintptr_t address, TLocation& location) {
  const HANDLE process = GetCurrentProcess();
  if (!dbgHelpStarted_) {
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS | SYMOPT_FAIL_CRITICAL_ERRORS);
    dbgHelpStarted_ = SymInitialize(process, nullptr, TRUE) != FALSE;
    if (!dbgHelpStarted_) return;
  }
  alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = MAX_SYM_NAME;
  DWORD64 displacement = 0;
  if (!SymFromAddr(process, address - 1, &displacement, symbol)) return;
  location.ProcedureName = symbol->Name;
  location.ProcedureStart = symbol->Address;
  IMAGEHLP_LINE64 line{};
  line.SizeOfStruct = sizeof line;
  DWORD lineDisplacement = 0;
  if (!SymGetLineFromAddr64(process, address - 1, &lineDisplacement, &line) || line.FileName == nullptr) return;
  location.SourceName = FileNameOf(line.FileName);
  location.UnitName = StemOf(location.SourceName);
  location.LineNumber = line.LineNumber;
  location.LineStart = line.Address;
  IMAGEHLP_LINE64 first{};
  first.SizeOfStruct = sizeof first;
  if (SymGetLineFromAddr64(process, symbol->Address, &lineDisplacement, &first) && first.Address == symbol->Address)
    location.ProcedureFirstLine = first.LineNumber;
}

TLocation TSymbolLocator::Locate(TCodeAddress address) {
  TLocation location;
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(address)), &module))
    return location;
  const std::string path = ModulePath(module);
  location.ModuleName = FileNameOf(path);
  location.ModuleBase = reinterpret_cast<std::uintptr_t>(module);
  if (const TSymbolTable* table = TableOf(module, path)) {
    const auto rva = static_cast<std::uint32_t>(address - 1 - location.ModuleBase);
    if (auto found = table->Lookup(rva)) {
      location.ProcedureName = found->Procedure;
      location.ProcedureStart = location.ModuleBase + found->ProcedureRva;
      if (found->Line != 0) {
        location.SourceName = found->SourceName;
        location.UnitName = StemOf(found->SourceName);
        location.LineNumber = found->Line;
        location.LineStart = location.ModuleBase + found->LineRva;
        location.ProcedureFirstLine = found->ProcedureFirstLine;
      }
    }
    return location;
  }
  if (useDbgHelp_) FromDbgHelp(static_cast<std::uintptr_t>(address), location);
  return location;
}

// ---- the facility

TWin32ExceptionTracking& TWin32ExceptionTracking::Instance() {
  // Never destroyed: threads may still start, end or raise while the process shuts down.
  static TWin32ExceptionTracking* const instance = new TWin32ExceptionTracking;
  return *instance;
}

TWin32ExceptionTracking::TWin32ExceptionTracking() {
  InitializeCriticalSection(&raisesLock_);
}

void TWin32ExceptionTracking::Start() {
  mainThreadId_ = GetCurrentThreadId();
  started_ = true;
}

void TWin32ExceptionTracking::Stop() {
  started_ = false;
}

void TWin32ExceptionTracking::RecordRaise(const void* stackPointer, const void* raiseAddress) noexcept {
  if (!started_) return;
  const TCriticalSectionLock lock(raisesLock_);
  if (!recording_) {
    recording_ = true;
    try {
      TRaiseRecord& record = raises_[GetCurrentThreadId()];
      record.Address = reinterpret_cast<std::uintptr_t>(raiseAddress);
      record.Stack.Generated = std::chrono::system_clock::now();
      const auto from = reinterpret_cast<std::uintptr_t>(stackPointer);
      CopyWords(from, StackTop(from), record.Stack.Words);
    } catch (...) {
      // Out of memory: this raise goes without a stack.
    }
    recording_ = false;
  }
}

std::uintptr_t TWin32ExceptionTracking::LastRaiseAddress(DWORD threadId) {
  const TCriticalSectionLock lock(raisesLock_);
  auto it = raises_.find(threadId);
  return it == raises_.end() ? 0 : it->second.Address;
}

std::optional<TRawStack> TWin32ExceptionTracking::LastRaiseStack(DWORD threadId) {
  std::optional<TRawStack> stack;
  const TCriticalSectionLock lock(raisesLock_);
  recording_ = true;  // a copy that fails here must not record over what it copies
  try {
    if (auto it = raises_.find(threadId); it != raises_.end()) stack = it->second.Stack;
  } catch (...) {
    stack.reset();
  }
  recording_ = false;
  return stack;
}

void TWin32ExceptionTracking::OnThreadStarted() noexcept {
  if (!started_) return;
  TUniqueHandle handle(
      OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, GetCurrentThreadId()));
  if (!handle) return;
  try {
    threads_.Register({GetCurrentThreadId(), reinterpret_cast<std::uintptr_t>(handle.get()), "", ""});
    handle.release();  // the registry holds it until the thread ends
  } catch (...) {
  }
}

void TWin32ExceptionTracking::OnThreadEnded() noexcept {
  try {
    if (auto thread = threads_.Find(GetCurrentThreadId())) {
      threads_.Unregister(thread->Id);
      TUniqueHandle{reinterpret_cast<HANDLE>(thread->Handle)}.reset();
    }
    const TCriticalSectionLock lock(raisesLock_);
    raises_.erase(GetCurrentThreadId());
  } catch (...) {
  }
}

void TWin32ExceptionTracking::RefreshCodeRanges() {
  codeRanges_ = std::make_unique<TCodeRanges>();
}

std::vector<TCodeAddress> TWin32ExceptionTracking::Frames(const TRawStack& stack) {
  if (!codeRanges_) RefreshCodeRanges();
  return codeRanges_->Frames(stack);
}

std::optional<TStackList> TWin32ExceptionTracking::ExceptionStack(std::uint32_t threadId) {
  auto raw = LastRaiseStack(threadId);
  if (!raw) return std::nullopt;
  return TStackList{raw->Generated, Frames(*raw)};
}

std::optional<TStackList> TWin32ExceptionTracking::TraceCurrentThread() {
  const TRawStack raw = CopyCurrentStack(__builtin_frame_address(0));
  return TStackList{raw.Generated, Frames(raw)};
}

std::optional<TStackList> TWin32ExceptionTracking::TraceThread(const TThreadInfo& thread) {
  const auto handle = reinterpret_cast<HANDLE>(thread.Handle);
  if (handle == nullptr || thread.Id == GetCurrentThreadId()) return std::nullopt;
  // Nothing may allocate while the thread is suspended: it could hold the heap's lock.
  TRawStack raw;
  raw.Words.resize(kMaxStackWords);
  if (SuspendThread(handle) == static_cast<DWORD>(-1)) return std::nullopt;
  alignas(16) CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  bool traced = GetThreadContext(handle, &context) != FALSE;
  size_t count = 0;
  if (traced) {
#ifdef _WIN64
    const std::uintptr_t sp = context.Rsp;
    raw.InstructionPointer = context.Rip;
#else
    const std::uintptr_t sp = context.Esp;
    raw.InstructionPointer = context.Eip;
#endif
    const std::uintptr_t top = StackTop(sp);
    traced = top != 0;
    if (traced) {
      const std::uintptr_t from = sp & ~(sizeof(std::uintptr_t) - 1);
      count = std::min<size_t>((top - from) / sizeof(std::uintptr_t), kMaxStackWords);
      std::memcpy(raw.Words.data(), reinterpret_cast<const void*>(from), count * sizeof(std::uintptr_t));
    }
  }
  ResumeThread(handle);
  if (!traced) return std::nullopt;
  raw.Words.resize(count);
  raw.Generated = std::chrono::system_clock::now();
  return TStackList{raw.Generated, Frames(raw)};
}

TLocation TWin32ExceptionTracking::Locate(TCodeAddress address) {
  return locator_.Locate(address);
}

}  // namespace kelto::win32
