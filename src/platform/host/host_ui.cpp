// Host stand-ins for the user-interface hooks that a run calls.
#include <cstdio>
#include <cstring>

#include "common/state.h"
#include "common/ui_hooks.h"
#include "host_control.h"

int HostPollCount;
int HostAbortAtPoll;
int HostShowCount;
char HostLastShown[300];

bool PollForAbort() { return ++HostPollCount == HostAbortAtPoll; }

// The stand-in polls at every write: it never puts a poll off.
bool PollPutOff() { return false; }

void ShowCurrentFile() {
  HostShowCount++;
  snprintf(HostLastShown, sizeof HostLastShown, "%s", CurrentOutputPath);
}
