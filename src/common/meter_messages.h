// Messages of the progress meter control. The core sends MTR_SETPOS during a
// run; the control itself lives with the user interface.
#pragma once

#include <windows.h>

constexpr UINT MTR_SETRANGE = WM_USER;      // wparam: range (low 16 bits)
constexpr UINT MTR_GETRANGE = WM_USER + 1;  // returns the range
constexpr UINT MTR_SETPOS = WM_USER + 2;    // wparam: position (low 16 bits)
constexpr UINT MTR_GETPOS = WM_USER + 3;    // returns the position
constexpr int MeterControlId = 201;
constexpr int StatusLineId = 109;
