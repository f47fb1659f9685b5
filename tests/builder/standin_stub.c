/* A stand-in for the stub, for the builder's tests while the real stub
   cannot be linked: a small PE32 GUI program whose writable data holds the
   60-byte record with its Marker, as the real stub's does. It is read
   through a volatile view, so the record stays in the file as written. */
#include <windows.h>

volatile unsigned char StubRecord[60] = {
    'Q', 'D', 'V', 0x01, 's', 'f', 'x', 0x02, /* Marker */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* StubCrc, ArchiveOffset, HeaderOffset */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* EocdOffset, TotalSize, Flags */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* reserved */
    0, 0,                         /* CompleteMark */
    8, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* reserved; byte 44 is 8 */
    0, 0, 0, 0,                   /* EntryPoint */
    0, 0};                                  /* reserved */
_Static_assert(sizeof StubRecord == 60, "the record is 60 bytes");

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command, int show) {
  (void)instance, (void)previous, (void)command, (void)show;
  return StubRecord[42];
}
