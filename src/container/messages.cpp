#include "container/messages.h"

// The expanded catalogue, from start-up to teardown.
char* MessageTableBlock;
