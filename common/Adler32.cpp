/*
 * Continues an Adler-32 checksum over more bytes: a sums the bytes and b sums each a, both reduced
 * modulo 65521 after each block too short to overflow.
 */
#include "Adler32.h"

DWORD Adler32(DWORD adler, const BYTE* bytes, std::size_t length)
{
    constexpr DWORD kBase = 65521;
    constexpr std::size_t kFold = 5552; // the most bytes before the sums can overflow
    DWORD a = adler & 0xFFFF, b = adler >> 16;
    while (length > 0) {
        std::size_t n = length < kFold ? length : kFold;
        length -= n;
        while (n--) {
            a += *bytes++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return (b << 16) | a;
}
