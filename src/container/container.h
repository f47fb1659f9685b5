// Start-up's container steps and the helpers around them: opening and
// checking the self-extractor file, the I/O buffers, the command line.
#pragma once

// The container steps in their order; every failure is fatal.
void OpenContainer();
void OpenArchiveFile();
// Expands the stored message table into MessageTableBlock; HeaderCorrupt when
// the guard bytes show it did not fit.
void ExpandMessageTable();
// Splits the HeaderBlock into UnzipFolder, the InitialMessage, HeaderCaption
// (with FlagCaption) and InfoText; every read failure is HeaderCorrupt.
void ReadHeaderBlock();
void AllocateIoBuffers();
// Replaces the last component of path with its long form, when found.
void UseLongModuleName(char* path);
// The AUTO / NOAUTO switch of the command line's tail; may change Unattended
// and UnzipFolder.
void ParseSwitches(char* tail);
// True when the tail holds "-info" anywhere.
bool HasInfoSwitch(const char* tail);
// Frees the Window and I/O buffers, closes the ArchiveFile and OutputFile.
void ReleaseBuffers();
