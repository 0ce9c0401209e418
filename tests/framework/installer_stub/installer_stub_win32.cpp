// Stands in for an update's installer: writes the command line it was given,
// its arguments one a line and whether the updater had prepared to quit
// before it started, into the file VELMORA_INSTALLER_OUT names, then ends.
// Written whole beside it and renamed, so a reader sees all of it or nothing;
// then sets the named event VELMORA_INSTALLER_DONE names, if any.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain() {
  wchar_t out[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"VELMORA_INSTALLER_OUT", out, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  std::wstring prepared = std::wstring(out) + L".prepared";
  std::string text = utf8(GetCommandLineW()) + "\n";
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 0; argv && i < argc; ++i) text += utf8(argv[i]) + "\n";
  if (argv) LocalFree(argv);
  text += GetFileAttributesW(prepared.c_str()) != INVALID_FILE_ATTRIBUTES ? "prepared\n" : "not prepared\n";

  std::wstring partial = std::wstring(out) + L".partial";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || written != text.size()) return 4;
  if (!MoveFileExW(partial.c_str(), out, MOVEFILE_REPLACE_EXISTING)) return 5;

  wchar_t done[MAX_PATH];
  n = GetEnvironmentVariableW(L"VELMORA_INSTALLER_DONE", done, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 0;
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, done);
  if (!event) return 6;
  ok = SetEvent(event);
  CloseHandle(event);
  return ok ? 0 : 7;
}
