// Placeholder until the meter control lands.
#include "ui/meter.h"

ATOM RegisterMeterClass(HINSTANCE) { return 0; }
