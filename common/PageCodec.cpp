// PageCodec.cpp - codec state, page coding and the key entries.
//
// AES-128 comes from OpenSSL's EVP interface in output-feedback mode: the
// keystream of a page is AES(iv), AES(AES(iv)), ... exactly as the page layout
// needs it, computed with the processor's AES instructions where there are
// some, without lookup tables that leak timing.
#include "PageCodec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "PageCodecVfs.h"

namespace {

constexpr int kKeyBytes = 16;

struct KeySlot {
    std::uint8_t keyLength = 0;   // 0..16
    std::uint8_t passThrough = 1; // 1 while no key is set
    std::uint8_t key[kKeyBytes] = {};
    EVP_CIPHER_CTX* cipher = nullptr; // AES-128-OFB keyed with `key`
};

} // namespace

// Two key slots as SQLite's codec interface has them: slot 1 (reads and
// journal writes) is a copy of slot 0 (database writes).
struct CodecState {
    KeySlot slots[2];
    std::uint8_t lastPassThrough = 0;
    std::uint8_t reserved = 0;      // R
    int pageSize = 0;               // P
    int usable = 0;                 // U = P - R
    std::uint8_t* output = nullptr; // P bytes: the coded page of a write
};

namespace {

void FreeSlot(KeySlot& slot)
{
    if (slot.cipher)
        EVP_CIPHER_CTX_free(slot.cipher);
    slot.cipher = nullptr;
    OPENSSL_cleanse(slot.key, sizeof slot.key);
}

bool InitSlot(KeySlot& slot, const std::uint8_t* key16)
{
    slot.cipher = EVP_CIPHER_CTX_new();
    if (!slot.cipher)
        return false;
    if (EVP_EncryptInit_ex(slot.cipher, EVP_aes_128_ofb(), nullptr, key16, nullptr) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(slot.cipher, 0);
    return true;
}

// Keystream of one page in output-feedback mode: dst = src XOR keystream for
// `len` bytes, keystream started from `iv`.
bool ApplyKeystream(EVP_CIPHER_CTX* cipher, const std::uint8_t iv[16], const std::uint8_t* src,
                    std::uint8_t* dst, int len)
{
    int outLen = 0;
    if (EVP_EncryptInit_ex(cipher, nullptr, nullptr, nullptr, iv) != 1)
        return false;
    return EVP_EncryptUpdate(cipher, dst, &outLen, src, len) == 1 && outLen == len;
}

int FileControl(sqlite3* db, int index, int op, void* arg, const char** nameOut = nullptr)
{
    const char* name = db ? sqlite3_db_name(db, index) : nullptr;
    if (nameOut)
        *nameOut = name;
    if (!name)
        return SQLITE_NOTFOUND;
    return sqlite3_file_control(db, name, op, arg);
}

bool HasCodec(sqlite3* db, int index)
{
    PageCodecKeyArg arg;
    return FileControl(db, index, PAGECODEC_FCNTL_GETKEY, &arg) == SQLITE_OK && arg.hasCodec;
}

} // namespace

CodecState* CodecCreate(const void* key, int n)
{
    auto* state = new (std::nothrow) CodecState;
    if (!state)
        return nullptr;
    KeySlot& slot = state->slots[0];
    if (key && n > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(key);
        for (int i = 0; i < kKeyBytes; ++i)
            slot.key[i] = bytes[i % n];
        slot.keyLength = static_cast<std::uint8_t>(std::min(n, kKeyBytes));
        slot.passThrough = 0;
        std::memcpy(state->slots[1].key, slot.key, kKeyBytes);
        state->slots[1].keyLength = slot.keyLength;
        state->slots[1].passThrough = 0;
        if (!InitSlot(state->slots[0], slot.key) || !InitSlot(state->slots[1], slot.key)) {
            CodecFree(state);
            return nullptr;
        }
    }
    return state;
}

void CodecFree(void* p)
{
    auto* state = static_cast<CodecState*>(p);
    if (!state)
        return;
    FreeSlot(state->slots[0]);
    FreeSlot(state->slots[1]);
    if (state->output) {
        OPENSSL_cleanse(state->output, static_cast<std::size_t>(state->pageSize));
        delete[] state->output;
    }
    delete state;
}

bool CodecSetGeometry(CodecState* state, int pageSize, int reserved)
{
    if (!state || pageSize < 512 || pageSize > 65536 || reserved < 0 || reserved > 255 ||
        pageSize - reserved < 480)
        return false;
    if (state->output && state->pageSize == pageSize && state->reserved == reserved)
        return true;
    if (state->output && state->pageSize != pageSize) {
        OPENSSL_cleanse(state->output, static_cast<std::size_t>(state->pageSize));
        delete[] state->output;
        state->output = nullptr;
    }
    if (!state->output) {
        state->output = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(pageSize)];
        if (!state->output) {
            state->pageSize = 0;
            return false;
        }
    }
    state->pageSize = pageSize;
    state->reserved = static_cast<std::uint8_t>(reserved);
    state->usable = pageSize - reserved;
    return true;
}

bool CodecIsPassThrough(const CodecState* state)
{
    return !state || state->slots[0].passThrough;
}

