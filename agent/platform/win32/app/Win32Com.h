#pragma once

#include <windows.h>

#include <oleauto.h>

#include <string>

namespace kelto::win32 {

// COM for the length of one call, on a thread that may or may not have it already.
class TComApartment {
 public:
  TComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~TComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  TComApartment(const TComApartment&) = delete;
  TComApartment& operator=(const TComApartment&) = delete;
  // RPC_E_CHANGED_MODE: the thread has COM in another model, which serves as well.
  bool Usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

// An owned BSTR.
class TBstr {
 public:
  explicit TBstr(const std::wstring& text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~TBstr() { SysFreeString(value_); }
  TBstr(const TBstr&) = delete;
  TBstr& operator=(const TBstr&) = delete;
  BSTR get() const { return value_; }

 private:
  BSTR value_;
};

// An owned VARIANT: empty, a text or a number.
class TVariant {
 public:
  TVariant() { VariantInit(&value_); }
  explicit TVariant(const std::wstring& text) : TVariant() {
    value_.vt = VT_BSTR;
    value_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  explicit TVariant(int number) : TVariant() {
    value_.vt = VT_I4;
    value_.lVal = number;
  }
  ~TVariant() { VariantClear(&value_); }
  TVariant(const TVariant&) = delete;
  TVariant& operator=(const TVariant&) = delete;
  VARIANT* get() { return &value_; }
  const VARIANT& value() const { return value_; }

 private:
  VARIANT value_;
};

}  // namespace kelto::win32
