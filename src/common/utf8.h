// UTF-8, strictly: the one validator of the stub's name decoding and of the
// builder's folder names, so that both agree on what a well-formed name is.
#pragma once

//   bytes        first byte  second byte  code points
//   1            00-7F                    U+0000-U+007F
//   2            C2-DF       80-BF        U+0080-U+07FF
//   3            E0          A0-BF        U+0800-U+0FFF
//   3            E1-EC, EE-EF 80-BF       U+1000-U+FFFF without surrogates
//   3            ED          80-9F        U+D000-U+D7FF
//   4            F0          90-BF        U+10000-U+3FFFF
//   4            F1-F3       80-BF        U+40000-U+FFFFF
//   4            F4          80-8F        U+100000-U+10FFFF
// Every further byte is 80-BF. The narrowed second bytes are what refuses an
// overlong form (C0 AE would be '.', E0 80 AF '/'), a surrogate and a code
// point above U+10FFFF: none of them can turn into a separator or a dot.

// The length of the well-formed sequence at p (n bytes left, n > 0), 0 when
// there is none: the table above, byte by byte.
inline int Utf8SequenceLength(const unsigned char* p, long n) {
  unsigned char b = p[0];
  if (b < 0x80) return 1;
  int length;
  unsigned char low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (n < length) return 0;
  for (int i = 1; i < length; i++) {
    if (p[i] < low || p[i] > high) return 0;
    low = 0x80;
    high = 0xBF;
  }
  return length;
}
