#include "platform/win32/app/Win32TrayView.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kelto::win32 {

namespace {

constexpr UINT kTrayIconId = 1;
constexpr UINT_PTR kBalloonTimer = 0x4B01;
constexpr UINT_PTR kAnimationTimer = 0x4B02;
constexpr UINT kAnimationDelayMs = 100;

template <std::size_t N>
void CopyCut(char (&target)[N], const std::string& text) {
  const std::size_t length = std::min(text.size(), N - 1);
  std::memcpy(target, text.data(), length);
  target[length] = '\0';
}

DWORD BalloonFlags(TBalloonIcon icon) {
  switch (icon) {
    case TBalloonIcon::Information:
      return NIIF_INFO;
    case TBalloonIcon::Warning:
      return NIIF_WARNING;
    case TBalloonIcon::Error:
      return NIIF_ERROR;
    case TBalloonIcon::None:
      break;
  }
  return NIIF_NONE;
}

// One image of an icon file held in a resource: the directory's first entry, checked against the data's length.
HICON IconFromFileResource(const BYTE* data, DWORD size) {
  if (size < 6 + 16) return nullptr;
  WORD count = 0;
  std::memcpy(&count, data + 4, sizeof count);
  if (count == 0) return nullptr;
  DWORD bytes = 0;
  DWORD offset = 0;
  std::memcpy(&bytes, data + 6 + 8, sizeof bytes);
  std::memcpy(&offset, data + 6 + 12, sizeof offset);
  if (offset > size || bytes > size - offset) return nullptr;
  return CreateIconFromResourceEx(const_cast<BYTE*>(data + offset), bytes, TRUE, 0x00030000, 16, 16, LR_DEFAULTCOLOR);
}

}  // namespace

TWin32TrayView::TWin32TrayView(HWND owner, UINT callbackMessage, HICON staticIcon, std::string hint)
    : owner_(owner), callbackMessage_(callbackMessage), staticIcon_(staticIcon), hint_(std::move(hint)) {}

TWin32TrayView::~TWin32TrayView() {
  Remove();
}

NOTIFYICONDATAA TWin32TrayView::Data(UINT flags) const {
  NOTIFYICONDATAA data{};
  data.cbSize = sizeof data;
  data.hWnd = owner_;
  data.uID = kTrayIconId;
  data.uFlags = flags;
  return data;
}

bool TWin32TrayView::Add() {
  NOTIFYICONDATAA data = Data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  data.uCallbackMessage = callbackMessage_;
  data.hIcon = animating_ && !frames_.empty() ? frames_[frameIndex_].get() : staticIcon_;
  CopyCut(data.szTip, hint_);
  added_ = Shell_NotifyIconA(NIM_ADD, &data) != FALSE;
  return added_;
}

void TWin32TrayView::Remove() {
  KillTimer(owner_, kBalloonTimer);
  if (!added_) return;
  NOTIFYICONDATAA data = Data(0);
  Shell_NotifyIconA(NIM_DELETE, &data);
  added_ = false;
}

bool TWin32TrayView::OnTimer(UINT_PTR timer) {
  if (timer == kBalloonTimer) {
    KillTimer(owner_, kBalloonTimer);
    HideBalloon();
    return true;
  }
  if (timer == kAnimationTimer) {
    if (animating_ && !frames_.empty()) {
      frameIndex_ = (frameIndex_ + 1) % frames_.size();
      ShowIcon(frames_[frameIndex_].get());
    }
    return true;
  }
  return false;
}

void TWin32TrayView::LoadAnimationFrames(HMODULE module) {
  std::vector<TUniqueIcon> frames;
  for (int i = 1; i <= 8; ++i) {
    const std::string name = "ICON" + std::to_string(i);
    HRSRC resource = FindResourceA(module, name.c_str(), "ICONS");
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    const auto* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    if (!data) throw std::runtime_error("Resource " + name + " not found");
    TUniqueIcon icon(IconFromFileResource(data, SizeofResource(module, resource)));
    if (!icon) throw std::runtime_error("Resource " + name + " is not a valid icon");
    frames.push_back(std::move(icon));
  }
  frames_ = std::move(frames);
}

void TWin32TrayView::ShowBalloon(const std::string& title, const std::string& text, TBalloonIcon icon, int timeoutMs) {
  if (!added_) return;
  NOTIFYICONDATAA data = Data(NIF_INFO);
  CopyCut(data.szInfoTitle, title);
  CopyCut(data.szInfo, text);
  data.dwInfoFlags = BalloonFlags(icon);
  data.uTimeout = static_cast<UINT>(std::max(timeoutMs, 0));
  Shell_NotifyIconA(NIM_MODIFY, &data);
  // The system keeps a balloon at least its own minimum time; the agent's Delay is the upper bound.
  SetTimer(owner_, kBalloonTimer, static_cast<UINT>(std::max(timeoutMs, 0)), nullptr);
}

void TWin32TrayView::HideBalloon() {
  KillTimer(owner_, kBalloonTimer);
  if (!added_) return;
  NOTIFYICONDATAA data = Data(NIF_INFO);
  Shell_NotifyIconA(NIM_MODIFY, &data);
}

void TWin32TrayView::SetHint(const std::string& hint) {
  hint_ = hint;
  if (!added_) return;
  NOTIFYICONDATAA data = Data(NIF_TIP);
  CopyCut(data.szTip, hint_);
  Shell_NotifyIconA(NIM_MODIFY, &data);
}

void TWin32TrayView::StartAnimation() {
  if (frames_.empty()) return;
  animating_ = true;
  frameIndex_ = 0;
  ShowIcon(frames_[0].get());
  SetTimer(owner_, kAnimationTimer, kAnimationDelayMs, nullptr);
}

void TWin32TrayView::StopAnimation() {
  KillTimer(owner_, kAnimationTimer);
  animating_ = false;
  frameIndex_ = 0;
  ShowIcon(staticIcon_);
}

void TWin32TrayView::ShowIcon(HICON icon) {
  if (!added_) return;
  NOTIFYICONDATAA data = Data(NIF_ICON);
  data.hIcon = icon;
  Shell_NotifyIconA(NIM_MODIFY, &data);
}

}  // namespace kelto::win32
