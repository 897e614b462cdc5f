// PageCodecVfs.cpp - the page-codec VFS shim (contract in PageCodecVfs.h).
#include "PageCodecVfs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "PageCodec.h"
#include "platform/hostfile.h"

namespace {

using i64 = sqlite3_int64;

constexpr int kWalHeader = 32;
constexpr int kWalFrameHeader = 24;
constexpr int kJournalHeader = 28; // the part of a journal header that carries data
constexpr std::uint8_t kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
constexpr char kDbMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                               'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
// Atomic-write claims would let SQLite keep a rollback journal in memory and
// spill it in arbitrary pieces.
constexpr int kAtomicCaps = 0x1ff | SQLITE_IOCAP_BATCH_ATOMIC;

struct ShimVfs {
    sqlite3_vfs vfs; // first: SQLite hands this pointer back
    sqlite3_vfs* base;
    char name[64];
};

enum class Kind { Main, Journal, Wal, Other };

struct ShimFile {
    sqlite3_file file; // first: pMethods
    ShimVfs* vfs;
    Kind kind;
    ShimFile* db;      // journal / WAL: the database they belong to (null when not ours)
    CodecState* codec; // database: null until a key entry gives one
    bool touched;      // database: a page has been read or written (a key can no longer take)
    bool verified;     // database: page 1 has been read as a database through this codec
    int pageSize;      // database: P and R from the header (0 while unknown)
    int reserved;
    // database: pages have been written while the file held no page 1 (the
    // first transaction of a new database spilled its cache), coded for
    // pageSize/reserved; page 1 must come with that same geometry.
    bool ahead;
    int newReserve; // database: the reserve SQLite gives a database that has no page 1 yet
    std::uint8_t* scratch;
    int scratchSize;
    // database: page 1 as last read or written through this handle, with the
    // nonce it had in the file. SQLite reads 16 bytes of page 1 at the start
    // of every transaction; while the nonce in the file is the same (every
    // write draws a new one) those bytes come from here, not from decoding.
    std::uint8_t* page1;
    int page1Size;
    bool page1Valid;
    std::uint8_t page1Nonce[CODEC_NONCE_SIZE];

    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
static_assert(sizeof(ShimFile) % 8 == 0, "the base file must stay 8-byte aligned");

extern const sqlite3_io_methods kMethods;

std::uint32_t Be32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

int HeaderPageSize(const std::uint8_t* field) // header bytes 16..17
{
    const int v = (field[0] << 8) | field[1];
    return v == 1 ? 65536 : v;
}

bool ValidPageSize(int p)
{
    return p >= 512 && p <= 65536 && (p & (p - 1)) == 0;
}

bool AllZero(const std::uint8_t* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

bool HasMagic(const std::uint8_t* page)
{
    return std::memcmp(page, kDbMagic, sizeof kDbMagic) == 0;
}

// The page number the pager gives the super-journal name in a journal: the
// page of the pending byte, which never holds data.
std::uint32_t SuperJournalPgno(int pageSize)
{
    return std::uint32_t(0x40000000 / pageSize) + 1;
}

int BaseRead(ShimFile* f, void* buf, int n, i64 off)
{
    sqlite3_file* r = f->Real();
    return r->pMethods->xRead(r, buf, n, off);
}

int BaseWrite(ShimFile* f, const void* buf, int n, i64 off)
{
    sqlite3_file* r = f->Real();
    return r->pMethods->xWrite(r, buf, n, off);
}

int BaseSize(ShimFile* f, i64* size)
{
    sqlite3_file* r = f->Real();
    return r->pMethods->xFileSize(r, size);
}

int ReadBe32(ShimFile* f, i64 off, std::uint32_t* value)
{
    std::uint8_t b[4];
    const int rc = BaseRead(f, b, 4, off);
    if (rc == SQLITE_OK)
        *value = Be32(b);
    return rc;
}

std::uint8_t* Scratch(ShimFile* f, int size)
{
    if (f->scratchSize < size) {
        auto* p = static_cast<std::uint8_t*>(sqlite3_realloc(f->scratch, size));
        if (!p)
            return nullptr;
        f->scratch = p;
        f->scratchSize = size;
    }
    return f->scratch;
}

bool Keyed(const ShimFile* db)
{
    return db && db->codec && !CodecIsPassThrough(db->codec);
}

// Page size and reserved bytes from the plain header bytes of page 1 in the
// database file. *absent when the file holds no header: too short, or bytes
// 16..23 all zero, which a header never is (page 1 not written yet: a new
// database, or one whose first transaction has spilled pages ahead of page
// 1). The geometry is then that of the pages written ahead, or unknown (0).
int RefreshGeometry(ShimFile* db, bool* absent)
{
    std::uint8_t h[8];
    *absent = false;
    const int rc = BaseRead(db, h, sizeof h, 16);
    if (rc == SQLITE_IOERR_SHORT_READ || (rc == SQLITE_OK && AllZero(h, sizeof h))) {
        *absent = true;
        if (!db->ahead) {
            db->pageSize = 0;
            db->reserved = 0;
        }
        return SQLITE_OK;
    }
    if (rc != SQLITE_OK)
        return rc;
    const int p = HeaderPageSize(h);
    if (!ValidPageSize(p) || p - h[4] < 480)
        return SQLITE_NOTADB;
    db->pageSize = p;
    db->reserved = h[4];
    db->ahead = false;
    return SQLITE_OK;
}

// Decodes one page image of the database in place; all-zero images stay.
int DecodePage(ShimFile* db, std::uint8_t* page, std::uint32_t pgno)
{
    if (AllZero(page, db->pageSize))
        return SQLITE_OK;
    if (Keyed(db)) {
        if (!CodecSetGeometry(db->codec, db->pageSize, db->reserved))
            return SQLITE_IOERR_NOMEM;
        CodecPage(db->codec, page, pgno, CODEC_OP_READ);
    }
    if (pgno == 1 && HasMagic(page))
        db->verified = true;
    return SQLITE_OK;
}

// Codes a page image for writing; returns the buffer to write, null on failure.
const std::uint8_t* EncodePage(ShimFile* db, ShimFile* through, const void* buf, std::uint32_t pgno, int op)
{
    std::uint8_t* copy = Scratch(through, db->pageSize);
    if (!copy || !CodecSetGeometry(db->codec, db->pageSize, db->reserved))
        return nullptr;
    // SQLite's own page buffer is left alone: it must keep zeros in the reserve.
    std::memcpy(copy, buf, static_cast<std::size_t>(db->pageSize));
    return static_cast<const std::uint8_t*>(CodecPage(db->codec, copy, pgno, op));
}

// ------------------------------------------------------ proof of the right key

// Decodes a page-1 image found in a journal or WAL whose page size is P; true
// when it reads as a database through this connection's codec. When the
// database file has no header the geometry comes from the image's own plain
// header bytes (kept only if the image proves the key).
bool Page1ImageVerifies(ShimFile* db, std::uint8_t* page, int P)
{
    const bool known = db->pageSize != 0;
    if (!known) {
        if (HeaderPageSize(page + 16) != P || P - page[20] < 480)
            return false;
        db->pageSize = P;
        db->reserved = page[20];
    }
    if (db->pageSize == P && !(Keyed(db) && db->reserved < CODEC_NONCE_SIZE))
        DecodePage(db, page, 1);
    if (!db->verified && !known) {
        db->pageSize = 0;
        db->reserved = 0;
    }
    return db->verified;
}

// The first header of a rollback journal (28 bytes); false when the journal
// has none that SQLite would accept for playback.
bool FirstJournalHeader(ShimFile* j, std::uint8_t* h)
{
    return BaseRead(j, h, kJournalHeader, 0) == SQLITE_OK && std::memcmp(h, kJournalMagic, 8) == 0;
}

// The page size of a journal header; 0 when it is not a valid one.
int JournalPageSize(const std::uint8_t* h)
{
    const int p = int(Be32(h + 24));
    return ValidPageSize(p) ? p : 0;
}

bool JournalHoldsPage1(ShimFile* j, ShimFile* db)
{
    std::uint8_t h[kJournalHeader];
    if (!FirstJournalHeader(j, h))
        return false;
    const int P = db->pageSize ? db->pageSize : JournalPageSize(h);
    i64 size = 0;
    std::uint8_t* page = P ? Scratch(j, P) : nullptr;
    if (!page || BaseSize(j, &size) != SQLITE_OK)
        return false;
    const i64 record = i64(P) + 8;
    i64 off = 0;
    while (off + kJournalHeader <= size) {
        if (BaseRead(j, h, sizeof h, off) != SQLITE_OK || std::memcmp(h, kJournalMagic, 8) != 0)
            break;
        const std::uint32_t nRec = Be32(h + 8);
        const i64 sector = Be32(h + 20);
        if (int(Be32(h + 24)) != P || sector < 32 || sector > 65536 || (sector & (sector - 1)))
            break;
        const i64 first = off + sector;
        const i64 fit = size > first ? (size - first) / record : 0;
        const i64 count = (nRec == 0 || nRec == 0xffffffffu) ? fit : std::min<i64>(nRec, fit);
        for (i64 i = 0; i < count; ++i) {
            std::uint32_t pgno = 0;
            if (ReadBe32(j, first + i * record, &pgno) != SQLITE_OK)
                return false;
            if (pgno != 1)
                continue;
            if (BaseRead(j, page, P, first + i * record + 4) != SQLITE_OK)
                return false;
            if (Page1ImageVerifies(db, page, P))
                return true;
        }
        off = first + count * record;
        off = (off + sector - 1) / sector * sector;
        if (count == 0)
            break;
    }
    return false;
}

// The WAL header (32 bytes) and its page size; 0 when SQLite would not use it.
int WalHeaderPageSize(ShimFile* w, std::uint8_t* h)
{
    if (BaseRead(w, h, kWalHeader, 0) != SQLITE_OK || (Be32(h) & 0xfffffffeu) != 0x377f0682u)
        return 0;
    const int p = int(Be32(h + 8));
    return ValidPageSize(p) ? p : 0;
}

bool WalHoldsPage1(ShimFile* w, ShimFile* db)
{
    std::uint8_t h[kWalHeader];
    const int walPage = WalHeaderPageSize(w, h);
    const int P = db->pageSize ? db->pageSize : walPage;
    i64 size = 0;
    std::uint8_t* page = P ? Scratch(w, P) : nullptr;
    if (!page || walPage != P || BaseSize(w, &size) != SQLITE_OK)
        return false;
    const i64 frame = i64(P) + kWalFrameHeader;
    for (i64 off = kWalHeader; off + frame <= size; off += frame) {
        std::uint32_t pgno = 0;
        if (ReadBe32(w, off, &pgno) != SQLITE_OK)
            return false;
        if (pgno != 1)
            continue;
        if (BaseRead(w, page, P, off + kWalFrameHeader) != SQLITE_OK)
            return false;
        if (Page1ImageVerifies(db, page, P))
            return true;
    }
    return false;
}

// True when journal or WAL `f` cannot put a page into the database: a
// rollback whose first journal header gives an original size of 0 pages (the
// journal of a new database's first transaction) only truncates the file to
// nothing; a journal without a valid first header, or a WAL without a valid
// header or a whole frame, is not played back at all. What happens then is
// the same whatever key reads it, and nothing committed is at stake.
bool CannotWritePages(ShimFile* f)
{
    if (f->kind == Kind::Journal) {
        std::uint8_t h[kJournalHeader];
        return !FirstJournalHeader(f, h) || Be32(h + 16) == 0;
    }
    std::uint8_t h[kWalHeader];
    const int P = WalHeaderPageSize(f, h);
    i64 size = 0;
    return P == 0 || (BaseSize(f, &size) == SQLITE_OK && size < kWalHeader + kWalFrameHeader + i64(P));
}

// Before journal or WAL content of `db` is used: page 1 of the database, or a
// page-1 image in `f`, must read as a database through this connection's
// codec. What this protects is the committed content: a hot journal rolled
// back, or a WAL recovered, with a wrong key (or none) would overwrite the
// database with garbage or throw the WAL away. Content that cannot write a
// page needs no proof, and a new database often has none to give (no page 1
// in the file yet, or page 1 torn while its first transaction committed).
int EnsureVerified(ShimFile* db, ShimFile* f)
{
    if (db->verified || CannotWritePages(f))
        return SQLITE_OK;
    bool absent = false;
    int rc = RefreshGeometry(db, &absent);
    if (rc != SQLITE_OK)
        return rc;
    if (!absent) {
        if (Keyed(db) && db->reserved < CODEC_NONCE_SIZE)
            return SQLITE_NOTADB;
        std::uint8_t* page = Scratch(f, db->pageSize);
        if (!page)
            return SQLITE_IOERR_NOMEM;
        rc = BaseRead(db, page, db->pageSize, 0);
        if (rc == SQLITE_OK) {
            rc = DecodePage(db, page, 1);
            if (rc != SQLITE_OK)
                return rc;
        } else if (rc != SQLITE_IOERR_SHORT_READ) {
            return rc;
        }
        if (db->verified)
            return SQLITE_OK;
    }
    // No page 1 in the file (damage: pages would be written back), or one
    // that does not decode (torn): the journal's or WAL's copy must do.
    const bool found = f->kind == Kind::Journal ? JournalHoldsPage1(f, db) : WalHoldsPage1(f, db);
    return found ? SQLITE_OK : SQLITE_NOTADB;
}

// ------------------------------------------------------------ database file

void RememberPage1(ShimFile* f, const std::uint8_t* plain, const std::uint8_t* nonce)
{
    const int P = f->pageSize;
    if (f->page1Size != P) {
        auto* p = static_cast<std::uint8_t*>(sqlite3_realloc(f->page1, P));
        if (!p) {
            f->page1Valid = false;
            return;
        }
        f->page1 = p;
        f->page1Size = P;
    }
    std::memcpy(f->page1, plain, std::size_t(P));
    std::memset(f->page1 + (P - f->reserved), 0, CODEC_NONCE_SIZE);
    std::memcpy(f->page1Nonce, nonce, CODEC_NONCE_SIZE);
    f->page1Valid = true;
}

// Serves a read within page 1 from the remembered copy while the page in the
// file still carries the same nonce. False when it cannot.
bool ReadRememberedPage1(ShimFile* f, std::uint8_t* out, int n, i64 off)
{
    if (!f->page1Valid || f->page1Size != f->pageSize || off + n > f->pageSize)
        return false;
    std::uint8_t nonce[CODEC_NONCE_SIZE];
    if (BaseRead(f, nonce, sizeof nonce, f->pageSize - f->reserved) == SQLITE_OK &&
        std::memcmp(nonce, f->page1Nonce, sizeof nonce) == 0) {
        std::memcpy(out, f->page1 + off, std::size_t(n));
        return true;
    }
    f->page1Valid = false;
    return false;
}

// Reads and decodes page `pgno` of the database into `page`; page 1 is
// remembered when it decodes to a database header.
int ReadDbPage(ShimFile* f, std::uint8_t* page, std::uint32_t pgno)
{
    const int P = f->pageSize;
    const int rc = BaseRead(f, page, P, i64(pgno - 1) * P);
    if (rc != SQLITE_OK)
        return rc;
    std::uint8_t nonce[CODEC_NONCE_SIZE];
    if (pgno == 1)
        std::memcpy(nonce, page + (P - f->reserved), sizeof nonce);
    const int drc = DecodePage(f, page, pgno);
    if (drc == SQLITE_OK && pgno == 1 && HasMagic(page))
        RememberPage1(f, page, nonce);
    return drc;
}

int MainRead(ShimFile* f, void* buf, int n, i64 off)
{
    auto* out = static_cast<std::uint8_t*>(buf);
    if (!Keyed(f)) {
        const int rc = BaseRead(f, buf, n, off);
        if (rc == SQLITE_OK && off == 0 && n >= 16 && HasMagic(out))
            f->verified = true;
        return rc;
    }
    if (off < f->pageSize && ReadRememberedPage1(f, out, n, off))
        return SQLITE_OK;
    if (f->pageSize == 0 || off < f->pageSize) {
        bool absent = false;
        const int rc = RefreshGeometry(f, &absent);
        if (rc != SQLITE_OK)
            return rc;
        if (absent)
            return BaseRead(f, buf, n, off); // no page 1 in the file: nothing to decode there
    }
    if (f->reserved < CODEC_NONCE_SIZE)
        return SQLITE_NOTADB; // not a database this codec wrote
    const int P = f->pageSize;
    if (n == P && off % P == 0)
        return ReadDbPage(f, out, std::uint32_t(off / P) + 1);
    // Part of a page (the header reads): decode each page the read touches.
    std::uint8_t* page = Scratch(f, P);
    if (!page)
        return SQLITE_IOERR_NOMEM;
    for (i64 pos = off; pos < off + n;) {
        const i64 start = pos / P * P;
        const int rc = ReadDbPage(f, page, std::uint32_t(start / P) + 1);
        if (rc == SQLITE_IOERR_SHORT_READ) {
            std::memset(out + (pos - off), 0, std::size_t(off + n - pos));
            return rc;
        }
        if (rc != SQLITE_OK)
            return rc;
        const i64 take = std::min<i64>(off + n, start + P) - pos;
        std::memcpy(out + (pos - off), page + (pos - start), std::size_t(take));
        pos += take;
    }
    return SQLITE_OK;
}

int MainWrite(ShimFile* f, const void* buf, int n, i64 off)
{
    if (!Keyed(f))
        return BaseWrite(f, buf, n, off);
    if (!ValidPageSize(n) || off % n != 0)
        return SQLITE_IOERR_WRITE;
    const auto* in = static_cast<const std::uint8_t*>(buf);
    const std::uint32_t pgno = std::uint32_t(off / n) + 1;
    if (pgno == 1) {
        if (HeaderPageSize(in + 16) != n || n - in[20] < 480)
            return SQLITE_IOERR_WRITE;
        // Pages already written ahead of page 1 were coded for the geometry
        // this header must now state.
        if (f->ahead && (n != f->pageSize || in[20] != f->reserved))
            return SQLITE_IOERR_WRITE;
        f->pageSize = n;
        f->reserved = in[20];
    } else if (f->pageSize != n) {
        bool absent = false;
        const int rc = RefreshGeometry(f, &absent);
        if (rc != SQLITE_OK && rc != SQLITE_NOTADB)
            return rc;
        if (rc == SQLITE_OK && absent && !f->ahead) {
            // The first transaction of a new database spills its cache before
            // page 1 reaches the file. Its pages have the size of this write
            // and the reserve SQLite was asked for when the key was set; page
            // 1 is held to both when it comes.
            f->pageSize = n;
            f->reserved = f->newReserve;
            f->ahead = true;
        }
        if (f->pageSize != n)
            return SQLITE_IOERR_WRITE;
    }
    if (f->reserved < CODEC_NONCE_SIZE)
        return SQLITE_IOERR_WRITE;
    const std::uint8_t* coded = EncodePage(f, f, buf, pgno, CODEC_OP_WRITE_DB);
    if (!coded)
        return SQLITE_IOERR_NOMEM;
    const int rc = BaseWrite(f, coded, n, off);
    if (pgno == 1) {
        if (rc == SQLITE_OK) {
            f->verified = true;
            f->ahead = false;
            RememberPage1(f, in, coded + (n - f->reserved));
        } else {
            f->page1Valid = false; // the file may hold any part of it
        }
    }
    return rc;
}

// ------------------------------------------------------------------ journal

// The database's page size, learnt from its header when still unknown; 0 when
// the database has no header yet.
int DbPageSize(ShimFile* db)
{
    if (db->pageSize == 0) {
        bool absent = false;
        RefreshGeometry(db, &absent);
    }
    return db->pageSize;
}

bool IsJournalPage(int P, int n, i64 off)
{
    return P > 0 && n == P && off >= 4 && off % 8 == 4;
}

int JournalRead(ShimFile* f, void* buf, int n, i64 off)
{
    ShimFile* db = f->db;
    const int rc = BaseRead(f, buf, n, off);
    if (!db || (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ))
        return rc;
    const int vrc = EnsureVerified(db, f);
    if (vrc != SQLITE_OK)
        return vrc;
    if (rc != SQLITE_OK || !Keyed(db) || !IsJournalPage(DbPageSize(db), n, off))
        return rc;
    std::uint32_t pgno = 0;
    const int prc = ReadBe32(f, off - 4, &pgno);
    if (prc != SQLITE_OK)
        return prc;
    if (pgno == SuperJournalPgno(db->pageSize))
        return SQLITE_OK;
    return DecodePage(db, static_cast<std::uint8_t*>(buf), pgno);
}

int JournalWrite(ShimFile* f, const void* buf, int n, i64 off)
{
    ShimFile* db = f->db;
    if (!Keyed(db))
        return BaseWrite(f, buf, n, off);
    const int P = DbPageSize(db);
    if (P == 0)
        return BaseWrite(f, buf, n, off); // an empty database: the journal gets no page images
    if (db->reserved < CODEC_NONCE_SIZE)
        return SQLITE_IOERR_WRITE; // never write page content plain
    if (!IsJournalPage(P, n, off))
        return BaseWrite(f, buf, n, off);
    std::uint32_t pgno = 0;
    const int rc = ReadBe32(f, off - 4, &pgno); // written just before the page
    if (rc != SQLITE_OK)
        return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_WRITE : rc;
    if (pgno == SuperJournalPgno(P))
        return BaseWrite(f, buf, n, off);
    const std::uint8_t* coded = EncodePage(db, f, buf, pgno, CODEC_OP_WRITE_JOURNAL);
    if (!coded)
        return SQLITE_IOERR_NOMEM;
    return BaseWrite(f, coded, n, off);
}

// ---------------------------------------------------------------------- WAL

int WalRead(ShimFile* f, void* buf, int n, i64 off)
{
    ShimFile* db = f->db;
    const int rc = BaseRead(f, buf, n, off);
    if (!db || (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ))
        return rc;
    const int vrc = EnsureVerified(db, f);
    if (vrc != SQLITE_OK)
        return vrc;
    const int P = Keyed(db) ? DbPageSize(db) : 0;
    if (P == 0)
        return rc;
    auto* out = static_cast<std::uint8_t*>(buf);
    const i64 frame = i64(P) + kWalFrameHeader;
    const i64 end = off + n;
    i64 k = off < kWalHeader ? 0 : (off - kWalHeader) / frame;
    for (;; ++k) {
        const i64 fs = kWalHeader + k * frame; // frame header
        const i64 ps = fs + kWalFrameHeader;   // page image
        const i64 pe = fs + frame;
        if (fs >= end)
            break;
        if (pe <= off || ps >= end)
            continue;
        std::uint32_t pgno = 0;
        if (fs >= off && fs + 4 <= end) {
            pgno = Be32(out + (fs - off));
        } else {
            const int prc = ReadBe32(f, fs, &pgno);
            if (prc != SQLITE_OK)
                return prc == SQLITE_IOERR_SHORT_READ ? rc : prc;
        }
        if (ps >= off && pe <= end) {
            const int drc = DecodePage(db, out + (ps - off), pgno);
            if (drc != SQLITE_OK)
                return drc;
            continue;
        }
        std::uint8_t* page = Scratch(f, P);
        if (!page)
            return SQLITE_IOERR_NOMEM;
        const int prc = BaseRead(f, page, P, ps);
        if (prc == SQLITE_IOERR_SHORT_READ)
            continue; // a torn frame at the end: SQLite's checksum drops it
        if (prc != SQLITE_OK)
            return prc;
        const int drc = DecodePage(db, page, pgno);
        if (drc != SQLITE_OK)
            return drc;
        const i64 from = std::max(off, ps);
        const i64 to = std::min(end, pe);
        std::memcpy(out + (from - off), page + (from - ps), std::size_t(to - from));
    }
    return rc;
}

int WalWrite(ShimFile* f, const void* buf, int n, i64 off)
{
    ShimFile* db = f->db;
    if (!Keyed(db))
        return BaseWrite(f, buf, n, off);
    const int P = DbPageSize(db);
    if (P == 0 || db->reserved < CODEC_NONCE_SIZE)
        return SQLITE_IOERR_WRITE;
    const i64 frame = i64(P) + kWalFrameHeader;
    const i64 end = off + n;
    if (off >= kWalHeader + kWalFrameHeader && n == P && (off - kWalHeader) % frame == kWalFrameHeader) {
        std::uint32_t pgno = 0;
        const int rc = ReadBe32(f, off - kWalFrameHeader, &pgno); // the frame header went first
        if (rc != SQLITE_OK)
            return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_WRITE : rc;
        const std::uint8_t* coded = EncodePage(db, f, buf, pgno, CODEC_OP_WRITE_DB);
        if (!coded)
            return SQLITE_IOERR_NOMEM;
        return BaseWrite(f, coded, n, off);
    }
    // Anything else must stay within the WAL header and frame headers.
    for (i64 k = off < kWalHeader ? 0 : (off - kWalHeader) / frame;; ++k) {
        const i64 ps = kWalHeader + k * frame + kWalFrameHeader;
        if (kWalHeader + k * frame >= end)
            break;
        if (ps < end && ps + P > off)
            return SQLITE_IOERR_WRITE;
    }
    return BaseWrite(f, buf, n, off);
}

// ---------------------------------------------------------------- io methods

int xClose(sqlite3_file* p)
{
    auto* f = reinterpret_cast<ShimFile*>(p);
    sqlite3_file* r = f->Real();
    const int rc = r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
    CodecFree(f->codec);
    f->codec = nullptr;
    if (f->scratch) {
        std::memset(f->scratch, 0, std::size_t(f->scratchSize));
        sqlite3_free(f->scratch);
    }
    f->scratch = nullptr;
    f->scratchSize = 0;
    if (f->page1) {
        std::memset(f->page1, 0, std::size_t(f->page1Size));
        sqlite3_free(f->page1);
    }
    f->page1 = nullptr;
    f->page1Size = 0;
    f->page1Valid = false;
    return rc;
}

int xRead(sqlite3_file* p, void* buf, int n, i64 off)
{
    auto* f = reinterpret_cast<ShimFile*>(p);
    switch (f->kind) {
    case Kind::Main: {
        const int rc = MainRead(f, buf, n, off);
        // The header read of sqlite3_open (100 bytes) leaves nothing in the cache.
        if (rc == SQLITE_OK && n >= 512)
            f->touched = true;
        return rc;
    }
    case Kind::Journal:
        return JournalRead(f, buf, n, off);
    case Kind::Wal:
        return WalRead(f, buf, n, off);
    default:
        return BaseRead(f, buf, n, off);
    }
}

int xWrite(sqlite3_file* p, const void* buf, int n, i64 off)
{
    auto* f = reinterpret_cast<ShimFile*>(p);
    switch (f->kind) {
    case Kind::Main:
        f->touched = true;
        return MainWrite(f, buf, n, off);
    case Kind::Journal:
        return JournalWrite(f, buf, n, off);
    case Kind::Wal:
        return WalWrite(f, buf, n, off);
    default:
        return BaseWrite(f, buf, n, off);
    }
}

int xTruncate(sqlite3_file* p, i64 size)
{
    auto* f = reinterpret_cast<ShimFile*>(p);
    if (size < f->pageSize)
        f->page1Valid = false;
    sqlite3_file* r = f->Real();
    const int rc = r->pMethods->xTruncate(r, size);
    if (rc == SQLITE_OK && f->kind == Kind::Main && size < f->pageSize) {
        // Page 1 is gone (a new database's first transaction rolled back):
        // its geometry, and that of any pages written ahead of it, with it.
        f->pageSize = 0;
        f->reserved = 0;
        f->ahead = false;
    }
    return rc;
}

int xSync(sqlite3_file* p, int flags)
{
    sqlite3_file* r = reinterpret_cast<ShimFile*>(p)->Real();
    return r->pMethods->xSync(r, flags);
}

int xFileSize(sqlite3_file* p, i64* size)
{
    return BaseSize(reinterpret_cast<ShimFile*>(p), size);
}

int xLock(sqlite3_file* p, int level)
{
    sqlite3_file* r = reinterpret_cast<ShimFile*>(p)->Real();
    return r->pMethods->xLock(r, level);
}

int xUnlock(sqlite3_file* p, int level)
{
    sqlite3_file* r = reinterpret_cast<ShimFile*>(p)->Real();
    return r->pMethods->xUnlock(r, level);
}

int xCheckReservedLock(sqlite3_file* p, int* out)
{
    sqlite3_file* r = reinterpret_cast<ShimFile*>(p)->Real();
    return r->pMethods->xCheckReservedLock(r, out);
}

int xFileControl(sqlite3_file* p, int op, void* arg)
{
    auto* f = reinterpret_cast<ShimFile*>(p);
    if (op == PAGECODEC_FCNTL_ATTACH || op == PAGECODEC_FCNTL_GETKEY) {
        if (f->kind != Kind::Main)
            return SQLITE_NOTFOUND;
        auto* a = static_cast<PageCodecKeyArg*>(arg);
        if (op == PAGECODEC_FCNTL_GETKEY) {
            a->hasCodec = f->codec != nullptr;
            a->key = f->codec ? CodecKeyBytes(f->codec, &a->n) : nullptr;
            if (!f->codec)
                a->n = 0;
            return SQLITE_OK;
        }
        if (f->touched)
            return SQLITE_BUSY;
        CodecState* state = CodecCreate(a->key, a->n);
        if (!state)
            return SQLITE_NOMEM;
        CodecFree(f->codec);
        f->codec = state;
        f->verified = false;
        f->page1Valid = false;
        f->pageSize = 0;
        f->reserved = 0;
        f->ahead = false;
        f->newReserve = a->reserve >= 0 ? a->reserve : CODEC_RESERVED_BYTES;
        return SQLITE_OK;
    }
    if (op == SQLITE_FCNTL_PRAGMA && f->kind == Kind::Main) {
        // SQLite would ignore these silently and leave the database plain.
        auto** a = static_cast<char**>(arg);
        if (sqlite3_stricmp(a[1], "key") == 0 || sqlite3_stricmp(a[1], "rekey") == 0) {
            a[0] = sqlite3_mprintf("PRAGMA %s is not available: keys are set with SetCodecKey", a[1]);
            return SQLITE_ERROR;
        }
    }
    sqlite3_file* r = f->Real();
    return r->pMethods->xFileControl(r, op, arg);
}

int xSectorSize(sqlite3_file* p)
{
    sqlite3_file* r = reinterpret_cast<ShimFile*>(p)->Real();
    return r->pMethods->xSectorSize(r);
}

int xDeviceCharacteristics(sqlite3_file* p)
{
    auto* f = reinterpret_cast<ShimFile*>(p);
    sqlite3_file* r = f->Real();
    const int caps = r->pMethods->xDeviceCharacteristics(r);
    return f->kind == Kind::Main ? caps & ~kAtomicCaps : caps;
}

int xShmMap(sqlite3_file* p, int page, int size, int extend, void volatile** out)
{
    sqlite3_file* r = reinterpret_cast<ShimFile*>(p)->Real();
    return r->pMethods->xShmMap(r, page, size, extend, out);
}

int xShmLock(sqlite3_file* p, int offset, int n, int flags)
{
    sqlite3_file* r = reinterpret_cast<ShimFile*>(p)->Real();
    return r->pMethods->xShmLock(r, offset, n, flags);
}

void xShmBarrier(sqlite3_file* p)
{
    sqlite3_file* r = reinterpret_cast<ShimFile*>(p)->Real();
    r->pMethods->xShmBarrier(r);
}

int xShmUnmap(sqlite3_file* p, int deleteFlag)
{
    sqlite3_file* r = reinterpret_cast<ShimFile*>(p)->Real();
    return r->pMethods->xShmUnmap(r, deleteFlag);
}

const sqlite3_io_methods kMethods = {
    2, // no xFetch/xUnfetch: memory-mapped reads would bypass the codec
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    nullptr,
    nullptr,
};

// ------------------------------------------------------------------ the VFS

sqlite3_vfs* BaseOf(sqlite3_vfs* v)
{
    return reinterpret_cast<ShimVfs*>(v)->base;
}

int vOpen(sqlite3_vfs* v, const char* name, sqlite3_file* p, int flags, int* outFlags)
{
    auto* f = reinterpret_cast<ShimFile*>(p);
    std::memset(f, 0, sizeof *f);
    f->vfs = reinterpret_cast<ShimVfs*>(v);
    if (flags & SQLITE_OPEN_MAIN_DB)
        f->kind = Kind::Main;
    else if (flags & SQLITE_OPEN_MAIN_JOURNAL)
        f->kind = Kind::Journal;
    else if (flags & SQLITE_OPEN_WAL)
        f->kind = Kind::Wal;
    else
        f->kind = Kind::Other;
    if ((f->kind == Kind::Journal || f->kind == Kind::Wal) && name) {
        sqlite3_file* dbFile = sqlite3_database_file_object(name);
        if (dbFile && dbFile->pMethods == &kMethods)
            f->db = reinterpret_cast<ShimFile*>(dbFile);
    }
    // A FIFO, socket or device in the place of a database, its journal or
    // its WAL would hold the open or its first read for ever.
    if (name && !platform::hostfile::PlainOrMissing(name))
        return SQLITE_CANTOPEN;
    sqlite3_vfs* base = BaseOf(v);
    const int rc = base->xOpen(base, name, f->Real(), flags, outFlags);
    f->file.pMethods = f->Real()->pMethods ? &kMethods : nullptr;
    return rc;
}

int vDelete(sqlite3_vfs* v, const char* name, int syncDir)
{
    return BaseOf(v)->xDelete(BaseOf(v), name, syncDir);
}

int vAccess(sqlite3_vfs* v, const char* name, int flags, int* out)
{
    return BaseOf(v)->xAccess(BaseOf(v), name, flags, out);
}

int vFullPathname(sqlite3_vfs* v, const char* name, int n, char* out)
{
    return BaseOf(v)->xFullPathname(BaseOf(v), name, n, out);
}

void* vDlOpen(sqlite3_vfs* v, const char* name)
{
    return BaseOf(v)->xDlOpen(BaseOf(v), name);
}

void vDlError(sqlite3_vfs* v, int n, char* out)
{
    BaseOf(v)->xDlError(BaseOf(v), n, out);
}

void (*vDlSym(sqlite3_vfs* v, void* h, const char* sym))(void)
{
    return BaseOf(v)->xDlSym(BaseOf(v), h, sym);
}

void vDlClose(sqlite3_vfs* v, void* h)
{
    BaseOf(v)->xDlClose(BaseOf(v), h);
}

int vRandomness(sqlite3_vfs* v, int n, char* out)
{
    return BaseOf(v)->xRandomness(BaseOf(v), n, out);
}

int vSleep(sqlite3_vfs* v, int us)
{
    return BaseOf(v)->xSleep(BaseOf(v), us);
}

int vCurrentTime(sqlite3_vfs* v, double* out)
{
    return BaseOf(v)->xCurrentTime(BaseOf(v), out);
}

int vGetLastError(sqlite3_vfs* v, int n, char* out)
{
    return BaseOf(v)->xGetLastError ? BaseOf(v)->xGetLastError(BaseOf(v), n, out) : 0;
}

int vCurrentTimeInt64(sqlite3_vfs* v, i64* out)
{
    return BaseOf(v)->xCurrentTimeInt64(BaseOf(v), out);
}

int vSetSystemCall(sqlite3_vfs* v, const char* name, sqlite3_syscall_ptr fn)
{
    return BaseOf(v)->xSetSystemCall(BaseOf(v), name, fn);
}

sqlite3_syscall_ptr vGetSystemCall(sqlite3_vfs* v, const char* name)
{
    return BaseOf(v)->xGetSystemCall(BaseOf(v), name);
}

const char* vNextSystemCall(sqlite3_vfs* v, const char* name)
{
    return BaseOf(v)->xNextSystemCall(BaseOf(v), name);
}

} // namespace

int PageCodecVfsRegister(const char* name, sqlite3_vfs* base, bool makeDefault)
{
    if (!name || !base || std::strlen(name) >= sizeof(ShimVfs::name))
        return SQLITE_MISUSE;
    int rc = sqlite3_initialize();
    if (rc != SQLITE_OK)
        return rc;
    if (sqlite3_vfs_find(name))
        return SQLITE_MISUSE;
    auto* shim = new (std::nothrow) ShimVfs{};
    if (!shim)
        return SQLITE_NOMEM;
    std::strcpy(shim->name, name);
    shim->base = base;
    sqlite3_vfs& v = shim->vfs;
    v.iVersion = std::min(base->iVersion, 3);
    v.szOsFile = int(sizeof(ShimFile)) + base->szOsFile;
    v.mxPathname = base->mxPathname;
    v.zName = shim->name;
    v.pAppData = nullptr;
    v.xOpen = vOpen;
    v.xDelete = vDelete;
    v.xAccess = vAccess;
    v.xFullPathname = vFullPathname;
    v.xDlOpen = base->xDlOpen ? vDlOpen : nullptr;
    v.xDlError = base->xDlError ? vDlError : nullptr;
    v.xDlSym = base->xDlSym ? vDlSym : nullptr;
    v.xDlClose = base->xDlClose ? vDlClose : nullptr;
    v.xRandomness = vRandomness;
    v.xSleep = vSleep;
    v.xCurrentTime = vCurrentTime;
    v.xGetLastError = vGetLastError;
    if (v.iVersion >= 2)
        v.xCurrentTimeInt64 = base->xCurrentTimeInt64 ? vCurrentTimeInt64 : nullptr;
    if (v.iVersion >= 3) {
        v.xSetSystemCall = base->xSetSystemCall ? vSetSystemCall : nullptr;
        v.xGetSystemCall = base->xGetSystemCall ? vGetSystemCall : nullptr;
        v.xNextSystemCall = base->xNextSystemCall ? vNextSystemCall : nullptr;
    }
    rc = sqlite3_vfs_register(&v, makeDefault ? 1 : 0);
    if (rc != SQLITE_OK)
        delete shim;
    return rc;
}

int PageCodecVfsInstall()
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const int rc = sqlite3_initialize();
    if (rc != SQLITE_OK)
        return rc;
    if (sqlite3_vfs* existing = sqlite3_vfs_find(PAGECODEC_VFS_NAME)) {
        if (sqlite3_vfs_find(nullptr) != existing)
            return sqlite3_vfs_register(existing, 1);
        return SQLITE_OK;
    }
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (!base)
        return SQLITE_ERROR;
    return PageCodecVfsRegister(PAGECODEC_VFS_NAME, base, true);
}
