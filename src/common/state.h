// Process-wide state shared by the subsystems. There is one of each: one
// archive, one output file, one dialog, one run at a time. Buffers are fixed
// size and zero-filled; paths hold at most 260 characters (263 for the output
// paths of a run) in 264-byte buffers.
#pragma once

#include <windows.h>

constexpr int PathBufferSize = 264;
// The paths of a run (UnzipFolder, CurrentOutputPath, the walker's EntryPath)
// are UTF-8: 263 UTF-16 units take at most 3 bytes each (a pair of two, 4).
constexpr int Utf8PathBufferSize = 3 * 263 + 1;
constexpr int FormatBufferSize = 500;
constexpr int HeaderCaptionSize = 65;
constexpr int InfoTextSize = 512;
constexpr int InitialMessageSize = 514;
constexpr HFILE NoFile = HFILE_ERROR;

extern HINSTANCE InstanceHandle;
extern char OwnPath[PathBufferSize];
extern HFILE ArchiveFile;
extern HFILE OutputFile;
extern char UnzipFolder[Utf8PathBufferSize];
extern int OverwriteAll;
extern int Unattended;
extern int PasswordNeeded;
extern char* PasswordText;  // none until the password dialog's first OK
extern HWND DialogWindow;
extern HCURSOR WaitCursor;
extern HCURSOR ArrowCursor;
extern HFONT DbcsFont;
extern char* HeaderCaption;   // HeaderCaptionSize bytes
extern char* InfoText;        // InfoTextSize bytes
extern char* InitialMessage;  // InitialMessageSize bytes, or none
extern char* FormatBuffer;    // FormatBufferSize bytes
extern int ShellIsVersion4;
extern int RunInProgress;
extern int MeterVisible;
extern DWORD BytesDone;
extern DWORD LastProgressMark;
extern DWORD FilesUnzipped;
extern char CurrentOutputPath[Utf8PathBufferSize];

// The caption of every message box, and the one text that can be shown before
// the message catalogue exists.
extern const char ProductCaption[];
extern const char HeaderCorruptText[];
