// PageCodecVfs.h - the page codec as a VFS shim in front of SQLite's default
// VFS. This comment is the shim's contract.
//
// WHAT IT IS
//   A VFS that forwards every call to the VFS it was registered over (the
//   "base", normally "unix") and codes page content on its way to and from the
//   files of a keyed database (page layout: PageCodec.h). Keyed and plain
//   databases go through the same open path: a file is plain until its
//   connection gives it a key with SetCodecKey/CodecAttach, which reach the
//   shim through the file controls below.
//
// WHICH FILES ARE CODED (tagged by xOpen flag)
//   SQLITE_OPEN_MAIN_DB       page codec: whole pages, nonce in the reserve.
//   SQLITE_OPEN_MAIN_JOURNAL  the page image of every journal record (the P
//                             bytes at an offset = 4 mod 8, after the 4-byte
//                             page number) is coded as a page of that number.
//                             Journal headers, page numbers, record checksums
//                             and the super-journal name pass unchanged; the
//                             checksums are SQLite's own, a sum of about P/200
//                             plain bytes of the page.
//   SQLITE_OPEN_WAL           the page image of every frame (the P bytes after
//                             each 24-byte frame header) is coded as a page of
//                             the frame's page number; WAL and frame headers
//                             pass unchanged. Reads may span headers and pages.
//   anything else             passed through. Temporary files carry no name
//                             that ties them to a database; a keyed connection
//                             therefore runs with temp_store=MEMORY (set by
//                             CodecAttach), which keeps temporary tables and
//                             statement journals off the disk. Sorter spill
//                             files of very large sorts remain plain.
//   A journal or WAL finds its database with sqlite3_database_file_object()
//   and uses that database's codec; it is coded while the database is keyed.
//
// WHAT THE SHIM REQUIRES OF SQLITE (checked; a breach is an error, not a guess)
//   - Main-database writes are whole pages at page-aligned offsets
//     (SQLITE_IOERR_WRITE otherwise, nothing written). Reads may be partial
//     (SQLite reads 100 bytes at 0 and 16 at 24): the shim reads every page a
//     read touches, decodes it and copies out the slice.
//   - Page 1 need not come first. The first transaction of a new database
//     spills pages once it outgrows the cache, before page 1 (whose header
//     gives the geometry) is in the file. Such pages are coded for the size
//     of the write and the reserve SQLite reported when the key was set
//     (CodecAttach asks for 12, SQLite keeps a larger one asked for before);
//     page 1 must then state that same geometry, or its write is refused
//     (SQLITE_IOERR_WRITE) and the transaction rolls back. So the reserve is
//     not changed behind the key once it is set.
//   - Journal and WAL page images are written whole in one call; a write that
//     covers part of a WAL page image is refused (SQLITE_IOERR_WRITE). That
//     holds with powersafe overwrite (SQLite's default); a keyed database in
//     WAL mode must not be opened with psow=0.
//   - A keyed database reserves at least 12 bytes per page (CodecAttach asks
//     for 12 before the first page exists). A keyed read of a file whose header
//     reserves fewer is answered SQLITE_NOTADB; a keyed write of such a page is
//     refused with SQLITE_IOERR_WRITE.
//   - The io methods are iVersion 2: no xFetch/xUnfetch, so memory-mapped
//     reads cannot bypass the codec whatever mmap_size says.
//   - Device characteristics of a database never claim atomic or batch-atomic
//     writes, so SQLite never keeps a rollback journal in memory and spills it
//     in pieces that are not whole records.
//
// READS OF PAGES
//   A short read (past the end of the file) is passed through: SQLite gets
//   SQLITE_IOERR_SHORT_READ and zeros. A page that is all zeros in the file
//   (space the file system added, never written by SQLite) reads as zeros, and
//   so does page 1 while the file holds no header (bytes 16..23 all zero).
//   Every other page is decoded; the 12 nonce bytes of the page image handed
//   to SQLite are zero, as SQLite wrote them. SQLite reads 16 bytes of page 1
//   at the start of every transaction: a read within page 1 is answered from
//   the copy last read or written through the same handle as long as page 1
//   in the file still carries that copy's nonce (every write draws a new
//   one), which costs a 12-byte read instead of decoding the page.
//
// WRONG KEY, NO KEY, NOT A DATABASE
//   There is no tag. A wrong key or a missing key decodes page 1 into
//   something that does not start with "SQLite format 3", which SQLite reports
//   as SQLITE_NOTADB ("file is not a database"). Before journal or WAL content
//   is first decoded for a database (hot-journal rollback, WAL recovery), the
//   shim proves that this connection reads the database with the right key:
//   page 1 of the database, or failing that (page 1 torn or lost by a crash)
//   a page-1 image in the journal or WAL, must decode to the magic. Otherwise
//   the read is answered SQLITE_NOTADB, so SQLite neither rolls the hot
//   journal back with garbage nor discards a WAL it cannot read: the files
//   stay as they are for a connection with the right key. A plain connection
//   is held to the same proof (its "decoding" is the identity), so a keyless
//   open of a keyed database with a hot journal fails instead of wrecking it.
//   The proof is asked only of content that can write a page: a journal whose
//   first header gives an original database size of 0 pages (a new
//   database's first transaction) makes the rollback truncate the file to
//   nothing, and a journal without a valid first header, or a WAL without a
//   valid header or a whole frame, is not played back. That outcome is the
//   same under any key, and such a database often has no page 1 to prove a
//   key with (spilled pages ahead of it, or page 1 torn while committing).
//   Foreign tools (the sqlite3 shell) have no such guard: never let one open
//   a keyed database that has a hot journal or a WAL.
//
// KEYS
//   A file takes a key only while no page of it has been read or written
//   through this handle (the 100-byte header read of sqlite3_open does not
//   count): afterwards SQLite's cache may hold pages read under the old key.
//   So a key is set right after open; an attached database can be keyed only
//   while it is still empty. "PRAGMA key" and "PRAGMA rekey" fail with an
//   error naming SetCodecKey (SQLite would otherwise ignore them and leave
//   the database plain); a KEY clause of ATTACH is ignored by SQLite: key an
//   attached database with CodecAttach. The shim keeps the key in its codec state only; it
//   never logs or writes it.
//
// THREADS
//   One codec state per database file handle (per connection); SQLite calls a
//   connection's files from one thread at a time, which is all the state's
//   shared buffers need.
#pragma once

