// The HeaderBlock: five NUL-terminated strings, back to back, between
// HeaderOffset and ArchiveOffset. They are ANSI, or UTF-8 with FlagUtf8Strings
// when one of them holds a character beyond ASCII (the capacities stay in
// bytes). The stub copies each into a buffer of a
// fixed size, so every capacity here is that buffer's, less its terminator.
//
//   #  content                     capacity  stub keeps it in
//   1  default destination folder  260       UnzipFolder
//   2  unused; always empty        -         -
//   3  initial message             513       a 514-byte block
//   4  caption (with FlagCaption)  64        HeaderCaption
//   5  text shown by "-info"       511       InfoText
//
// The stub reads the block with one read into a 1256-byte buffer, which also
// bounds the whole (the capacities alone would allow 1353 bytes).
#include "mksfx.h"

#include "container/stub_record.h"

namespace {

constexpr size_t FolderCapacity = 260;
constexpr size_t MessageCapacity = 513;
constexpr size_t CaptionCapacity = 64;
constexpr size_t InfoCapacity = 511;
static_assert(HeaderBlockMax == 1256, "the stub's header block buffer");

void Append(Bytes& block, const std::string& text, size_t capacity, const char* option) {
  if (text.size() > capacity)
    Refuse(ExitHeaderText, std::string(option) + " text of " + std::to_string(text.size()) + " bytes is over its " +
                               std::to_string(capacity) + "-byte capacity");
  block.insert(block.end(), text.begin(), text.end());
  block.push_back(0);
}

}  // namespace

bool HeaderStringsAreUtf8(const HeaderStrings& strings) {
  const struct {
    const std::string& text;
    const char* option;
  } all[] = {{strings.Folder, "--folder"}, {strings.Message, "--message"}, {strings.Caption, "--caption"},
             {strings.Info, "--info"}};
  bool beyondAscii = false;
  for (const auto& s : all) {
    if (!IsUtf8Text(s.text)) Refuse(ExitHeaderText, std::string(s.option) + " text is not valid UTF-8");
    for (unsigned char c : s.text) beyondAscii = beyondAscii || c >= 0x80;
  }
  return beyondAscii;
}

Bytes MakeHeaderBlock(const HeaderStrings& strings) {
  Bytes block;
  Append(block, strings.Folder, FolderCapacity, "--folder");
  Append(block, "", 0, "");
  Append(block, strings.Message, MessageCapacity, "--message");
  Append(block, strings.Caption, CaptionCapacity, "--caption");
  Append(block, strings.Info, InfoCapacity, "--info");
  if (block.size() > HeaderBlockMax)
    Refuse(ExitHeaderText, "header strings take " + std::to_string(block.size()) +
                               " bytes with their terminators; the self-extractor reads at most 1256");
  return block;
}
