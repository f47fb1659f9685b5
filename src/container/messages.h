// The message catalogue: 52 texts and the main dialog template, stored as one
// raw DEFLATE stream and expanded at start-up into a block with guard bytes.
#pragma once

#include <cstdint>

constexpr int MessageCount = 53;              // entries 0..51 are texts, 52 the main dialog template
constexpr int MessageTableSize = 5619;        // expansion area, the last two bytes are guards
constexpr int MessageTableLimit = 5617;       // the expanded table must fit below the guards
constexpr int PasswordTemplateSize = 600;     // zero-filled area the password dialog expands into
constexpr int DialogTemplateCopySize = 1024;  // start-up copies this much from entry 52

// Generated at build time from the readable catalogue.
extern uint32_t MessageOffsets[MessageCount];
extern const unsigned char StoredMessageTable[];
extern const unsigned int StoredMessageTableSize;
extern const unsigned char StoredPasswordTemplate[];
extern const unsigned int StoredPasswordTemplateSize;

extern char* MessageTableBlock;  // the expanded table, from start-up to teardown

// Entry n of the expanded table. No range test: callers use catalogue numbers.
inline const char* MessageText(int n) { return MessageTableBlock + MessageOffsets[n]; }
