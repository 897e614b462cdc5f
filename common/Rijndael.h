// Rijndael.h: the block cipher under SafeStore containers.
//
// CRijndael is AES-128 (16-byte key, 16-byte block, ten rounds), one block
// at a time with no chaining: containers encrypt every 16-byte block on its
// own. The decryption side uses the equivalent inverse cipher, so its round
// keys carry the inverse column mixing.
#pragma once

#include <cstdint>

class CRijndael {
public:
    enum { DEFAULT_BLOCK_SIZE = 16, MAX_BLOCK_SIZE = 32, MAX_ROUNDS = 14, MAX_KC = 8, MAX_BC = 8 };

    CRijndael();
    virtual ~CRijndael();

    // Builds both round-key sets from `key` and remembers `chain` as the
    // initial chaining block. Only 16-byte keys and blocks are supported.
    // Throws std::runtime_error("Empty key") for a null key.
    void MakeKey(const char* key, const char* chain, int keylength = DEFAULT_BLOCK_SIZE,
                 int blockSize = DEFAULT_BLOCK_SIZE);

    // One 16-byte block each; `in` and `result` may be the same buffer.
    // Throw std::runtime_error("Object not Initialized") before MakeKey.
    void EncryptBlock(const char* in, char* result);
    void DecryptBlock(const char* in, char* result);

private:
    bool m_bKeyInit = false;
    uint32_t m_Ke[MAX_ROUNDS + 1][MAX_BC] = {}; // encryption round keys
    uint32_t m_Kd[MAX_ROUNDS + 1][MAX_BC] = {}; // decryption round keys (equivalent inverse cipher)
    int m_keylength = 0;
    int m_blockSize = 0;
    int m_iROUNDS = 0;
    char m_chain0[MAX_BLOCK_SIZE] = {};
    char m_chain[MAX_BLOCK_SIZE] = {};
    uint32_t tk[MAX_KC] = {}; // key schedule work area
    uint32_t a[MAX_BC] = {};  // block work areas
    uint32_t t[MAX_BC] = {};
};
