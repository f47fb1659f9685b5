// Traditional decryption: the key schedule against an implementation written
// here from the published algorithm, a real Info-ZIP entry decrypted by
// hand, the check-byte rule, and whole runs over encrypted archives from
// Info-ZIP's zip, 7-Zip and crafted ones, compared with unzip -P.
#include "extract/decrypt.h"

#include "walker_fixture.h"

namespace {

using namespace walkertest;

const char NoPassword5[] = "No password specified";
const char WrongPassword6[] = "Incorrect password specified";

// The fields of an archive's first local header that the password check uses.
struct FirstEntry {
  uint16_t flags = 0, time = 0;
  uint32_t crc = 0;
  Bytes header;  // the 12 stored bytes of the encryption header
  Bytes data;    // the stored bytes behind it
};

FirstEntry ReadFirstEntry(const Bytes& zip) {
  FirstEntry f;
  f.flags = ReadU16(zip.data() + 6);
  f.time = ReadU16(zip.data() + 10);
  f.crc = ReadU32(zip.data() + 14);
  uint32_t stored = ReadU32(zip.data() + 18);
  size_t start = 30 + ReadU16(zip.data() + 26) + ReadU16(zip.data() + 28);
  f.header.assign(zip.begin() + static_cast<long>(start), zip.begin() + static_cast<long>(start) + 12);
  f.data.assign(zip.begin() + static_cast<long>(start) + 12, zip.begin() + static_cast<long>(start + stored));
  return f;
}

// A password that the first entry's check byte refuses, by the independent
// cipher: a wrong password passes the one-byte check once in 256.
std::string RefusedPassword(const FirstEntry& f) {
  unsigned char expected = (f.flags & 8) ? static_cast<unsigned char>(f.time >> 8) : static_cast<unsigned char>(f.crc >> 24);
  for (int i = 0;; i++) {
    std::string candidate = "wrong" + std::to_string(i);
    Cipher c(candidate);
    unsigned char last = 0;
    for (unsigned char b : f.header) last = c.Decrypt(b);
    if (last != expected) return candidate;
  }
}

class DecryptTest : public WalkerTest {};

TEST_F(DecryptTest, KeyScheduleMatchesTheIndependentCipher) {
  std::mt19937 random(99);
  for (std::string password : {std::string(""), std::string("pw"), std::string("a much longer pass phrase 0123456789"),
                               std::string("p\xE4\xDF\xFFw")}) {
    SCOPED_TRACE(password);
    Cipher reference(password);
    InitKeys(password.c_str());
    EXPECT_EQ(ZipKeys[0], reference.k0);
    EXPECT_EQ(ZipKeys[1], reference.k1);
    EXPECT_EQ(ZipKeys[2], reference.k2);
    for (int i = 0; i < 4096; i++) {
      unsigned char stored = static_cast<unsigned char>(random());
      ASSERT_EQ(DecryptByte(), reference.Stream()) << i;
      unsigned char plain = static_cast<unsigned char>(stored ^ DecryptByte());
      UpdateKeys(plain);
      reference.Update(plain);
      ASSERT_EQ(ZipKeys[0], reference.k0) << i;
      ASSERT_EQ(ZipKeys[1], reference.k1) << i;
      ASSERT_EQ(ZipKeys[2], reference.k2) << i;
    }
  }
}

// The initial keys and the first steps are those of the published
// algorithm: the constants, and key0 a CRC-32 step of the password bytes.
TEST_F(DecryptTest, InitialKeysAreThePublishedConstants) {
  InitKeys("");
  EXPECT_EQ(ZipKeys[0], 0x12345678u);
  EXPECT_EQ(ZipKeys[1], 0x23456789u);
  EXPECT_EQ(ZipKeys[2], 0x34567890u);
  InitKeys("A");
  EXPECT_EQ(ZipKeys[0], Crc32Table[(0x12345678u ^ 'A') & 0xFF] ^ (0x12345678u >> 8));
  EXPECT_EQ(ZipKeys[1], (0x23456789u + (ZipKeys[0] & 0xFF)) * 0x08088405u + 1);
}

// A stored entry of a real `zip -e` archive, decrypted with the stub's key
// operations: the 12-byte header ends in the check byte, then the plain text.
TEST_F(DecryptTest, DecryptsARealInfoZipEntryByHand) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  std::string text = "Known plain text of a real encrypted entry.\n";
  WriteText(temp / "src/plain.txt", text);
  std::string zip = temp / "e.zip";
  ASSERT_EQ(Shell("cd " + Quote(temp / "src") + " && zip -q -0 -e -P secret " + Quote(zip) + " plain.txt"), 0);
  FirstEntry f = ReadFirstEntry(ReadBytes(zip));
  ASSERT_EQ(f.flags & 1, 1) << "encrypted";
  ASSERT_EQ(f.data.size(), text.size());
  InitKeys("secret");
  unsigned char plain = 0;
  for (unsigned char b : f.header) {
    plain = static_cast<unsigned char>(b ^ DecryptByte());
    UpdateKeys(plain);
  }
  // Info-ZIP marks its encrypted entries with bit 3: the check byte is the
  // high byte of the DOS time.
  ASSERT_EQ(f.flags & 8, 8);
  EXPECT_EQ(plain, f.time >> 8);
  std::string decrypted;
  for (unsigned char b : f.data) {
    plain = static_cast<unsigned char>(b ^ DecryptByte());
    UpdateKeys(plain);
    decrypted += static_cast<char>(plain);
  }
  EXPECT_EQ(decrypted, text);
}