const std::uint8_t* CodecKeyBytes(const CodecState* state, int* keyLength)
{
    if (keyLength)
        *keyLength = state ? state->slots[0].keyLength : 0;
    return state ? state->slots[0].key : nullptr;
}

void* CodecPage(void* p, void* pData, std::uint32_t pgno, int op)
{
    auto* state = static_cast<CodecState*>(p);
    auto* data = static_cast<std::uint8_t*>(pData);
    if (!state || !state->output)
        return data; // no buffer: pages stay as they are (not reported)

    if (op != 0) {
        const bool pass = state->slots[op & 1].passThrough != 0;
        state->lastPassThrough = pass ? 1 : 0;
        if (pass)
            return data;
    } else if (state->lastPassThrough) {
        return data;
    }
    KeySlot& slot = state->slots[op & 1];
    if (!slot.cipher)
        return data;

    const int P = state->pageSize;
    const int U = state->usable;
    const int R = state->reserved;
    const int nonceLen = std::min(R, CODEC_NONCE_SIZE);
    const bool write = (op & 4) != 0;

    std::uint8_t iv[16] = {};
    iv[0] = static_cast<std::uint8_t>(pgno);
    iv[1] = static_cast<std::uint8_t>(pgno >> 8);
    iv[2] = static_cast<std::uint8_t>(pgno >> 16);
    iv[3] = static_cast<std::uint8_t>(pgno >> 24);
    if (nonceLen > 0) {
        if (write)
            sqlite3_randomness(nonceLen, data + U);
        std::memcpy(iv + 4, data + U, static_cast<std::size_t>(nonceLen));
        if (!write)
            std::memset(data + U, 0, static_cast<std::size_t>(nonceLen));
    }

    std::uint8_t* target = write ? state->output : data;
    // Page 1 keeps the header bytes 16..23 as they are.
    std::uint8_t header[8] = {};
    if (pgno == 1)
        std::memcpy(header, data + 16, sizeof header);
    if (op & 2) {
        if (!ApplyKeystream(slot.cipher, iv, data, target, U) && write)
            std::memcpy(target, data, static_cast<std::size_t>(U));
    } else if (write) {
        std::memcpy(target, data, static_cast<std::size_t>(U));
    }
    if (write)
        std::memcpy(target + U, data + U, static_cast<std::size_t>(P - U));
    if (pgno == 1)
        std::memcpy(target + 16, header, sizeof header);
    return target;
}

// ---------------------------------------------------------------- key entries

int CodecAttach(sqlite3* db, int index, const void* key, int n)
{
    const char* name = db ? sqlite3_db_name(db, index) : nullptr;
    if (!name)
        return SQLITE_OK;
    // Probe first: a database without a file of the shim gets nothing, not
    // even the pragma.
    PageCodecKeyArg probe;
    if (FileControl(db, index, PAGECODEC_FCNTL_GETKEY, &probe) != SQLITE_OK)
        return SQLITE_OK;
    if (key && n > 0) {
        // Before the key: if temporary storage cannot move to memory (inside a
        // transaction that has a temporary database), the key is not set.
        if (sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK)
            return SQLITE_BUSY;
    }
    // The reserve takes only on a database without pages. SQLite keeps a
    // larger one asked for earlier, so the shim is told what new pages will
    // really get: the first transaction of a new database may write pages
    // before page 1, whose header would otherwise tell the shim.
    int reserve = CODEC_RESERVED_BYTES; // answers the reserve asked for before
    sqlite3_file_control(db, name, SQLITE_FCNTL_RESERVE_BYTES, &reserve);
    int wanted = -1; // a query: answers the reserve now asked for
    sqlite3_file_control(db, name, SQLITE_FCNTL_RESERVE_BYTES, &wanted);
    PageCodecKeyArg arg;
    arg.key = key;
    arg.n = n;
    arg.reserve = wanted;
    const int rc = sqlite3_file_control(db, name, PAGECODEC_FCNTL_ATTACH, &arg);
    if (rc != SQLITE_OK) // no key, so no reserve for it either (a later VACUUM would apply it)
        sqlite3_file_control(db, name, SQLITE_FCNTL_RESERVE_BYTES, &reserve);
    if (rc == SQLITE_NOTFOUND)
        return SQLITE_OK; // no file, no pager, or not opened through the shim
    return rc;
}

int SetCodecKey(sqlite3* db, const void* key, int n)
{
    if (!db)
        return SQLITE_NOMEM;
    if (sqlite3_txn_state(db, "main") != SQLITE_TXN_NONE || !sqlite3_get_autocommit(db))
        return SQLITE_BUSY;
    if (!HasCodec(db, 0)) {
        const int rc = CodecAttach(db, 0, key, n);
        if (rc == SQLITE_BUSY)
            return rc;
    }
    return HasCodec(db, 0) ? SQLITE_OK : SQLITE_NOMEM;
}

void CodecGetKey(sqlite3* db, int index, void** key, int* n)
{
    PageCodecKeyArg arg;
    const bool has = FileControl(db, index, PAGECODEC_FCNTL_GETKEY, &arg) == SQLITE_OK && arg.hasCodec;
    if (key)
        *key = has ? const_cast<void*>(arg.key) : nullptr;
    if (n)
        *n = has ? arg.n : 0;
}
