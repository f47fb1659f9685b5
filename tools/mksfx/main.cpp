// mksfx command line: options, the order of a build, the dry-run report.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "container/stub_record.h"
#include "mksfx.h"

namespace {

// Printed by --version, which then exits 0 at once without reading any other argument after it.
const char VersionText[] = "mksfx 1.0 (Vorlix Self-Extractor builder)\n";

// Printed by -h or --help. The exit codes at its end match the ExitCode values in mksfx.h, so a
// change to either should change both.
const char HelpText[] =
    "usage: mksfx ARCHIVE.zip|FOLDER|- -o OUT.exe [options]\n"
    "\n"
    "Makes a Vorlix self-extractor from a ZIP archive (- reads it from standard\n"
    "input) or from a folder, which is zipped first.\n"
    "\n"
    "Output:\n"
    "  -o, --output FILE         the self-extractor to write (required, except\n"
    "                            with --dry-run); with --span only its name is used\n"
    "  --stub PATH               the stub executable (default: sfxstub.exe next to\n"
    "                            the mksfx binary)\n"
    "  --dry-run                 print what would be built; write nothing\n"
    "\n"
    "What the self-extractor shows and does (header strings are ANSI text):\n"
    "  --folder TEXT             default destination folder, at most 260 bytes\n"
    "                            (default: none; the stub picks TEMP)\n"
    "  --message TEXT            message shown before the main dialog, at most\n"
    "                            513 bytes (default: none)\n"
    "  --prompt yesno|okcancel   make that message a question with these buttons\n"
    "                            (default: OK only)\n"
    "  --caption TEXT            caption of the message box, at most 64 bytes\n"
    "                            (default: none)\n"
    "  --caption-title           use the caption as the main dialog's title\n"
    "                            (default: off)\n"
    "  --info TEXT               text shown by the -info switch, at most 511 bytes\n"
    "                            (default: none)\n"
    "  --auto                    unzip at once, without the user (default: off)\n"
    "  --overwrite               overwrite files without asking (default: off)\n"
    "  --password-flag auto|on|off\n"
    "                            ask for the password before unzipping; auto sets\n"
    "                            it when any entry is encrypted (default: auto)\n"
    "\n"
    "Integrity check:\n"
    "  --no-crc                  store no stub CRC (default: CRC stored)\n"
    "  --no-crc-after-headers    let the CRC cover the DOS and PE headers too; the\n"
    "                            file can then not be signed, and its PE checksum\n"
    "                            is left 0 (default: the CRC starts at the section\n"
    "                            table, so signing keeps it valid)\n"
    "\n"
    "Archive checks:\n"
    "  --allow-methods           build even with compression methods other than\n"
    "                            stored and deflated that mksfx cannot recompress\n"
    "                            (bzip2, LZMA, XZ and Zstandard are recompressed\n"
    "                            to deflate) (default: refuse)\n"
    "  --allow-unsafe-names      build even with names that could write outside\n"
    "                            the destination: '..', absolute, drive, UNC, ':'\n"
    "                            (default: refuse)\n"
    "  --no-verify               do not decompress every entry to check its CRC-32\n"
    "                            and size (default: check, refusing a mismatch)\n"
    "  --password TEXT           check encrypted entries too, with this password;\n"
    "                            it is not stored (default: encrypted entries\n"
    "                            are not checked)\n"
    "  --level N                 deflate level 0-12 for folder input (libdeflate;\n"
    "                            0 stores); a file is stored when deflate does not\n"
    "                            shrink it (default: 12)\n"
    "\n"
    "Spanned disk sets:\n"
    "  --span SIZE               cut into disks of SIZE bytes (suffix k or m for\n"
    "                            KiB or MiB); needs --span-dir\n"
    "  --span-dir DIR            write DIR/disk1, DIR/disk2, ... each with its file\n"
    "                            and a .windows-label holding \"PKBACK# 00N\"\n"
    "  --first-disk-exe          every disk holds NAME.EXE, the first one being\n"
    "                            the self-extractor (default: NAME.EXE on disk 1,\n"
    "                            the archive in NAME.ZIP on every disk)\n"
    "  --span-allow-single       make a one-disk set when everything fits\n"
    "                            (default: refuse)\n"
    "\n"
    "  -h, --help                this text\n"
    "  --version                 the version\n"
    "\n"
    "Exit codes: 0 built, 1 command line, 2 input unreadable or not a ZIP,\n"
    "3 ZIP damaged or inconsistent, 4 ZIP feature the stub cannot extract,\n"
    "5 unsafe or too long names, 6 too large, 7 header string too long,\n"
    "8 stub unusable, 9 output not writable, 10 spanned set impossible.\n";

// libdeflate's levels: 1 fastest to 12 smallest; 0 stores every file.
constexpr int HighestLevel = 12;

// Everything the command line sets, with the defaults of a plain build. CaptionGiven is kept apart
// from Strings.Caption so that an empty --caption "" still sets FlagCaption. LevelGiven tells a
// chosen level from the default, so that --level on archive input is refused even when it names
// 12. SpanSize 0 means no spanned set.
struct Options {
  std::string Input, Output, StubPath, SpanDir, PasswordFlag = "auto", Prompt;
  HeaderStrings Strings;
  bool Auto = false, Overwrite = false, CaptionTitle = false, NoCrc = false, NoCrcAfterHeaders = false;
  bool AllowMethods = false, AllowUnsafeNames = false, FirstDiskExe = false, SpanAllowSingle = false;
  bool DryRun = false, CaptionGiven = false, NoVerify = false, PasswordGiven = false;
  std::string Password;
  int Level = HighestLevel;
  bool LevelGiven = false;
  uint64_t SpanSize = 0;
};

// Only one or two decimal digits pass, so std::stoi can neither throw nor overflow. "07" gives 7,
// "13" is refused by the range test, and "007", "" and "-1" are refused by the digit test.
int ParseLevel(const std::string& text) {
  bool digits = !text.empty() && text.size() <= 2 && text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoi(text) > HighestLevel) Refuse(ExitUsage, "--level takes a level 0-12, not " + text);
  return std::stoi(text);
}