// The check byte is the DOS time's high byte under bit 3, else the CRC's.
TEST_F(DecryptTest, CheckByteComesFromTheTimeUnderBitThreeElseFromTheCrc) {
  lstrcpyA(TestPassword, "pw");
  PasswordText = TestPassword;
  WriteU16(EntryHeader + 6, 0x7B00);        // DOS time, high byte 0x7B
  WriteU32(EntryHeader + 10, 0xC4000000u);  // CRC-32, high byte 0xC4
  for (unsigned char check : {0x7B, 0xC4}) {
    Cipher c("pw");
    Bytes header;
    for (int i = 0; i < 11; i++) header.push_back(c.Encrypt(static_cast<unsigned char>(i * 17)));
    header.push_back(c.Encrypt(check));
    HasDescriptor = 1;
    EXPECT_EQ(CheckEncryptionHeader(header.data()), check == 0x7B) << int(check);
    HasDescriptor = 0;
    EXPECT_EQ(CheckEncryptionHeader(header.data()), check == 0xC4) << int(check);
  }
  PasswordText = nullptr;
}

// ---- whole runs

// Info-ZIP's and 7-Zip's encrypted archives of the file set extract to what
// unzip -P makes of them, byte for byte, with their times.
TEST_F(DecryptTest, RealEncryptedArchivesExtractLikeUnzip) {
  if (!HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  std::string src = temp / "src";
  MakeFileSet(src);
  struct {
    const char* label;
    std::string command;
  } writers[] = {
      {"zip -e", HaveTool("zip") ? "zip -q -r -e -P pass.word {zip} ." : ""},
      {"zip -0 -e", HaveTool("zip") ? "zip -q -r -0 -e -P pass.word {zip} ." : ""},
      {"7z ZipCrypto", SevenZip().empty() ? "" : SevenZip() + " a -tzip -mem=ZipCrypto -ppass.word {zip} . >/dev/null"},
  };
  int ran = 0;
  for (auto& w : writers) {
    if (w.command.empty()) continue;
    SCOPED_TRACE(w.label);
    ran++;
    std::string zip = temp / (std::string("w") + std::to_string(ran) + ".zip");
    std::string command = w.command;
    command.replace(command.find("{zip}"), 5, Quote(zip));
    ASSERT_EQ(Shell("cd " + Quote(src) + " && " + command), 0);
    std::string ref = temp / ("ref" + std::to_string(ran)), mine = temp / ("out" + std::to_string(ran));
    ASSERT_EQ(Shell("unzip -o -q -P pass.word " + Quote(zip) + " -d " + Quote(ref)), 0);
    HostResetBoxes();
    RunSetup setup;
    setup.password = "pass.word";
    EXPECT_EQ(RunOn(zip, mine, setup), 0) << LastBoxText();
    EXPECT_EQ(HostBoxCount, 0) << LastBoxText();
    EXPECT_EQ(CompareTrees(ref, mine), "");
  }
  if (ran == 0) GTEST_SKIP() << "neither zip nor 7-Zip is installed";
}

TEST_F(DecryptTest, WrongOrMissingPasswordEndsTheRunBeforeTheFileIsMade) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  WriteText(temp / "src/first.txt", "first\n");
  std::string zip = temp / "e.zip";
  ASSERT_EQ(Shell("cd " + Quote(temp / "src") + " && zip -q -e -P right " + Quote(zip) + " first.txt"), 0);
  std::string wrong = RefusedPassword(ReadFirstEntry(ReadBytes(zip)));

  RunSetup setup;
  setup.password = wrong.c_str();
  EXPECT_EQ(RunOn(zip, out, setup), 2);
  EXPECT_EQ(LastBoxText(), WrongPassword6);
  EXPECT_EQ(HostBoxes[0].type, static_cast<UINT>(MB_ICONERROR));
  EXPECT_FALSE(Exists(out + "/first.txt"));

  HostResetBoxes();
  EXPECT_EQ(RunOn(zip, out), 2);
  EXPECT_EQ(LastBoxText(), NoPassword5);
  EXPECT_FALSE(Exists(out + "/first.txt"));

  HostResetBoxes();
  setup.password = "right";
  EXPECT_EQ(RunOn(zip, out, setup), 0);
  EXPECT_EQ(ReadText(out + "/first.txt"), "first\n");
}

