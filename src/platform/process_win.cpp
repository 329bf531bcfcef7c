#include <windows.h>

#include <cstdlib>

#include "platform/console.hpp"
#include "platform/process.hpp"

namespace vintrale::platform {
namespace {

HANDLE interrupted = nullptr;

// Ctrl+C and Ctrl+Break start the stop; closing the console, logging off
// and shutting down keep the system's default handling.
BOOL WINAPI OnConsoleEvent(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  SetEvent(interrupted);
  return TRUE;
}

}  // namespace

InterruptQueue::InterruptQueue() {
  interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(nullptr, FALSE);  // Ctrl+C may have been disabled by the parent
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void InterruptQueue::Wait() { WaitForSingleObject(interrupted, INFINITE); }

void PrepareProcess() { InitConsole(); }

void ExitNow(int status) { std::_Exit(status); }

}  // namespace vintrale::platform
