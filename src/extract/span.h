// Spanned sets: one file per labelled removable disk ("PKBACK# 001", ...),
// read strictly forward.
#pragma once

#include <cstdint>

extern uint16_t CurrentDisk;  // the disk whose file is open; 1 before any change

// Returns once disk n's file (OwnPath with ".EXE" when exe is set, else ".ZIP")
// is the open ArchiveFile at its start; unwinds with 2 when the user gives up.
void RequestDisk(uint16_t n, int exe);
// The disk number in drive's volume label ("A:"), or 0xFFFF for none.
uint16_t ReadDiskNumber(const char* drive);
