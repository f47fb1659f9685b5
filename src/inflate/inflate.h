// Raw DEFLATE decoder (RFC 1951). Input comes byte by byte through GetByte,
// output leaves through FlushWindow in whole 32 KiB windows and once at the
// end. Tables are built for each block and released at its end.
#pragma once

// Results: 0 decoded to the end of the final block; 1 bad data; 2 an
// over-subscribed code or block type 3. Nobody acts on them: entries are
// judged by their CRC-32, the message table by its guard bytes.
int InflateStream();

// Frees the tables of the block being decoded, if any. Called on the way out
// of an unwinding that passed through the decoder.
void ReleaseDecoderTables();