// Parses --span's size as decimal bytes with an optional k/K or m/M suffix: "64k" gives 65536 and
// "2047m" gives 2146435072.
uint64_t ParseSize(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(text.c_str(), &end, 10);
  // The first-character test refuses what strtoull would otherwise accept and convert, such as
  // leading blanks or a sign ("-1" would wrap to a huge value). errno catches a number beyond
  // unsigned long long.
  if (text.empty() || text[0] < '0' || text[0] > '9' || errno != 0) Refuse(ExitUsage, "--span takes a size, not " + text);
  std::string suffix = end;
  if (suffix == "k" || suffix == "K")
    value *= 1024;
  else if (suffix == "m" || suffix == "M")
    value *= 1024 * 1024;
  else if (!suffix.empty())
    Refuse(ExitUsage, "--span takes a size in bytes, KiB (k) or MiB (m), not " + text);
  // The largest size taken is 0x7FFFFFFF, so "2048m" (2147483648) is refused, and so is "0k".
  if (value == 0 || value > 0x7FFFFFFF) Refuse(ExitUsage, "--span size must be between 1 byte and 2 GiB");
  return value;
}

// Walks argv once, in order. A later repeat of an option overwrites the earlier value, and an
// unknown option refuses before any option after it is seen. The checks that need the whole line
// come after the loop.
Options ParseCommandLine(int argc, char** argv) {
  Options o;
  bool inputGiven = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i], value;
    bool hasInline = false;
    // Only a long option is split at its first '=': "--folder=C:\x" gives "--folder" and "C:\x".
    // "-o=out.exe" is not split and falls to the unknown-option branch.
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      hasInline = true;
    }
    // Takes the inline value, or else consumes the next argument whatever it holds: "-o --auto"
    // makes "--auto" the output name.
    auto takeValue = [&]() {
      if (hasInline) return value;
      if (i + 1 >= argc) Refuse(ExitUsage, arg + " needs a value");
      return std::string(argv[++i]);
    };
    // A switch refuses an inline value, so "--auto=1" is an error rather than being read as on.
    auto flag = [&](bool& target) {
      if (hasInline) Refuse(ExitUsage, arg + " takes no value");
      target = true;
    };
    if (arg == "-h" || arg == "--help") {
      fputs(HelpText, stdout);
      exit(ExitOk);
    } else if (arg == "--version") {
      fputs(VersionText, stdout);
      exit(ExitOk);
    } else if (arg == "-o" || arg == "--output") {
      o.Output = takeValue();
    } else if (arg == "--stub") {
      o.StubPath = takeValue();
    } else if (arg == "--folder") {
      o.Strings.Folder = takeValue();
    } else if (arg == "--message") {
      o.Strings.Message = takeValue();
    } else if (arg == "--caption") {
      o.Strings.Caption = takeValue();
      o.CaptionGiven = true;
    } else if (arg == "--info") {
      o.Strings.Info = takeValue();
    } else if (arg == "--prompt") {
      o.Prompt = takeValue();
      if (o.Prompt != "yesno" && o.Prompt != "okcancel") Refuse(ExitUsage, "--prompt takes yesno or okcancel");
    } else if (arg == "--password-flag") {
      o.PasswordFlag = takeValue();
      if (o.PasswordFlag != "auto" && o.PasswordFlag != "on" && o.PasswordFlag != "off")
        Refuse(ExitUsage, "--password-flag takes auto, on or off");
    } else if (arg == "--password") {
      o.Password = takeValue();
      o.PasswordGiven = true;
    } else if (arg == "--no-verify") {
      flag(o.NoVerify);
    } else if (arg == "--level") {
      o.Level = ParseLevel(takeValue());
      o.LevelGiven = true;
    } else if (arg == "--span") {
      o.SpanSize = ParseSize(takeValue());
    } else if (arg == "--span-dir") {
      o.SpanDir = takeValue();
    } else if (arg == "--caption-title") {
      flag(o.CaptionTitle);
    } else if (arg == "--auto") {
      flag(o.Auto);
    } else if (arg == "--overwrite") {
      flag(o.Overwrite);
    } else if (arg == "--no-crc") {
      flag(o.NoCrc);
    } else if (arg == "--no-crc-after-headers") {
      flag(o.NoCrcAfterHeaders);
    } else if (arg == "--allow-methods") {
      flag(o.AllowMethods);
    } else if (arg == "--allow-unsafe-names") {
      flag(o.AllowUnsafeNames);
    } else if (arg == "--first-disk-exe") {
      flag(o.FirstDiskExe);
    } else if (arg == "--span-allow-single") {
      flag(o.SpanAllowSingle);
    } else if (arg == "--dry-run") {
      flag(o.DryRun);
    } else if (arg.size() > 1 && arg[0] == '-') {
      Refuse(ExitUsage, "unknown option " + arg + " (mksfx --help lists them)");
    } else {
      if (inputGiven) Refuse(ExitUsage, "more than one input: " + o.Input + " and " + arg);
      o.Input = arg;
      inputGiven = true;
    }
  }
  if (!inputGiven) Refuse(ExitUsage, "no input; usage: mksfx ARCHIVE.zip|FOLDER -o OUT.exe [options]");
  if (o.Output.empty() && !o.DryRun) Refuse(ExitUsage, "no output; give -o OUT.exe");
  // The two sides differ when exactly one of --span and --span-dir was given, so each needs the
  // other.
  if ((o.SpanSize != 0) != !o.SpanDir.empty()) Refuse(ExitUsage, "--span and --span-dir go together");
  if (o.SpanSize == 0 && (o.FirstDiskExe || o.SpanAllowSingle))
    Refuse(ExitUsage, "--first-disk-exe and --span-allow-single need --span");
  return o;
}

