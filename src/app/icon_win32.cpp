#include <windows.h>

#include "app/icon.h"

namespace velmora::app::config {

namespace {

// A bitmap's pixels as 32-bit rows, top to bottom; empty on failure.
std::vector<std::uint8_t> read_pixels(HDC dc, HBITMAP bitmap, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  if (GetDIBits(dc, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS) != height) return {};
  return pixels;
}

bool has_alpha(const std::vector<std::uint8_t>& bgra) {
  for (std::size_t i = 3; i < bgra.size(); i += 4) {
    if (bgra[i] != 0) return true;
  }
  return false;
}

}  // namespace

std::optional<Icon> load_default_window_icon() {
  int width = GetSystemMetrics(SM_CXICON);
  int height = GetSystemMetrics(SM_CYICON);
  if (width <= 0) width = 32;
  if (height <= 0) height = 32;
  HMODULE module = GetModuleHandleW(nullptr);
  if (!module) return std::nullopt;
  auto icon = static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
  if (!icon) return std::nullopt;

  std::optional<Icon> out;
  ICONINFO parts{};
  if (GetIconInfo(icon, &parts)) {
    if (parts.hbmColor) {  // a monochrome icon has none: refused
      HDC dc = CreateCompatibleDC(nullptr);
      auto colour = read_pixels(dc, parts.hbmColor, width, height);
      std::vector<std::uint8_t> mask;
      if (!colour.empty() && !has_alpha(colour)) mask = read_pixels(dc, parts.hbmMask, width, height);
      if (!colour.empty() && (has_alpha(colour) || !mask.empty())) {
        out = Icon{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), icon_rgba(colour, mask)};
      }
      DeleteDC(dc);
      DeleteObject(parts.hbmColor);
    }
    if (parts.hbmMask) DeleteObject(parts.hbmMask);
  }
  DestroyIcon(icon);
  return out;
}

}  // namespace velmora::app::config
