// One extraction run: the archive's records walked strictly in file order,
// every entry written below UnzipFolder.
#pragma once

#include <cstdint>

// RunCode: 0 the walk reached its end, 1 Cancel at the overwrite question,
// 2 a fatal error, a disk prompt's Abort or Cancel, or a confirmed abort.
// ProcessOutcome then holds the run's exit code: ExitSuccess only when every
// entry was written.
int RunUnzip();
// The text after the last '/' or '\' (declared with the path helpers).
const char* LastComponent(const char* path);

// The steps of a run, each acting on the run state of entry.h. They unwind
// to the run's RecoveryPoint on failure and never return an error.
void WalkRecords();
void ProcessEntry();
void SkipCentralRecord();
void ReadEndRecord();
void ExtractEntry();
// True to write the entry, false to skip it; Cancel unwinds with code 1.
bool ConfirmOverwrite();
void CreateOutputFile();
void StampFileTime();
// Reads n bytes of a stored name into buffer and terminates it.
void ReadEntryName(int n, char* buffer);
// Moves the ArchiveFile forward by count bytes without reading them.
void SkipForward(uint32_t count);