// The stub beside the running binary, found through /proc/self/exe. readlink writes no terminator,
// so n serves as the length. When the link cannot be read, the bare name is returned and is looked
// up in the current folder.
std::string DefaultStubPath() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "sfxstub.exe";
  std::string path(self, n);
  return path.substr(0, path.rfind('/') + 1) + "sfxstub.exe";
}

// The part after the last '/': "out/setup.exe" gives "setup.exe", and a path with no '/' comes
// back whole.
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* MethodName(uint16_t method) {
  switch (method) {
    case 0: return "stored";
    case 8: return "deflated";
    default: return "other";
  }
}

// Names the set bits in the table's order, separated by spaces, or "none" when no bit in the table
// is set. A bit missing from the table is shown only in the hex value the callers print beside
// this text.
std::string FlagNames(uint32_t flags) {
  static const struct {
    uint32_t Bit;
    const char* Name;
  } names[] = {{FlagOverwrite, "FlagOverwrite"},           {FlagCaption, "FlagCaption"},
               {FlagPassword, "FlagPassword"},             {FlagUnattended, "FlagUnattended"},
               {FlagCrcAfterHeaders, "FlagCrcAfterHeaders"}, {FlagSpanned, "FlagSpanned"},
               {FlagFirstDiskExe, "FlagFirstDiskExe"},     {FlagCaptionTitle, "FlagCaptionTitle"},
               {FlagPromptButtons, "FlagPromptButtons"},   {FlagPromptOkCancel, "FlagPromptOkCancel"},
               {FlagUtf8Strings, "FlagUtf8Strings"}};
  std::string text;
  for (const auto& n : names)
    if (flags & n.Bit) text += std::string(text.empty() ? "" : " ") + n.Name;
  return text.empty() ? "none" : text;
}

