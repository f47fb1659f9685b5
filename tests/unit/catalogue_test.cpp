// The message catalogue as start-up expands it: the exact texts, the code-page
// conversion of the texts and not of the dialog template, the guard bytes,
// and the password dialog's template.
#include <algorithm>

#include "common/bytes.h"
#include "container/container.h"
#include "inflate_harness.h"

extern const unsigned int ExpandedMessageTableSize;
extern const unsigned int ExpandedPasswordTemplateSize;

namespace {

class Catalogue : public testing::Test {
 protected:
  void SetUp() override {
    SetUpCoreEnv();
    // Expanded afresh, as start-up does it.
    GlobalFree(MessageTableBlock);
    MessageTableBlock = nullptr;
    int code = CatchUnwind([] { ExpandMessageTable(); }, false);
    ASSERT_EQ(code, 0);
    ASSERT_NE(MessageTableBlock, nullptr);
  }
};

TEST_F(Catalogue, ExactTexts) {
  struct Entry {
    int n;
    const char* text;
  };
  const Entry entries[] = {
      {0, "This is an incomplete self-extractor;\nplease re-create the file and try again."},
      {1, "Please insert disk %d in drive %s."},
      {4, "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d."},
      {5, "No password specified"},
      {6, "Incorrect password specified"},
      {7, "NOAUTO"},
      {8, "Setup"},
      {9, "AUTO"},
      {10, "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"},
      {11, "Abort unzip operation?"},
      {13, "Unzip Aborted"},
      {16, "File %s already exists.  Overwrite file?"},
      {17, "No folder specified."},
      {21, "%d file(s) unzipped successfully"},
      {22, "To unzip all files in %s to the specified folder press the Unzip button."},
      {28, "Can't create output file: %s"},
      {29, "Unsupported compression method"},
      {30, "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file transfer error."},
      {31, "Invalid ZIP header.  Possible cause: file transfer error."},
      {32, "Could not create \"%s\" - unzip operation cancelled."},
      {34, "Unzipping %s"},
      {35, "Error writing to %s.  Possible cause: disk full."},
      {36, "Error reading %s.  Possible cause: bad disk or file transfer error."},
      {37, "I/O error on file.  Possible cause: file transfer error."},
      {38, "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the folder specified in "
           "the \"Unzip To Folder\" field. This folder will be created if it does not exist.\n\nYou can also unzip "
           "this file with a standard zip utility like Vorlix or PKUNZIP."},
      {39, "Zip file is damaged, truncated, or has been changed since it was created.   If you downloaded this "
           "file, try downloading again."},
      {45, "Drive %s is not a valid drive, unzip operation cancelled."},
      {48, "Unzip to Folder:"},
      {49, "TEMP"},
      {50, "Zip contains filenames longer than are allowed by\nWindows. Vorlix Self-Extractor cannot process "
           "this\nZip file."},
      {51, "this self-extractor file"},
  };
  for (const Entry& e : entries) EXPECT_STREQ(MessageText(e.n), e.text) << "message " << e.n;
  EXPECT_EQ(std::string(MessageText(27)).rfind("Vorlix not found on your system.\n\n", 0), 0u);
  EXPECT_GT(strlen(MessageText(27)), strlen("Vorlix not found on your system.\n\n"));
}

// The spacing the texts are known by, checked on its own so that a change of
// wording elsewhere in a text still shows which rule broke.
TEST_F(Catalogue, Spacing) {
  EXPECT_NE(strstr(MessageText(39), "created.   If"), nullptr);
  for (int n : {16, 30, 31, 35, 36, 37}) {
    const char* stop = strchr(MessageText(n), '.');
    ASSERT_NE(stop, nullptr) << n;
    EXPECT_EQ(strncmp(stop, ".  ", 3), 0) << "message " << n;
    EXPECT_NE(stop[3], ' ') << "message " << n;
  }
}

// The switch words are compared after the command line's word is upper-cased.
TEST_F(Catalogue, SwitchWordsInCapitals) {
  for (int n : {7, 9}) {
    for (const char* p = MessageText(n); *p; p++) EXPECT_TRUE(*p >= 'A' && *p <= 'Z') << "message " << n;
  }
}

// The stored table as it decodes, before any conversion.
Bytes RawTable() {
  DecodeOutcome o = DecodeInMemory(StoredMessageTable, StoredMessageTableSize, MessageTableLimit);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.consumed, StoredMessageTableSize) << "the stored table decodes exactly within its length";
  EXPECT_LE(o.pastEnd, 1);
  return o.output;
}

