// The handle owner: a handle is closed exactly once, by whichever owner holds it last; invalid values are never
// closed; the error a failed call left survives the close; the critical-section lock holds for its scope.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32/Win32Handle.h"

namespace kelto {
namespace {

// A handle type whose close is recorded, and which clobbers the last error as a failing close would.
std::vector<std::intptr_t> closed;
void RecordClose(std::intptr_t handle) {
  closed.push_back(handle);
  SetLastError(ERROR_INVALID_HANDLE);
}
using TRecorded = TUniqueResource<std::intptr_t, RecordClose, 0, -1>;

class HandleOwner : public ::testing::Test {
 protected:
  void SetUp() override { closed.clear(); }
};

bool IsOpen(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != FALSE;
}

TEST_F(HandleOwner, ClosesOnceByItsLastOwner) {
  {
    TRecorded first(7);
    TRecorded second(std::move(first));
    EXPECT_FALSE(first);
    TRecorded third;
    third = std::move(second);
    EXPECT_TRUE(closed.empty());
    EXPECT_EQ(third.get(), 7);
  }
  EXPECT_EQ(closed, std::vector<std::intptr_t>{7});
}

TEST_F(HandleOwner, ReplacingAHandleClosesTheOldOne) {
  TRecorded owner(5);
  owner = TRecorded(6);
  EXPECT_EQ(closed, std::vector<std::intptr_t>{5});
  *owner.put() = 8;  // an API handing a handle out through a pointer
  EXPECT_EQ(closed, (std::vector<std::intptr_t>{5, 6}));
  owner.reset();
  EXPECT_EQ(closed, (std::vector<std::intptr_t>{5, 6, 8}));
  EXPECT_FALSE(owner);
  EXPECT_EQ(owner.get(), 0);  // empty holds the first invalid value
}

TEST_F(HandleOwner, ReleasedHandleIsNotClosed) {
  std::intptr_t handle = 0;
  {
    TRecorded owner(9);
    handle = owner.release();
    EXPECT_FALSE(owner);
  }
  EXPECT_EQ(handle, 9);
  EXPECT_TRUE(closed.empty());
}

TEST_F(HandleOwner, InvalidValuesAreNeverClosed) {
  for (const std::intptr_t invalid : {0, -1}) {
    TRecorded owner(invalid);
    EXPECT_FALSE(owner) << invalid;
    EXPECT_EQ(owner.get(), invalid);
  }
  EXPECT_TRUE(closed.empty());
  // The kernel owner takes both ways a Windows call reports "no handle", so a failed CreateFile is not closed.
  TUniqueHandle failed(CreateFileA("C:\\no\\such\\folder\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_EQ(failed.get(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(failed);
  EXPECT_FALSE(TUniqueHandle(nullptr));
}

TEST_F(HandleOwner, TheLastErrorSurvivesTheClose) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  TRecorded(3).reset();
  EXPECT_EQ(closed, std::vector<std::intptr_t>{3});
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // The common case: a call fails, its error is read after the owners of the scope have closed their handles.
  auto failedOpen = [] {
    const TUniqueEvent event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const TUniqueHandle file(CreateFileA("C:\\no\\such\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    return !file;
  };
  ASSERT_TRUE(failedOpen());
  const DWORD error = GetLastError();
  EXPECT_TRUE(error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) << error;
}

TEST_F(HandleOwner, RealHandlesAreClosed) {
  HANDLE event = nullptr;
  {
    TUniqueEvent owner(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(owner);
    event = owner.get();
    const TUniqueEvent moved(std::move(owner));
    EXPECT_TRUE(IsOpen(event));
  }
  EXPECT_FALSE(IsOpen(event));

  TUniqueRegKey key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
  const HKEY raw = key.get();
  DWORD subKeys = 0;
  auto countSubKeys = [&] {
    return RegQueryInfoKeyA(raw, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr);
  };
  EXPECT_EQ(countSubKeys(), ERROR_SUCCESS);
  key.reset();
  EXPECT_EQ(countSubKeys(), ERROR_INVALID_HANDLE);
}

TEST(CriticalSectionLock, HoldsTheSectionForItsScope) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  auto takenByAnotherThread = [&section] {
    bool entered = false;
    std::thread([&] {
      entered = TryEnterCriticalSection(&section) != FALSE;
      if (entered) LeaveCriticalSection(&section);
    }).join();
    return !entered;
  };
  {
    const TCriticalSectionLock lock(section);
    EXPECT_TRUE(takenByAnotherThread());
  }
  EXPECT_FALSE(takenByAnotherThread());
  DeleteCriticalSection(&section);
}

}  // namespace
}  // namespace kelto
