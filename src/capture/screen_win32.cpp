// Windows backend of the screen capture: GDI, one monitor at a time into a
// 32-bit top-down DIB.
#include <windows.h>

#include <string>

#include "capture/screen.h"

namespace velmora::capture::screen {

namespace {

std::string narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(std::size_t(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The system's text for an error code. English is asked for first, so that
// sorting a refusal does not depend on the display language.
std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0) n = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n ? narrow(buffer) : "system error " + std::to_string(code);
  if (buffer) LocalFree(buffer);
  return text;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
  return TRUE;
}

// The display device's current settings: position and size in physical pixels.
bool current_settings(HMONITOR monitor, DEVMODEW& mode, DWORD* flags = nullptr) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return false;
  if (flags) *flags = info.dwFlags;
  mode = DEVMODEW{};
  mode.dmSize = sizeof mode;
  return EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode) != 0;
}

// Where the monitor is and how large, as listed; a value that cannot be read is 0 or false.
struct Listed {
  MonitorPlacement placement;
  Size size;
};

Listed listed(HMONITOR monitor) {
  Listed l;
  DEVMODEW mode;
  DWORD flags = 0;
  const bool read = current_settings(monitor, mode, &flags);
  l.placement.primary = flags == MONITORINFOF_PRIMARY;
  if (read) {
    l.placement.x = mode.dmPosition.x;
    l.placement.y = mode.dmPosition.y;
    l.size = {static_cast<std::uint32_t>(mode.dmPelsWidth), static_cast<std::uint32_t>(mode.dmPelsHeight)};
  }
  return l;
}

// Before Windows 8 (build 9200) GDI leaves the alpha byte 0.
bool recent_build() {
  wchar_t value[64] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"CurrentBuildNumber",
                   RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return false;
  }
  return is_recent_build(narrow(value));
}

// The desktop context, the memory context and the bitmap, released on every path.
struct GdiCopy {
  HWND desktop = GetDesktopWindow();
  HDC screen = nullptr;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  ~GdiCopy() {
    if (memory && previous) SelectObject(memory, previous);
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    if (screen) ReleaseDC(desktop, screen);
  }
};

util::Result<CaptureFrame, ScreenshotError> capture_one(HMONITOR monitor) {
  DEVMODEW mode;
  if (!current_settings(monitor, mode) || mode.dmPelsWidth == 0 || mode.dmPelsHeight == 0) {
    return util::Err{classify_capture_error("capture monitor", system_message(GetLastError()))};
  }
  const int x = mode.dmPosition.x, y = mode.dmPosition.y;
  const int width = static_cast<int>(mode.dmPelsWidth), height = static_cast<int>(mode.dmPelsHeight);
  auto fail = [] { return util::Err{classify_capture_error("capture monitor", system_message(GetLastError()))}; };

  GdiCopy gdi;
  gdi.screen = GetWindowDC(gdi.desktop);
  if (!gdi.screen) return fail();
  gdi.memory = CreateCompatibleDC(gdi.screen);
  if (!gdi.memory) return fail();
  gdi.bitmap = CreateCompatibleBitmap(gdi.screen, width, height);
  if (!gdi.bitmap) return fail();
  gdi.previous = SelectObject(gdi.memory, gdi.bitmap);
  if (!BitBlt(gdi.memory, 0, 0, width, height, gdi.screen, x, y, SRCCOPY)) return fail();
  // GetDIBits wants the bitmap out of any device context.
  SelectObject(gdi.memory, gdi.previous);
  gdi.previous = nullptr;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  CaptureFrame frame;
  frame.width = static_cast<std::uint32_t>(width);
  frame.height = static_cast<std::uint32_t>(height);
  frame.rgba.assign(std::size_t(width) * std::size_t(height) * 4, 0);
  if (GetDIBits(gdi.memory, gdi.bitmap, 0, static_cast<UINT>(height), frame.rgba.data(), &info, DIB_RGB_COLORS) == 0) {
    return fail();
  }
  bgra_to_rgba(frame.rgba, !recent_build());
  return frame;
}

}  // namespace

util::Result<MonitorReader, ScreenshotError> open_monitors(bool all_monitors) {
  try {
    std::vector<HMONITOR> monitors;
    if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&monitors))) {
      return util::Err{classify_capture_error("list monitors", system_message(GetLastError()))};
    }
    if (monitors.empty()) return util::Err{ScreenshotError::no_monitors()};
    std::vector<Listed> list;
    std::vector<MonitorPlacement> placements;
    for (HMONITOR m : monitors) {
      list.push_back(listed(m));
      placements.push_back(list.back().placement);
    }
    std::vector<HMONITOR> selected;
    std::vector<Size> sizes;
    for (std::size_t i : select_monitors(placements, all_monitors)) {
      selected.push_back(monitors[i]);
      sizes.push_back(list[i].size);
    }
    return MonitorReader(std::move(sizes), [selected = std::move(selected)](std::size_t p) {
      return selected_monitor(p, capture_one(selected[p]));
    });
  } catch (...) {
    return util::Err{ScreenshotError::os("screen capture failed unexpectedly")};
  }
}

}  // namespace velmora::capture::screen