// Entry 47 is stored in the OEM code page ("Grüße" in code page 437) and
// shown in the ANSI one (1252); entry 52, a dialog template, is never
// converted although it holds bytes of 0x80 and above.
TEST_F(Catalogue, TextsConvertedTemplateNot) {
  Bytes raw = RawTable();
  ASSERT_EQ(raw.size(), ExpandedMessageTableSize);
  const char stored47[] = "Gr\x81\xE1" "e";
  EXPECT_EQ(memcmp(raw.data() + MessageOffsets[47], stored47, sizeof stored47), 0);
  EXPECT_STREQ(MessageText(47), "Gr\xFC\xDF" "e");

  const unsigned char* entry52 = reinterpret_cast<const unsigned char*>(MessageText(52));
  size_t templateSize = raw.size() - MessageOffsets[52];
  EXPECT_EQ(memcmp(entry52, raw.data() + MessageOffsets[52], templateSize), 0);
  EXPECT_EQ(ReadU32(entry52), 0x90C800C4u);  // style: its bytes C4 00 C8 90 would change if converted
  EXPECT_EQ(entry52[8] | entry52[9] << 8, 12);  // cdit: twelve controls
  EXPECT_TRUE(std::any_of(raw.begin(), raw.begin() + MessageOffsets[52], [](uint8_t b) { return b >= 0x80; }));
}

TEST_F(Catalogue, GuardsAndLimits) {
  EXPECT_EQ(static_cast<unsigned char>(MessageTableBlock[MessageTableLimit]), 0xDE);
  EXPECT_EQ(static_cast<unsigned char>(MessageTableBlock[MessageTableLimit + 1]), 0xAD);
  EXPECT_LE(ExpandedMessageTableSize, static_cast<unsigned>(MessageTableLimit));
  // Start-up copies 1024 bytes from entry 52: they must lie inside the block.
  EXPECT_LE(MessageOffsets[52] + DialogTemplateCopySize, static_cast<uint32_t>(MessageTableSize));
  for (int n = 0; n < 52; n++) {
    EXPECT_LT(MessageOffsets[n], MessageOffsets[n + 1]) << n;
    EXPECT_EQ(MessageTableBlock[MessageOffsets[n + 1] - 1], 0) << "text " << n << " ends where the next begins";
  }
  // Past the expanded table the block stays as it was allocated.
  for (int i = static_cast<int>(ExpandedMessageTableSize); i < MessageTableLimit; i++)
    ASSERT_EQ(MessageTableBlock[i], 0) << i;
}

// The password dialog's template: 4 controls, its title, within its
// 600-byte area, decoded exactly within its stored length.
TEST_F(Catalogue, PasswordTemplate) {
  DecodeOutcome o = DecodeInMemory(StoredPasswordTemplate, StoredPasswordTemplateSize, PasswordTemplateSize);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.consumed, StoredPasswordTemplateSize);
  ASSERT_EQ(o.output.size(), ExpandedPasswordTemplateSize);
  EXPECT_LE(o.output.size(), static_cast<size_t>(PasswordTemplateSize));
  const unsigned char* t = o.output.data();
  EXPECT_EQ(ReadU32(t), 0x90C800C4u);
  EXPECT_EQ(t[8] | t[9] << 8, 4);
  // DLGTEMPLATE is 18 bytes; then no menu (0), the default class (0), the title.
  EXPECT_EQ(t[18] | t[19] << 8, 0);
  EXPECT_EQ(t[20] | t[21] << 8, 0);
  std::string title;
  for (size_t i = 22; i + 1 < o.output.size() && (t[i] | t[i + 1]); i += 2) title.push_back(static_cast<char>(t[i]));
  EXPECT_EQ(title, "Vorlix Self-Extractor - Password");
}

}  // namespace
