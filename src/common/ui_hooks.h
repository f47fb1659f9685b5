// What the extraction core asks of the user interface during a run. On Windows
// the dialogs provide these; the host build links scripted stand-ins.
#pragma once

// Pumps the dialog's pending messages; true when the user confirmed an abort.
bool PollForAbort();
// At the end of a walk: the look at the queue that PollForAbort may have put
// off, if any; true when the user confirmed an abort.
bool PollPutOff();
// Shows "Unzipping <name>" for the entry being written (status line or meter).
void ShowCurrentFile();
