// Placeholder until the abort pump lands.
#include "common/ui_hooks.h"

bool PollForAbort() { return false; }
void ShowCurrentFile() {}
