// Output paths of a run: where an entry's stored name lands below UnzipFolder,
// the folders on the way to it, and the checks that keep an untrusted name
// inside the folder and inside the 263-character path buffers.
#pragma once

// Output paths hold at most 263 UTF-16 units; in the run's UTF-8 they take at
// most Utf8PathBufferSize bytes with the terminator.
constexpr int MaxOutputPath = 263;

// True when a file or folder of exactly that path exists.
bool PathExists(const char* path);
// Appends one backslash unless text is non-empty and ends in '/' or '\'.
void AppendSeparator(char* text);
// The text after the last '/' or '\' of path; the whole path when there is
// none. Position 0 is not examined, so "\x" is its own last component.
const char* LastComponent(const char* path);
// True when the drive named by path's first character exists.
bool DriveIsValid(const char* path);

// Rewrites EntryPath from the stored name into the output path below
// UnzipFolder, with every '/' made '\'.
void BuildOutputPath();
// Creates the missing folders of EntryPath: of the output path for a file, of
// the stored name below UnzipFolder for a folder entry (EntryPath ending in a
// separator). Failures are fatal (messages 45, 32).
void MakeFolders();
// Forgets the folders MakeFolders found or made; each run starts afresh.
void ForgetKnownFolders();

// Refuses (message 2, fatal) a name that could lead a write outside
// UnzipFolder or to a device: see the format notes in paths.cpp. EntryPath
// holds the decoded name; nameLength is its length, or the header's length
// field when the stored bytes hold a zero, which then shows.
void CheckEntryName(int nameLength);
// Refuses (message 3, fatal) an entry whose output path would exceed
// MaxOutputPath UTF-16 units.
void CheckPathLength();