// Crafted entries with bit 3 and a 16-byte descriptor, the way the builder
// leaves encrypted streaming entries: the check byte is the time's.
TEST_F(DecryptTest, BitThreeEntryIsCheckedAgainstItsTime) {
  Entry e = TextEntry("timed.txt", "checked against the DOS time\n");
  e.password = "pw";
  e.descriptor = true;
  e.time = 0x7B00 | 0x21;
  ASSERT_NE(Crc(e.data) >> 24, 0x7Bu) << "the two check bytes must differ for this test";
  Entry deflated = TextEntry("deflated.txt", std::string(5000, 'z') + "tail\n");
  deflated.method = 8;
  deflated.password = "pw";
  deflated.descriptor = true;
  RunSetup setup;
  setup.password = "pw";
  EXPECT_EQ(RunOn(Archive(BuildZip({e, deflated, TextEntry("plain.txt", "not encrypted\n")})), out, setup), 0)
      << LastBoxText();
  EXPECT_EQ(ReadText(out + "/timed.txt"), "checked against the DOS time\n");
  EXPECT_EQ(ReadText(out + "/deflated.txt"), std::string(5000, 'z') + "tail\n");
  EXPECT_EQ(ReadText(out + "/plain.txt"), "not encrypted\n");

  // The same entry whose writer took the CRC's byte is refused.
  HostResetBoxes();
  e.checkFrom = 0;
  EXPECT_EQ(RunOn(Archive(BuildZip({e}), "crc.zip"), temp / "crc", setup), 2);
  EXPECT_EQ(LastBoxText(), WrongPassword6);
}

// Each encrypted entry starts the keys afresh from the password; an entry
// skipped at the overwrite question is stepped over without its header.
TEST_F(DecryptTest, EntriesInARowEachStartFromThePassword) {
  Entry a = TextEntry("a.txt", "first encrypted entry\n");
  a.password = "pw";
  a.header = Bytes(11, 0x11);
  Entry b = TextEntry("b.txt", "second encrypted entry\n");
  b.password = "pw";
  b.header = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  Entry c = TextEntry("c.txt", "third\n");
  c.password = "pw";
  c.method = 8;
  std::string zip = Archive(BuildZip({a, b, c}));
  RunSetup setup;
  setup.password = "pw";
  EXPECT_EQ(RunOn(zip, out, setup), 0) << LastBoxText();
  EXPECT_EQ(ReadText(out + "/a.txt"), "first encrypted entry\n");
  EXPECT_EQ(ReadText(out + "/b.txt"), "second encrypted entry\n");
  EXPECT_EQ(ReadText(out + "/c.txt"), "third\n");

  WriteText(out + "/a.txt", "kept");
  fs::remove(out + "/b.txt");
  fs::remove(out + "/c.txt");
  const int answers[] = {IDNO};
  HostScriptAnswers(answers, 1);
  EXPECT_EQ(RunOn(zip, out, setup), 0) << LastBoxText();
  EXPECT_EQ(HostBoxCount, 1) << "the one question, for a.txt";
  EXPECT_EQ(ReadText(out + "/a.txt"), "kept");
  EXPECT_EQ(ReadText(out + "/b.txt"), "second encrypted entry\n");
  EXPECT_EQ(ReadText(out + "/c.txt"), "third\n");
}

TEST_F(DecryptTest, EncryptedEmptyFileIsTwelveBytesAndExtractsEmpty) {
  Entry e = FolderEntry("empty.txt");
  e.password = "pw";
  e.method = 12;  // not examined: nothing is left behind the header
  Layout l;
  Bytes zip = BuildZip({e, TextEntry("after.txt", "after\n")}, &l);
  ASSERT_EQ(l.dataEnd[0] - l.dataStart[0], 12u);
  RunSetup setup;
  setup.password = "pw";
  EXPECT_EQ(RunOn(Archive(zip), out, setup), 0) << LastBoxText();
  EXPECT_EQ(fs::file_size(out + "/empty.txt"), 0u);
  EXPECT_EQ(ReadText(out + "/after.txt"), "after\n");
  EXPECT_EQ(FilesUnzipped, 2u);
}

// Fewer stored bytes than the 12-byte header: refused before anything is
// read or made, never a count that wraps.
TEST_F(DecryptTest, EncryptedEntryShorterThanItsHeaderIsDamaged) {
  Layout l;
  Bytes zip = BuildZip({TextEntry("short.txt", "12345")}, &l);
  zip[l.local[0] + 6] |= 1;  // encrypted, with 5 stored bytes
  RunSetup setup;
  setup.password = "pw";
  EXPECT_EQ(RunOn(Archive(zip), out, setup), 2);
  EXPECT_EQ(LastBoxText(), "ZIP damaged: file " + Backslashed(out + "/short.txt") +
                               ": encrypted data is too short.  Possible cause: file transfer error.");
  EXPECT_FALSE(Exists(out + "/short.txt"));
}

// Folder entries and declined entries never read an encryption header.
TEST_F(DecryptTest, EncryptedFolderNeedsNoPassword) {
  Layout l;
  Bytes zip = BuildZip({FolderEntry("locked/"), TextEntry("open.txt", "open\n")}, &l);
  zip[l.local[0] + 6] |= 1;
  EXPECT_EQ(RunOn(Archive(zip), out), 0) << LastBoxText();
  EXPECT_TRUE(fs::is_directory(out + "/locked"));
  EXPECT_EQ(ReadText(out + "/open.txt"), "open\n");
}

}  // namespace