// Rows follow LocalOrder, the entries' order by local-header offset, not the central-directory
// order. A method other than 0 or 8 is shown by its number, and "no" in the last column means the
// rewrite leaves that local header unchanged.
void PrintEntries(const ZipInput& zip) {
  printf("entries (local order):\n");
  printf("  %-8s %12s %12s  %-9s %-30s %s\n", "method", "compressed", "uncompressed", "encrypted", "name", "normalised");
  for (size_t index : zip.LocalOrder) {
    const ZipEntry& e = zip.Entries[index];
    char method[16];
    snprintf(method, sizeof method, "%s", MethodName(e.Method));
    if (e.Method != 0 && e.Method != 8) snprintf(method, sizeof method, "%u", e.Method);
    printf("  %-8s %12u %12u  %-9s %-30s %s\n", method, e.CompressedSize, e.UncompressedSize,
           e.Encrypted ? "yes" : "no", e.Name.c_str(), e.Normalised.empty() ? "no" : e.Normalised.c_str());
  }
}

// Counts the entries whose local header the rewrite changes, that is, those with a non-empty
// Normalised.
size_t RewrittenCount(const ZipInput& zip) {
  size_t n = 0;
  for (const ZipEntry& e : zip.Entries) n += !e.Normalised.empty();
  return n;
}

