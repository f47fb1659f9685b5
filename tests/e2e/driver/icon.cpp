// Which system icon a message box shows.
//
// The icon static of a box belongs to the other process, and so does the icon
// handle it holds (STM_GETICON gives a number that means nothing here). So we
// look at the screen instead: copy the static's pixels, then draw each system
// icon into a bitmap of the same size over the same background, and take the
// one that matches; until the box has painted, nothing matches and we look
// again. A box without an icon still has the static, but it holds no icon
// (STM_GETICON answers 0), or it is hidden or of zero size.
#include <cstdlib>

#include "driver.h"

namespace {

constexpr DWORD PollMs = 30;

struct Candidate {
  const char* name;
  LPCSTR resource;
};

const Candidate SystemIcons[] = {
    {"error", IDI_HAND},
    {"question", IDI_QUESTION},
    {"warning", IDI_EXCLAMATION},
    {"information", IDI_ASTERISK},
};

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> data;
};

HWND IconStatic(HWND box) {
  HWND child = nullptr;
  while ((child = FindWindowExA(box, child, "Static", nullptr)) != nullptr) {
    if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) return child;
  }
  return nullptr;
}

// 32-bit top-down DIB so that pixels can be read straight from memory.
HBITMAP MakeBitmap(HDC dc, int width, int height, void** bits) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

Pixels ReadPixels(int width, int height, const RECT* screenRect, HICON icon, COLORREF background) {
  Pixels pixels;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = MakeBitmap(screen, width, height, &bits);
  if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (screenRect != nullptr) {
      BitBlt(memory, 0, 0, width, height, screen, screenRect->left, screenRect->top, SRCCOPY);
    } else {
      HBRUSH brush = CreateSolidBrush(background);
      RECT all = {0, 0, width, height};
      FillRect(memory, &all, brush);
      DeleteObject(brush);
      if (icon != nullptr) DrawIconEx(memory, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
    }
    GdiFlush();
    pixels.width = width;
    pixels.height = height;
    const auto* raw = static_cast<const DWORD*>(bits);
    for (int i = 0; i < width * height; ++i) {
      DWORD p = raw[i];
      pixels.data.push_back(RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// Share of pixels that differ by more than a small tolerance, in per mille.
int Difference(const Pixels& a, const Pixels& b) {
  if (a.data.size() != b.data.size() || a.data.empty()) return 1000;
  size_t differ = 0;
  for (size_t i = 0; i < a.data.size(); ++i) {
    COLORREF x = a.data[i], y = b.data[i];
    int d = std::abs(GetRValue(x) - GetRValue(y)) + std::abs(GetGValue(x) - GetGValue(y)) +
            std::abs(GetBValue(x) - GetBValue(y));
    if (d > 24) ++differ;
  }
  return static_cast<int>(differ * 1000 / a.data.size());
}

// One look at the screen: a name, or "" when no system icon shows (yet).
std::string ClassifyOnce(HWND iconStatic) {
  RECT rect;
  GetWindowRect(iconStatic, &rect);
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return "none";
  Pixels shown = ReadPixels(width, height, &rect, nullptr, 0);
  if (shown.data.empty()) return "";
  // Icons leave their corners transparent: the corner is the background.
  COLORREF background = shown.data[0];
  int best = 1000;
  std::string bestName;
  for (const Candidate& c : SystemIcons) {
    HICON icon = LoadIconA(nullptr, c.resource);
    int d = Difference(shown, ReadPixels(width, height, nullptr, icon, background));
    if (d < best) best = d, bestName = c.name;
  }
  return best <= 20 ? bestName : "";
}

}  // namespace

std::string BoxIcon(HWND box, DWORD waitMs) {
  HWND iconStatic = IconStatic(box);
  if (iconStatic == nullptr || !IsWindowVisible(iconStatic)) return "none";
  DWORD_PTR handle = 0;
  if (SendTimeout(iconStatic, STM_GETICON, 0, 0, handle) && handle == 0) return "none";
  DWORD start = GetTickCount();
  for (;;) {
    if (!IsWindow(box)) return "unknown";
    std::string name = ClassifyOnce(iconStatic);
    if (!name.empty()) return name;
    if (GetTickCount() - start >= waitMs) return "unknown";
    Sleep(PollMs);
  }
}
