// The result lines: one JSON object per step, on one line.
#include <cstdio>

#include "driver.h"

std::string JsonString(const std::string& bytes) {
  std::string json = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c == '\n') {
      json += "\\n";
    } else if (c >= 0x20 && c < 0x7F) {
      json += static_cast<char>(c);
    } else {
      // Control characters and the ANSI bytes above 0x7F: one code point
      // per byte, so that the reader can rebuild the exact bytes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      json += escape;
    }
  }
  return json + "\"";
}

void ResultLine::Key(const char* key) {
  if (!body_.empty()) body_ += ",";
  body_ += JsonString(key) + ":";
}

void ResultLine::Add(const char* key, const std::string& value) {
  Key(key);
  body_ += JsonString(value);
}

void ResultLine::Add(const char* key, long long value) {
  Key(key);
  body_ += std::to_string(value);
}

void ResultLine::AddBool(const char* key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
}

void ResultLine::AddNull(const char* key) {
  Key(key);
  body_ += "null";
}

void ResultLine::AddRaw(const char* key, const std::string& json) {
  Key(key);
  body_ += json;
}

void ResultLine::Merge(const ResultLine& other) {
  if (other.body_.empty()) return;
  if (!body_.empty()) body_ += ",";
  body_ += other.body_;
}