// The header block and the stub are checked before the input is read, so a string over its
// capacity or an unusable stub is refused without reading a large archive. The input is then
// parsed, checked and normalised. Finally the archive is either built into one executable or cut
// into disks, and the result is reported or written.
int Build(const Options& o) {
  Bytes headerBlock = MakeHeaderBlock(o.Strings);
  Stub stub = ReadStub(o.StubPath.empty() ? DefaultStubPath() : o.StubPath);

  ZipInput zip;
  struct stat st;
  // "-" is never taken for a folder. A path that stat cannot read goes to ReadWholeFile, which
  // refuses it with ExitInput.
  bool folderInput = o.Input != "-" && stat(o.Input.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (o.LevelGiven && !folderInput) Refuse(ExitUsage, "--level applies to folder input only");
  zip.Data = folderInput ? ZipFolder(o.Input, o.Level) : ReadWholeFile(o.Input, ExitInput);
  ZipPolicy policy;
  policy.AllowMethods = o.AllowMethods;
  policy.AllowUnsafeNames = o.AllowUnsafeNames;
  policy.Verify = !o.NoVerify;
  policy.HasPassword = o.PasswordGiven;
  policy.Password = o.Password;
  // ParseZip fills Entries and LocalOrder, which CheckEntries then decompresses, verifies and
  // recompresses, so the two calls must stay in this order.
  ParseZip(zip, policy);
  CheckEntries(zip, policy);

  RecordValues values;
  // TotalSize is stored in the record as 32 bits.
  values.TotalSize = static_cast<uint32_t>(zip.TotalSize);
  values.WriteStubCrc = !o.NoCrc;
  uint32_t& flags = values.Flags;
  if (o.Overwrite) flags |= FlagOverwrite;
  if (o.CaptionGiven) flags |= FlagCaption;
  if (o.Auto) flags |= FlagUnattended;
  if (!o.NoCrcAfterHeaders) flags |= FlagCrcAfterHeaders;
  if (o.CaptionTitle) flags |= FlagCaptionTitle;
  // okcancel sets both prompt bits, yesno sets only FlagPromptButtons, and no --prompt sets
  // neither, leaving OK only.
  if (!o.Prompt.empty()) flags |= FlagPromptButtons;
  if (o.Prompt == "okcancel") flags |= FlagPromptOkCancel;
  // MakeHeaderBlock has already refused any over-long string, so this call can only set the flag
  // or refuse a string that is not valid UTF-8.
  if (HeaderStringsAreUtf8(o.Strings)) flags |= FlagUtf8Strings;
  // Under auto the flag follows the archive: it is set only when at least one entry is encrypted.
  if (o.PasswordFlag == "on" || (o.PasswordFlag == "auto" && zip.AnyEncrypted)) flags |= FlagPassword;
  if (o.PasswordFlag == "off" && zip.AnyEncrypted)
    Warn("encrypted entries without the password flag: the self-extractor will stop at the first one");
  if (o.SpanSize) flags |= FlagSpanned | (o.FirstDiskExe ? FlagFirstDiskExe : 0);

  ZipOutput archive = WriteNormalisedZip(zip);
  // Taken now because archive.Data is freed after a single-file build, and the dry-run report
  // still prints its size.
  const size_t archiveSize = archive.Data.size();
  // Only the raw bytes are released; Entries and the counters stay for the report below.
  Bytes().swap(zip.Data);  // the input is not needed any more: gigabytes, perhaps
  Layout layout;
  Bytes exe;
  std::vector<Disk> disks;
  if (o.SpanSize) {
    // With --dry-run and no -o, the name SETUP.EXE stands in, giving the stem "SETUP".
    std::string name = BaseName(o.Output.empty() ? std::string("SETUP.EXE") : o.Output);
    size_t dot = name.rfind('.');
    // "setup" (no dot) and ".exe" (dot first) are refused, since either would leave no stem for
    // the disk files.
    if (dot == std::string::npos || dot == 0)
      Refuse(ExitUsage, "the output name needs an extension; the self-extractor finds each disk's file by replacing it");
    SpanPlan plan;
    plan.DiskSize = o.SpanSize;
    plan.FirstDiskExe = o.FirstDiskExe;
    plan.AllowSingle = o.SpanAllowSingle;
    disks = CutSpannedSet(stub, headerBlock, archive, values, plan, name.substr(0, dot), layout);
  } else {
    // A single file has its end record where the stub can probe for it; EocdInArchive is its
    // offset before rebasing.
    values.ProbeEocd = true;
    values.EocdInArchive = archive.EocdOffset;
    // The archive follows the header block inside the new section, so each offset is moved to be
    // counted from the start of the executable file.
    RebaseZip(archive, SectionStart(stub) + static_cast<uint32_t>(headerBlock.size()));
    exe = BuildExecutable(stub, headerBlock, archive.Data, values, layout);
    Bytes().swap(archive.Data);
  }

  // The dry run comes after the full build, so the offsets, stub CRC and PE checksum it prints are
  // those a real run would write.
  if (o.DryRun) {
    printf("dry run: nothing is written\n");
    printf("input: %s (%s, %zu entries, %llu bytes uncompressed, %llu bytes outside any entry dropped)\n",
           o.Input.c_str(), folderInput ? "folder" : "ZIP archive", zip.Entries.size(),
           static_cast<unsigned long long>(zip.TotalSize), static_cast<unsigned long long>(zip.DroppedBytes));
    PrintEntries(zip);
    printf("local headers rewritten: %zu of %zu\n", RewrittenCount(zip), zip.Entries.size());
    printf("entries recompressed to deflate: %zu; entries verified: %zu of %zu\n", zip.Recompressed, zip.Verified,
           zip.Entries.size());
    printf("flags: 0x%08x %s\n", flags, FlagNames(flags).c_str());
    printf("header block: %zu bytes at %u; archive at %u (%zu bytes); ", headerBlock.size(), layout.HeaderOffset,
           layout.ArchiveOffset, archiveSize);
    // Stays 0 for a spanned set, where ProbeEocd is never set.
    if (layout.EocdOffset)
      printf("end record at %u\n", layout.EocdOffset);
    else
      printf("end record not probed (spanned set)\n");
    printf("stub CRC: 0x%08x; entry point: 0x%08x; PE checksum: 0x%08x\n", layout.StubCrc, stub.EntryPoint,
           layout.CheckSum);
    if (o.SpanSize) {
      for (size_t i = 0; i < disks.size(); i++) {
        printf("disk %zu (%s):", i + 1, DiskLabel(static_cast<int>(i + 1)).c_str());
        for (const DiskFile& f : disks[i].Files) printf(" %s %zu bytes", f.Name.c_str(), f.Data.size());
        printf("\n");
      }
    } else {
      printf("self-extractor: %zu bytes\n", exe.size());
    }
    return ExitOk;
  }

  if (o.SpanSize) {
    WriteDiskSet(o.SpanDir, disks);
    printf("wrote %zu disks in %s: %zu entries, %zu local headers rewritten, %zu recompressed, %zu verified, "
           "%llu bytes outside any entry dropped, flags 0x%08x\n",
           disks.size(), o.SpanDir.c_str(), zip.Entries.size(), RewrittenCount(zip), zip.Recompressed, zip.Verified,
           static_cast<unsigned long long>(zip.DroppedBytes), flags);
  } else {
    // The executable is written through a temporary file and renamed only at the end, with the
    // execute permission requested.
    WriteFileWhole(o.Output, exe, true);
    printf("wrote %s (%zu bytes): %zu entries, %zu local headers rewritten, %zu recompressed, %zu verified, "
           "%llu bytes outside any entry dropped, flags 0x%08x\n",
           o.Output.c_str(), exe.size(), zip.Entries.size(), RewrittenCount(zip), zip.Recompressed, zip.Verified,
           static_cast<unsigned long long>(zip.DroppedBytes), flags);
  }
  return ExitOk;
}

}  // namespace

// Every refusal unwinds to main's handler, which alone prints the message and picks the exit code.
[[noreturn]] void Refuse(int code, const std::string& text) { throw Refusal{code, text}; }

void Warn(const std::string& text) { fprintf(stderr, "mksfx: warning: %s\n", text.c_str()); }

// Both handlers first remove the temporary file or folder of a write still under way, so a failed
// run leaves no partial output. Running out of memory exits with ExitTooLarge; no other exception
// type is caught here.
int main(int argc, char** argv) {
  try {
    return Build(ParseCommandLine(argc, argv));
  } catch (const Refusal& r) {
    RemovePendingOutput();
    fprintf(stderr, "mksfx: %s\n", r.Text.c_str());
    return r.Code;
  } catch (const std::bad_alloc&) {
    RemovePendingOutput();
    fprintf(stderr, "mksfx: out of memory\n");
    return ExitTooLarge;
  }
}
