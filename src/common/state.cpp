/*
 * Defines the shared state declared in state.h; both file handles start as NoFile, which
 * ReleaseBuffers tests before closing, and every other variable starts zeroed as a static.
 */
#include "common/state.h"

HINSTANCE InstanceHandle;
char OwnPath[PathBufferSize];
HFILE ArchiveFile = NoFile;
HFILE OutputFile = NoFile;
char UnzipFolder[Utf8PathBufferSize];
int OverwriteAll;
int Unattended;
int PasswordNeeded;
char* PasswordText;
HWND DialogWindow;
HCURSOR WaitCursor;
HCURSOR ArrowCursor;
HFONT DbcsFont;
char* HeaderCaption;
char* InfoText;
char* InitialMessage;
char* FormatBuffer;
int ShellIsVersion4;
int RunInProgress;
int MeterVisible;
DWORD BytesDone;
DWORD LastProgressMark;
DWORD FilesUnzipped;
char CurrentOutputPath[Utf8PathBufferSize];

const char ProductCaption[] = "Vorlix Self-Extractor";
const char HeaderCorruptText[] =
    "Vorlix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
