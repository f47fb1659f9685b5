// The progress meter control, window class "Meter": a bar in two parts, the
// part done and the part still to do, with the caption "Unzipping <name>"
// centred across the whole bar in the two system colours, exchanged between
// the parts, so that the boundary cuts through the letters.
//
// Window extra bytes (4), as two 16-bit window words:
//   offset 0  range      (MTR_SETRANGE, MTR_GETRANGE)
//   offset 2  position   (MTR_SETPOS, MTR_GETPOS)
// Nothing else is kept: caption and font are made anew at every paint.
#include "ui/meter.h"

#include <windows.h>

#include "common/state.h"
#include "extract/names.h"
#include "ui/main_dialog.h"

namespace {

constexpr int RangeWord = 0;
constexpr int PositionWord = 2;
constexpr int MeterExtraBytes = 4;
// Caption height in points; the font's height in pixels follows the display.
constexpr int CaptionPoints = 6;

// Create mode: selects the caption font into dc and returns the font it
// replaced; none (and nothing selected) when the font cannot be made.
HFONT SelectMeterFont(HDC dc) {
  HDC display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  int pixelsPerInch = GetDeviceCaps(display, LOGPIXELSY);
  DeleteDC(display);
  LOGFONTA font = {};
  font.lfHeight = -CaptionPoints * pixelsPerInch / 72;  // -8 at 96 pixels per inch
  font.lfCharSet = SHIFTJIS_CHARSET;
  lstrcpyA(font.lfFaceName, "MS Sans Serif");
  HFONT caption = CreateFontIndirectA(&font);
  if (caption == nullptr) return nullptr;
  return static_cast<HFONT>(SelectObject(dc, caption));
}

// Restore mode: selects previous back and deletes the caption font it
// replaces; with nothing to select back, nothing is deleted.
void SelectMeterFont(HDC dc, HFONT previous) {
  if (previous == nullptr) return;
  DeleteObject(SelectObject(dc, previous));
}

// The caption is ANSI, or UTF-16 when wide holds one (a name beyond ASCII).
void DrawPart(HDC dc, int x, int y, const RECT* part, const char* caption, const WCHAR* wide, COLORREF back,
              COLORREF text) {
  SetBkColor(dc, back);
  SetTextColor(dc, text);
  if (wide[0] != 0)
    ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, part, wide, lstrlenW(wide), nullptr);
  else
    ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, part, caption, lstrlenA(caption), nullptr);
}

// The bar for range and position in the client rectangle bar (left and top
// 0). Both parts draw the whole caption from the same reference point, each
// clipped to its own rectangle, so the caption reads on across the boundary.
void PaintMeter(HDC dc, const RECT* bar, int range, int position) {
  char caption[MeterCaptionSize] = {};
  WCHAR wide[MeterCaptionSize] = {};
  if (IsAsciiText(CurrentOutputPath))
    FormatUnzippingText(caption, sizeof caption);
  else
    FormatUnzippingTextW(wide, MeterCaptionSize);
  HFONT previous = SelectMeterFont(dc);
  COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  COLORREF highlightText = GetSysColor(COLOR_HIGHLIGHTTEXT);
  SetTextAlign(dc, TA_CENTER | TA_TOP);
  int fill = bar->right * position / range;  // may pass the right edge when position > range
  RECT done, rest;
  SetRect(&done, 0, 0, fill, bar->bottom);
  SetRect(&rest, fill, 0, bar->right, bar->bottom);
  int x = bar->right / 2;
  int y = 0;  // the top, when the caption cannot be measured
  SIZE sample;
  if (GetTextExtentPoint32A(dc, "X", 1, &sample)) {
    // A quarter of the free height, rounded down (>> on a negative int floors).
    y = (bar->bottom - sample.cy) >> 2;
    DrawPart(dc, x, y, &done, caption, wide, highlight, highlightText);
  }
  DrawPart(dc, x, y, &rest, caption, wide, highlightText, highlight);
  SelectMeterFont(dc, previous);
}

// A range of 0 paints the whole bar as still to do.
void OnPaint(HWND meter) {
  int range = static_cast<int>(SendMessageA(meter, MTR_GETRANGE, 0, 0));
  int position = static_cast<int>(SendMessageA(meter, MTR_GETPOS, 0, 0));
  if (range == 0) {
    range = 1;
    position = 0;
  }
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(meter, &paint);
  RECT bar;
  GetClientRect(meter, &bar);
  PaintMeter(dc, &bar, range, position);
  EndPaint(meter, &paint);
}

// Only the low 16 bits are kept (65,536 becomes 0). Repainted at once.
void StoreWord(HWND meter, int offset, WPARAM value) {
  SetWindowWord(meter, offset, static_cast<WORD>(value));
  InvalidateRect(meter, nullptr, FALSE);
  UpdateWindow(meter);
}

LRESULT CALLBACK MeterWndProc(HWND meter, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case MTR_SETRANGE:
      StoreWord(meter, RangeWord, wparam);
      return 0;
    case MTR_GETRANGE:
      return static_cast<WORD>(GetWindowWord(meter, RangeWord));
    case MTR_SETPOS:
      StoreWord(meter, PositionWord, wparam);
      return 0;
    case MTR_GETPOS:
      return static_cast<WORD>(GetWindowWord(meter, PositionWord));
    case WM_CREATE:
      SendMessageA(meter, MTR_SETRANGE, 100, 0);
      SendMessageA(meter, MTR_SETPOS, 50, 0);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_PAINT:
      OnPaint(meter);
      return 0;
  }
  return DefWindowProcA(meter, message, wparam, lparam);
}

}  // namespace

// No background brush: the two opaque text calls cover the whole client area,
// so the system never erases the bar and it does not flicker.
ATOM RegisterMeterClass(HINSTANCE instance) {
  WNDCLASSA meterClass = {};
  meterClass.style = CS_HREDRAW | CS_VREDRAW;
  meterClass.lpfnWndProc = MeterWndProc;
  meterClass.cbWndExtra = MeterExtraBytes;
  meterClass.hInstance = instance;
  meterClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  meterClass.lpszClassName = "Meter";
  return RegisterClassA(&meterClass);
}
