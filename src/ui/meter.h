// The progress meter control, window class "Meter".
#pragma once

#include <windows.h>

#include "common/meter_messages.h"

// Registers the "Meter" class; the result is not used.
ATOM RegisterMeterClass(HINSTANCE instance);
