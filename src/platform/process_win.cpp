#include <windows.h>

#include <cstdlib>

#include "platform/console/console.hpp"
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

void PrepareProcess() { initConsole(); }

// Straight to the kernel: ExitProcess (behind _Exit) first ends the other
// threads one by one and then runs every DLL's detach code, which may wait
// on a lock that an ended thread held. Under Wine that made the exit end,
// now and then, with a kill instead of the status. Nothing is buffered in
// this process (standard output is written through at once), so nothing is
// lost by skipping it.
void ExitNow(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);  // not reached
}

}  // namespace vintrale::platform
