// A tool that never ends by itself, for the time limit of tool runs.
#include <windows.h>

int main() {
  Sleep(INFINITE);
  return 0;
}