#include <sqlite3.h>

// The name of the shim registered by PageCodecVfsInstall().
constexpr const char* PAGECODEC_VFS_NAME = "tavlo-pagecodec";

// Registers the shim over the current default VFS and makes it the default,
// once per process (a shim of this name registered by another module of the
// process is used as it is). Call before opening any database that may be
// keyed; CppSQLite3DB::Open does. Returns an SQLite result code.
int PageCodecVfsInstall();

// Registers a shim named `name` over `base` (kept, not copied: it must
// outlive the shim). Tests put a faulting VFS underneath this way. The name
// is copied. Returns an SQLite result code; SQLITE_MISUSE when `name` is
// taken.
int PageCodecVfsRegister(const char* name, sqlite3_vfs* base, bool makeDefault);

// File controls the shim answers on a main-database file (other files and
// other VFSes answer SQLITE_NOTFOUND).
enum : int {
    // pArg: PageCodecKeyArg* (key, n, reserve in). Makes a new codec state for
    // the file, replacing an earlier one. SQLITE_BUSY once a page has gone
    // through, SQLITE_NOMEM when the state cannot be made.
    PAGECODEC_FCNTL_ATTACH = 0x54410001,
    // pArg: PageCodecKeyArg* (out). hasCodec, key (the 16 slot-0 key bytes,
    // owned by the state) and n (the key length) of the file's codec.
    PAGECODEC_FCNTL_GETKEY = 0x54410002,
};

struct PageCodecKeyArg {
    const void* key = nullptr;
    int n = 0;
    bool hasCodec = false;
    // ATTACH: the reserved bytes SQLite gives the pages of this database while
    // the file has no page 1 (what the key entry asked for and SQLite then
    // reported); negative: CODEC_RESERVED_BYTES.
    int reserve = -1;
};
