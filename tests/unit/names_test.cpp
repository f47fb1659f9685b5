// Stored names beyond ASCII: the UTF-8 validator and the decoding rules as
// tables of bytes and the text they must give, then runs over crafted archives
// whose names try to become a traversal once decoded, and the output path
// limit counted in UTF-16 units.
#include "extract/names.h"

#include "container/container.h"

#include "walker_fixture.h"

namespace {

using namespace walkertest;

// Copies the string's bytes one for one, embedded zero bytes included, so a case such as
// std::string("a\0b", 3) keeps all three bytes.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Converts a zero-terminated UTF-16 result to UTF-8 for comparison. The buffer allows four bytes
// per UTF-16 unit, which is more than any unit or surrogate pair needs.
std::string ToUtf8(const WCHAR* text) {
  char out[4 * WidePathUnits];
  Utf16ToUtf8(text, out, sizeof out);
  return out;
}

// ---- the validator

TEST(Utf8Validator, AcceptsShortestFormsOnly) {
  // Each row holds the raw bytes, the verdict IsValidUtf8 must give, and a label that is printed
  // when the row fails.
  struct {
    std::string bytes;
    bool valid;
    const char* what;
  } cases[] = {
      {"", true, "empty"},
      {"plain.txt", true, "ASCII"},
      {"caf\xC3\xA9", true, "U+00E9, two bytes"},
      {"\xC2\x80", true, "U+0080, the first two-byte"},
      {"\xDF\xBF", true, "U+07FF, the last two-byte"},
      {"\xE0\xA0\x80", true, "U+0800, the first three-byte"},
      {"\xE2\x82\xAC", true, "U+20AC"},
      {"\xED\x9F\xBF", true, "U+D7FF, just below the surrogates"},
      {"\xEE\x80\x80", true, "U+E000, just above them"},
      {"\xEF\xBC\x8E", true, "U+FF0E fullwidth full stop"},
      {"\xEF\xBF\xBF", true, "U+FFFF"},
      {"\xF0\x90\x80\x80", true, "U+10000, the first four-byte"},
      {"\xF0\x9F\x98\x80", true, "U+1F600, an emoji"},
      {"\xF4\x8F\xBF\xBF", true, "U+10FFFF, the last code point"},
      {"\xC0\xAE", false, "overlong '.'"},
      {"\xC1\xBF", false, "overlong U+007F"},
      {"\xC0\xAF", false, "overlong '/'"},
      {"\xE0\x80\xAE", false, "three-byte overlong '.'"},
      {"\xE0\x9F\xBF", false, "three-byte overlong U+07FF"},
      {"\xF0\x80\x80\xAF", false, "four-byte overlong '/'"},
      {"\xF0\x8F\xBF\xBF", false, "four-byte overlong U+FFFF"},
      {"\xED\xA0\x80", false, "high surrogate U+D800"},
      {"\xED\xBF\xBF", false, "low surrogate U+DFFF"},
      {"\xED\xA0\xBD\xED\xB8\x80", false, "a surrogate pair in CESU-8"},
      {"\xF4\x90\x80\x80", false, "U+110000"},
      {"\xF5\x80\x80\x80", false, "lead byte F5"},
      {"\xFE", false, "byte FE"},
      {"\xFF", false, "byte FF"},
      {"\x80", false, "a lone continuation byte"},
      {"a\xC3", false, "truncated two-byte"},
      {"\xE2\x82", false, "truncated three-byte"},
      {"\xF0\x9F\x98", false, "truncated four-byte"},
      {"\xE2\x82.", false, "a sequence cut by an ASCII byte"},
      {"caf\x82.txt", false, "CP437 e-acute"},
  };
  // The length is passed explicitly, so the empty row checks a zero-length input rather than
  // relying on a terminator.
  for (auto& c : cases) {
    Bytes b = B(c.bytes);
    EXPECT_EQ(IsValidUtf8(b.data(), static_cast<int>(b.size())), c.valid) << c.what;
  }
}

// ---- the decoding rules

// An Info-ZIP Unicode Path block for stored, naming utf8; crc and version
// can be set wrong on purpose.
Bytes UnicodePath(const std::string& stored, const std::string& utf8, int version = 1, int crcDelta = 0) {
  // Block layout: a two-byte tag 0x7075, a two-byte data size, one version byte, the CRC-32 of the
  // stored name, and then the UTF-8 name. For utf8 "xyz" the size is 5 + 3 = 8 and the whole block
  // is 12 bytes.
  Bytes block;
  PutU16(block, 0x7075);
  PutU16(block, static_cast<uint32_t>(5 + utf8.size()));
  block.push_back(static_cast<unsigned char>(version));
  // crcDelta shifts the checksum so that it no longer matches the stored name. The decoder must
  // then ignore the block and fall back to the code page.
  PutU32(block, Crc(B(stored)) + crcDelta);
  block.insert(block.end(), utf8.begin(), utf8.end());
  return block;
}

// Joins extra-field blocks in order, so TimeBlock() + UnicodePath(...) places the Unicode Path
// block second in the field.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Dropping one byte leaves the block's declared size one byte longer than the field actually
// holds.
Bytes WithoutLastByte(Bytes b) {
  b.pop_back();
  return b;
}

// Info-ZIP's extended timestamp block, as zip writes it before 0x7075.
Bytes TimeBlock() { return Bytes{0x55, 0x54, 0x05, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00}; }

// Each row gives the stored bytes, whether bit 11 is set, and the extra field. It also gives the
// UTF-8 text that must come out and the UTF-16 unit count DecodeEntryName must return, or -1 when
// the name is refused.
TEST(DecodeEntryName, FollowsBitElevenThenUnicodePathThenTheOemCodePage) {
  SetUpCoreEnv();
  struct {
    const char* what;
    std::string stored;
    bool flagged;
    Bytes extra;
    std::string expected;  // UTF-8; empty with units -1: refused
    // Counted in UTF-16 units, not bytes. Under bit 11, "caf\xC3\xA9.txt" gives 8 units, one for
    // the two-byte letter. Without the flag the same bytes become two CP437 characters, giving 9
    // units.
    int units;
  } cases[] = {
      {"ASCII", "a/b.txt", false, {}, "a/b.txt", 7},
      {"UTF-8 under bit 11", "caf\xC3\xA9.txt", true, {}, "caf\xC3\xA9.txt", 8},
      {"the same bytes without bit 11 are CP437", "caf\xC3\xA9.txt", false, {}, "caf\xE2\x94\x9C\xE2\x8C\x90.txt", 9},
      {"CP437 without the flag", "caf\x82.txt", false, {}, "caf\xC3\xA9.txt", 8},
      {"CP437 under bit 11 (bsdtar): not UTF-8, so CP437", "caf\x82.txt", true, {}, "caf\xC3\xA9.txt", 8},
      {"CP437 sharp s", "stra\xE1" "e/", false, {}, "stra\xC3\x9F" "e/", 7},
      {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true, {}, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 6},
      {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC.txt", true, {}, "\xE6\x97\xA5\xE6\x9C\xAC.txt", 6},
      {"emoji outside the BMP: two units", "\xF0\x9F\x98\x80", true, {}, "\xF0\x9F\x98\x80", 2},
      {"fullwidth stop, slash, backslash stay themselves", "\xEF\xBC\x8E\xEF\xBC\x8E\xEF\xBC\x8F\xEF\xBC\xBCx", true, {},
       "\xEF\xBC\x8E\xEF\xBC\x8E\xEF\xBC\x8F\xEF\xBC\xBCx", 5},
      {"overlong dots under bit 11: CP437, never '.'", "\xC0\xAE\xC0\xAE/x", true, {},
       "\xE2\x94\x94\xC2\xAB\xE2\x94\x94\xC2\xAB/x", 6},
      {"a surrogate under bit 11: CP437", "\xED\xA0\x80", true, {}, "\xCF\x86\xC3\xA1\xC3\x87", 3},
      {"Unicode Path with the stored name's CRC", "caf\x82.txt", false, UnicodePath("caf\x82.txt", "caf\xC3\xA9.txt"),
       "caf\xC3\xA9.txt", 8},
      {"Unicode Path behind another block", "x\x82", false, TimeBlock() + UnicodePath("x\x82", "\xE6\x97\xA5"),
       "\xE6\x97\xA5", 1},
      {"Unicode Path for an ASCII name counts too", "renamed.txt", false,
       UnicodePath("renamed.txt", "\xD0\xB8.txt"), "\xD0\xB8.txt", 5},
      {"Unicode Path with another name's CRC: CP437", "caf\x82.txt", false,
       UnicodePath("caf\x82.txt", "other.txt", 1, 1), "caf\xC3\xA9.txt", 8},
      {"Unicode Path version 2: CP437", "caf\x82.txt", false, UnicodePath("caf\x82.txt", "other.txt", 2),
       "caf\xC3\xA9.txt", 8},
      {"Unicode Path not UTF-8: CP437", "caf\x82.txt", false, UnicodePath("caf\x82.txt", "\xC0\xAE\xC0\xAE"),
       "caf\xC3\xA9.txt", 8},
      {"Unicode Path holding a zero: CP437", "caf\x82.txt", false, UnicodePath("caf\x82.txt", std::string("a\0b", 3)),
       "caf\xC3\xA9.txt", 8},
      {"Unicode Path block running past the field: CP437", "caf\x82.txt", false,
       WithoutLastByte(UnicodePath("caf\x82.txt", "xyz")),
       "caf\xC3\xA9.txt", 8},
      {"bit 11 wins over a Unicode Path", "caf\xC3\xA9", true, UnicodePath("caf\xC3\xA9", "other"), "caf\xC3\xA9", 4},
      {"a Unicode Path name too long for any output path", "x\x82", false, UnicodePath("x\x82", std::string(264, 'u')),
       "", -1},
      {"a Unicode Path name of exactly 263 units", "x\x82", false, UnicodePath("x\x82", std::string(263, 'u')),
       std::string(263, 'u'), 263},
      {"a zero byte inside the stored name", std::string("ok\0../x", 7), false, {}, "", -1},
      {"empty", "", false, {}, "", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The output is zeroed so that ToUtf8 always finds a terminator. Its capacity, WidePathUnits,
    // is the limit the 263- and 264-unit rows are measured against.
    WCHAR out[WidePathUnits] = {};
    Bytes name = B(c.stored);
    int units = DecodeEntryName(name.data(), static_cast<int>(name.size()), c.flagged, c.extra.data(),
                                static_cast<int>(c.extra.size()), out, WidePathUnits);
    EXPECT_EQ(units, c.units);
    // The text is compared only on success. After a refusal the test asserts nothing about what
    // the output holds.
    if (units >= 0) EXPECT_EQ(ToUtf8(out), c.expected);
  }
}

// Letters from the Basic Multilingual Plane count one unit each, and a four-byte UTF-8 letter
// counts two. So "caf\xC3\xA9" is 4 units and the emoji followed by 'x' is 3.
TEST(Utf16Length, CountsWhatTheFileSystemCounts) {
  struct {
    const char* text;
    int units;
  } cases[] = {{"", 0}, {"abc", 3}, {"caf\xC3\xA9", 4}, {"\xE6\x97\xA5\xE6\x9C\xAC", 2}, {"\xF0\x9F\x98\x80x", 3}};
  for (auto& c : cases) EXPECT_EQ(Utf16Length(c.text), c.units) << c.text;
}

TEST(Utf16ToUtf8, RoundTripsAndReplacesAnUnpairedSurrogate) {
  // A valid surrogate pair followed by 'x' must become the four-byte sequence plus 'x'. The lone
  // low surrogate 0xDC00 between 'a' and 'b' must become the three-byte replacement character.
  const WCHAR pair[] = {0xD83D, 0xDE00, 'x', 0};
  EXPECT_EQ(ToUtf8(pair), "\xF0\x9F\x98\x80x");
  const WCHAR lone[] = {'a', 0xDC00, 'b', 0};
  EXPECT_EQ(ToUtf8(lone), "a\xEF\xBF\xBD" "b");
  WCHAR back[8];
  // The return value is the number of units written: two for the emoji and one for 'x', giving 3.
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80x", back, 8), 3);
  EXPECT_EQ(back[0], 0xD83D);
  EXPECT_EQ(back[1], 0xDE00);
  // A text that does not fit whole is not written.
  char small[4];
  // Four bytes hold the emoji but not the 'x' and the terminator after it. The whole conversion is
  // therefore refused and returns 0.
  EXPECT_EQ(Utf16ToUtf8(pair, small, sizeof small), 0);
}

// A folder after AUTO in a UTF-8 tail: cut after 260 UTF-16 units, never
// inside a character.
TEST(Utf8Tail, AutoFolderIsCutAtACharacter) {
  // Each row repeats one letter 300 times inside a quoted -auto folder, far beyond MAX_PATH (260).
  // ParseSwitches must keep only whole letters.
  SetUpCoreEnv();
  struct {
    const char* letter;
    int units;
  } cases[] = {{"\xE6\x97\xA5", 1}, {"\xF0\x9F\x98\x80", 2}, {"\xD0\x96", 1}};
  for (auto& c : cases) {
    std::string tail = " -auto \"C:\\";
    for (int i = 0; i < 300; i++) tail += c.letter;
    tail += "\"";
    std::vector<char> buffer(tail.begin(), tail.end());
    // ParseSwitches takes a writable, zero-terminated char buffer, so the tail is copied into a
    // vector and terminated there.
    buffer.push_back(0);
    ParseSwitches(buffer.data());
    std::string expected = "C:\\";
    // "C:\" takes 3 of the 260 units, leaving 257. That is 257 one-unit letters, or 257 / 2 = 128
    // emoji (256 units), so the total of 259 stays at or below MAX_PATH.
    for (int i = 0; i < (MAX_PATH - 3) / c.units; i++) expected += c.letter;
    EXPECT_EQ(std::string(UnzipFolder), expected) << c.letter;
    EXPECT_LE(Utf16Length(UnzipFolder), MAX_PATH);
  }
  // A short folder containing non-ASCII letters must pass through byte for byte, with no cut.
  char ascii[] = " -auto \"C:\\caf\xC3\xA9 \xE6\x97\xA5\"";
  ParseSwitches(ascii);
  EXPECT_STREQ(UnzipFolder, "C:\\caf\xC3\xA9 \xE6\x97\xA5");
}

// ---- runs over crafted archives

// The unzip folder is <temp>/work/out; nothing may appear beside it.
class DecodedNameTest : public WalkerTest {
 protected:
  // The parent of out. Listing it after a run catches any file a decoded name placed outside out.
  std::string work;
  // Only work is created here; each test re-creates work before every run so that runs do not see
  // each other's files.
  void SetUp() override {
    WalkerTest::SetUp();
    work = temp / "work";
    out = work + "/out";
    fs::create_directories(work);
  }
  // A name ending in '/' becomes a folder entry with no data. flagged sets 0x800, bit 11 of the
  // general purpose flags, which marks the name as UTF-8.
  Entry Named(const std::string& name, bool flagged, const Bytes& extra = {}) {
    Entry e = TextEntry(name, name.back() == '/' ? "" : "data");
    e.moreFlags = flagged ? 0x800 : 0;
    e.extra = extra;
    return e;
  }
};

// Each row builds a fresh archive of its entry followed by after.txt. The row then checks either
// where the entry landed, or that it was refused with code 2 and the unsafe-name message.
TEST_F(DecodedNameTest, NamesLandAsTheirDecodedCharacters) {
  struct {
    const char* what;
    Entry entry;
    const char* landsAt;  // under out, UTF-8; nullptr: refused with message 2
  } cases[] = {
      {"UTF-8", Named("caf\xC3\xA9.txt", true), "caf\xC3\xA9.txt"},
      {"CP437", Named("caf\x82.txt", false), "caf\xC3\xA9.txt"},
      {"bsdtar's flagged CP437", Named("caf\x82.txt", true), "caf\xC3\xA9.txt"},
      {"a UTF-8 folder", Named("stra\xC3\x9F" "e/", true), "stra\xC3\x9F" "e/"},
      {"CJK in a sub-folder", Named("\xE6\x97\xA5\xE6\x9C\xAC/\xE6\x96\x87.txt", true),
       "\xE6\x97\xA5\xE6\x9C\xAC/\xE6\x96\x87.txt"},
      {"Unicode Path", Named("x\x82.txt", false, UnicodePath("x\x82.txt", "\xCE\xB1\xCE\xB2.txt")),
       "\xCE\xB1\xCE\xB2.txt"},
      {"fullwidth dots and slash: one file of that name",
       Named("\xEF\xBC\x8E\xEF\xBC\x8E\xEF\xBC\x8Fx", true), "\xEF\xBC\x8E\xEF\xBC\x8E\xEF\xBC\x8Fx"},
      {"fullwidth backslash", Named("\xEF\xBC\x8E\xEF\xBC\x8E\xEF\xBC\xBCx", true),
       "\xEF\xBC\x8E\xEF\xBC\x8E\xEF\xBC\xBCx"},
      {"overlong dots and slash: CP437 letters", Named("\xC0\xAE\xC0\xAE\xC0\xAFx", true),
       "\xE2\x94\x94\xC2\xAB\xE2\x94\x94\xC2\xAB\xE2\x94\x94\xC2\xBBx"},
      {"a Unicode Path that climbs", Named("x\x82", false, UnicodePath("x\x82", "../x")), nullptr},
      {"a Unicode Path with a drive", Named("x\x82", false, UnicodePath("x\x82", "C:\\x")), nullptr},
      {"a Unicode Path of a device", Named("x\x82", false, UnicodePath("x\x82", "sub/CON.txt")), nullptr},
      {"COM and CP437's box drawing: a file", Named("COM\xB9", false), "COM\xE2\x95\xA3"},
      {"COM and CP437's superscript two: a device", Named("COM\xFD", false), nullptr},
      {"COM superscript one in UTF-8: a device", Named("COM\xC2\xB9", true), nullptr},
      {"LPT superscript three in UTF-8: a device", Named("lpt\xC2\xB3.txt", true), nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work);
    fs::create_directories(work);
    // Resets the host's recorded message boxes so that LastBoxText reflects this run only.
    HostResetBoxes();
    Entry after = TextEntry("after.txt", "after");
    int code = RunOn(Archive(BuildZip({c.entry, after})), out);
    if (c.landsAt == nullptr) {
      EXPECT_EQ(code, 2);
      EXPECT_EQ(LastBoxText().rfind("Zip contains an unsafe file name: \"", 0), 0u) << LastBoxText();
      // A refusal must stop the run, so the entry placed after the refused one is never written.
      EXPECT_FALSE(Exists(out + "/after.txt"));
    } else {
      EXPECT_EQ(code, 0) << LastBoxText();
      EXPECT_TRUE(Exists(out + "/" + c.landsAt));
      EXPECT_EQ(ReadText(out + "/after.txt"), "after");
    }
    // Every path under work must begin with "out/". A decoded name that climbs out of the folder
    // or names a drive fails here, even if the run returned 0.
    for (auto& n : ListTree(work)) EXPECT_EQ(n.rfind("out/", 0), 0u) << n << " was written beside the folder";
  }
}

// The refusal quotes the decoded name, in UTF-8 on the host's record of the box.
TEST_F(DecodedNameTest, MessagesQuoteTheDecodedName) {
  // Under bit 11 the name decodes to a Cyrillic letter, a slash and CON, a device name. The
  // message must quote the decoded text, not the raw bytes.
  EXPECT_EQ(RunOn(Archive(BuildZip({Named("\xD0\xB0/CON", true)})), out), 2);
  EXPECT_EQ(LastBoxText(), "Zip contains an unsafe file name: \"\xD0\xB0/CON\"\nVorlix Self-Extractor writes only inside "
                           "the unzip folder; unzip operation cancelled.");
  HostResetBoxes();
  // The first run creates the file under its CP437-decoded name. The second run then finds it
  // already there.
  EXPECT_EQ(RunOn(Archive(BuildZip({Named("d\x82j\x85.txt", false)})), out), 0);
  // Scripting one No answer makes the second run decline the overwrite. It still ends with code 0,
  // and the prompt must show the decoded path with backslashes.
  int no[] = {IDNO};
  HostScriptAnswers(no, 1);
  EXPECT_EQ(RunOn(Archive(BuildZip({Named("d\x82j\x85.txt", false)})), out), 0);
  EXPECT_EQ(LastBoxText(), "File " + Backslashed(out + "/d\xC3\xA9j\xC3\xA0.txt") + " already exists.  Overwrite file?");
}

// 263 UTF-16 units fit and 264 do not, whatever their bytes: CJK takes three
// bytes a unit, an emoji four bytes for two units.
TEST_F(DecodedNameTest, OutputPathLimitCountsUtf16Units) {
  // CJK and emoji letters fill the same 40 units with different byte counts: 40 three-byte
  // letters, or 20 four-byte ones.
  const std::string cjk = "\xE6\x97\xA5";       // one unit
  const std::string emoji = "\xF0\x9F\x98\x80";  // two units
  for (const std::string& letter : {cjk, emoji}) {
    int perLetter = letter == cjk ? 1 : 2;
    for (int extra : {0, 1}) {
      SCOPED_TRACE(std::string(letter == cjk ? "CJK" : "emoji") + (extra ? ", 264 units" : ", 263 units"));
      fs::remove_all(work);
      fs::create_directories(work);
      HostResetBoxes();
      std::string name;
      int letters = 40 / perLetter;
      for (int i = 0; i < letters; i++) name += letter;
      int nameUnits = letters * perLetter;
      std::string folder = out + "/";
      // The folder is sized so that folder + "/" + name totals 263 + extra units. For example, 263
      // - 1 - 40 = 222 folder units, plus 1 for the slash and 40 for the name, gives 263; with
      // extra = 1 the total is 264.
      int folderUnits = 263 + extra - 1 - nameUnits;
      // The padding below needs out + "/" to be shorter than the target folder length, or the
      // subtraction would go negative.
      ASSERT_LT(static_cast<int>(folder.size()), folderUnits);
      // Pads with 'p', one unit per byte, so that the folder length in units matches folderUnits.
      folder += std::string(folderUnits - folder.size(), 'p');
      int code = RunOn(Archive(BuildZip({Named(name, true)})), folder);
      if (extra == 0) {
        EXPECT_EQ(code, 0) << LastBoxText();
        EXPECT_TRUE(Exists(folder + "/" + name));
      } else {
        EXPECT_EQ(code, 2);
        // At 264 units the run ends with code 2 and the too-long message, which quotes the name in
        // UTF-8.
        EXPECT_EQ(LastBoxText(), "The unzip folder and the file name " + name +
                                     " together are too long for Windows.\nUnzip operation cancelled.");
      }
    }
  }
}

}  // namespace
