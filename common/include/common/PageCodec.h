// PageCodec.h - the page codec of keyed SQLite databases.
//
// Every page of a keyed database file is stored as AES-128 in output-feedback
// mode. The keystream of a page starts from a 16-byte block made of the page
// number (32-bit little-endian) and a 12-byte nonce drawn afresh on every
// write; the nonce is kept, plain, in the last 12 bytes of the page, which the
// database reserves for it (12 reserved bytes per page). Bytes 16 to 23 of
// page 1 (page size, format versions, reserved-byte count, payload fractions)
// stay plain, so the geometry can be read before the key is known; bytes 0 to
// 15 are coded like the rest, so a file opened without the key is "not a
// database". There is no authentication tag: a wrong key shows up as a page 1
// that does not start with the database magic.
//
// Layout of a page of size P in the file (R = reserved bytes, U = P - R):
//   [0, U)      page content XOR keystream   (page 1: bytes 16..23 plain)
//   [U, U+12)   the nonce of the last write, plain
//   [U+12, P)   further reserved bytes, plain (only when R > 12)
//
// The codec reaches SQLite through the VFS shim of PageCodecVfs.h (Debian's
// SQLite has no codec hooks); the key entries below talk to the shim through
// file controls of the connection. A database handle must therefore be opened
// through the shim (PageCodecVfsInstall() makes it the default VFS) for a key
// to take.
//
// Key bytes: the caller's key is n bytes; the 16 key bytes are key[i mod n]
// (the key repeated, cut at 16). An absent or empty key makes a pass-through
// codec: pages are stored plain and the database opens without a key.
//
// Result codes are SQLite's: 0 (SQLITE_OK), 5 (SQLITE_BUSY), 7 (SQLITE_NOMEM).
// Nothing here writes a key anywhere, logs included.
#pragma once

#include <cstddef>
#include <cstdint>

struct sqlite3;

// Operation codes of CodecPage. Bit 1 picks the key slot, bit 2 applies the
// keystream, bit 4 marks a write (fresh nonce, separate output buffer).
enum : int {
    CODEC_OP_REREAD = 2,        // page read again from the database file
    CODEC_OP_READ = 3,          // page read from the database file or a journal
    CODEC_OP_WRITE_DB = 6,      // page about to be written to the database file
    CODEC_OP_WRITE_JOURNAL = 7, // page about to be written to a journal
};

// Size of the per-page nonce, and the reserved bytes the codec asks for.
constexpr int CODEC_NONCE_SIZE = 12;
constexpr int CODEC_RESERVED_BYTES = 12;

struct CodecState;

// Makes the key of database `index` of the connection (0 = "main", 1 =
// "temp", 2.. attached): a new codec state replaces an earlier one, and the
// database is asked to reserve 12 bytes per page (which takes only on a
// database that has no page yet). A keyed connection also keeps its temporary
// tables and statement journals in memory (temp_store=MEMORY), so no page
// content reaches an uncoded temporary file.
// 0 also when the database has no file of the shim (":memory:", no such index,
// another VFS): nothing is done. 7 when the state cannot be made. 5 when a
// page of the file has been read or written already, or when temporary
// storage cannot move to memory (inside a transaction): pages in the cache
// would otherwise be written back under a different key than the one they
// were read with. An attached database can thus be keyed only while empty.
int CodecAttach(sqlite3* db, int index, const void* key, int n);

// The key entry of an open connection's main database: 5 inside a
// transaction; when the main database has no codec yet, CodecAttach(0); then
// 0 when the main database has a codec state, else 7. A key is never replaced
// here: a second call on a keyed connection returns 0 and changes nothing.
int SetCodecKey(sqlite3* db, const void* key, int n);

// The slot-0 key bytes and key length of database `index`'s codec; null and 0
// when it has none. The bytes stay valid until the database is closed or
// given a new codec.
void CodecGetKey(sqlite3* db, int index, void** key, int* n);

// ------------------------------------------------------ the codec state itself
// Used by the shim; exposed for tests of the page layout.

// A new state keyed with `key` (n bytes, see above); null when out of memory.
CodecState* CodecCreate(const void* key, int n);
// Frees the buffers, then the state (key bytes wiped). Null is accepted.
void CodecFree(void* state);
// Tells the state the page size and reserved bytes of its database and sizes
// its buffers for them (once per geometry; no allocation per page). False
// when the buffers cannot be allocated; CodecPage then leaves pages as they are.
bool CodecSetGeometry(CodecState* state, int pageSize, int reserved);
// True when slot 0 stores pages plain (no key or an empty key).
bool CodecIsPassThrough(const CodecState* state);
// The slot-0 key bytes (16, the key repeated) and the key length (0..16).
const std::uint8_t* CodecKeyBytes(const CodecState* state, int* keyLength);

// Codes one page of the state's geometry in place (reads) or into the
// state's output buffer (writes: a fresh nonce is drawn into data[U..U+12)
// first). Returns the coded page: `data` itself, or the output buffer, which
// the next write reuses. Operations without bit 2 apply no keystream.
void* CodecPage(void* state, void* data, std::uint32_t pgno, int op);
