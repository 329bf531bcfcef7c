// Raises a console control event for a program, as the keyboard would.
//
//   console_event.exe EVENT PROGRAM    EVENT: 0 CTRL_C_EVENT, 1 CTRL_BREAK_EVENT
//
// Starts PROGRAM in this console, waits for a line on standard input (a
// test types Enter once the program is ready), then sends EVENT to every
// process of the console, itself unharmed, and ends with PROGRAM's exit
// code once it has ended (within 10 s, else it is ended with 124). A system
// that refuses to send the event gets PROGRAM ended and exit code 125, so a
// test can tell "not delivered here" from a wrong exit.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

BOOL WINAPI KeepRunning(DWORD) { return TRUE; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: console_event.exe EVENT PROGRAM\n", stderr);
    return 2;
  }
  const DWORD event = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
  SetConsoleCtrlHandler(KeepRunning, TRUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(argv[2], nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &child)) {
    std::fprintf(stderr, "console_event: cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  char line[64];
  DWORD got = 0;
  ReadFile(GetStdHandle(STD_INPUT_HANDLE), line, sizeof line, &got, nullptr);
  if (!GenerateConsoleCtrlEvent(event, 0)) {
    std::fprintf(stderr, "console_event: GenerateConsoleCtrlEvent(%lu) failed (error %lu)\n", event,
                 GetLastError());
    TerminateProcess(child.hProcess, 125);
    return 125;
  }
  if (WaitForSingleObject(child.hProcess, 10000) != WAIT_OBJECT_0) {
    TerminateProcess(child.hProcess, 124);
    return 124;
  }
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  return static_cast<int>(code);
}
