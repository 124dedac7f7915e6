#include "crashreport/StructuredException.h"

#include <cstdio>

#include "crashreport/ReportText.h"

namespace kelto {
namespace {

struct TKnownCode {
  std::uint32_t Code;
  const char* ClassName;
  const char* Name;
};

constexpr TKnownCode kKnownCodes[] = {
    {0xC0000005, "EAccessViolation", "Access violation"},
    {0xC00000FD, "EStackOverflow", "Stack overflow"},
    {0xC0000094, "EDivByZero", "Integer division by zero"},
    {0xC0000095, "EIntOverflow", "Integer overflow"},
    {0xC000001D, "EIllegalInstruction", "Illegal instruction"},
    {0xC0000096, "EPrivilege", "Privileged instruction"},
    {0xC000008E, "EZeroDivide", "Floating-point division by zero"},
    {0xC0000090, "EInvalidOp", "Invalid floating-point operation"},
    {0xC0000091, "EOverflow", "Floating-point overflow"},
    {0xC0000093, "EUnderflow", "Floating-point underflow"},
    {0xC000008C, "EArrayBoundsExceeded", "Array bounds exceeded"},
    {0x80000002, "EDatatypeMisalignment", "Datatype misalignment"},
    {0xC0000006, "EInPageError", "In-page error"},
};

std::string Hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

const char* AccessVerb(std::uint32_t kind) {
  switch (kind) {
    case 0:
      return "Read";
    case 1:
      return "Write";
    case 8:
      return "Execution";
    default:
      return "Access";
  }
}

}  // namespace

TExceptionText StructuredExceptionText(const TStructuredException& exception) {
  const TKnownCode* known = nullptr;
  for (const TKnownCode& entry : kKnownCodes)
    if (entry.Code == exception.Code) known = &entry;
  std::string message = std::string(known ? known->Name : "External exception") + " (exception code " +
                        Hex(exception.Code, 8) + ") at address " + AddressText(exception.Address);
  if (!exception.ModuleName.empty())
    message += " in module '" + exception.ModuleName + "' (offset " + Hex(exception.ModuleOffset, 1) + ")";
  if (exception.Code == 0xC0000005 && exception.AccessKind)
    message +=
        ". " + std::string(AccessVerb(*exception.AccessKind)) + " of address " + AddressText(exception.AccessAddress);
  return {known ? known->ClassName : "EExternalException", message};
}

bool IsCxxRuntimeCode(std::uint32_t code) {
  // 0x20474343 and its neighbours ("GCC" with a number in front): a throw, an unwind, a forced unwind.
  return (code & 0x00FFFFFF) == 0x00474343 && (code >> 24) >= 0x20 && (code >> 24) <= 0x22;
}

}  // namespace kelto
