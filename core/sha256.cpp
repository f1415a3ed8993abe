/*
 * Computes SHA-256 digests of data that arrives in pieces of any size. A state is initialised
 * once, fed by any number of updates in the data's order, and then read as bytes or as hex.
 * Between calls it holds the running hash, the total length and the tail that does not yet fill a
 * block. Taking a digest leaves the state unchanged, so more data may follow.
 */
#include "core/sha256.h"

#include <algorithm>
#include <cstring>

namespace {

const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be 1 to 31: at 0 the left shift would be by 32, which is undefined.
uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(uint32_t aulHash[8], const uint8_t* pBlock) {
    uint32_t w[64];
    // Words are read high byte first whatever the host's byte order; the casts keep the shifts
    // unsigned.
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t)pBlock[4 * i] << 24 | (uint32_t)pBlock[4 * i + 1] << 16 | (uint32_t)pBlock[4 * i + 2] << 8 |
               pBlock[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        // Sums here and in the rounds wrap modulo 2^32, as the algorithm requires.
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = aulHash[0], b = aulHash[1], c = aulHash[2], d = aulHash[3];
    uint32_t e = aulHash[4], f = aulHash[5], g = aulHash[6], h = aulHash[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Runs left to right, so each variable is copied on before it is overwritten; e must take
        // the old d before d takes c.
        h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    aulHash[0] += a, aulHash[1] += b, aulHash[2] += c, aulHash[3] += d;
    aulHash[4] += e, aulHash[5] += f, aulHash[6] += g, aulHash[7] += h;
}

}  // namespace

void fnSha256Init(SHA256_STATE* pState) {
    static const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(pState->aulHash, kInitial, sizeof kInitial);
    pState->cbTotal = 0;
    pState->cbBlock = 0;
}

void fnSha256Update(SHA256_STATE* pState, const void* pData, size_t cb) {
    if (cb == 0) return;  // a write that wrote nothing may come with no buffer
    auto* p = static_cast<const uint8_t*>(pData);
    pState->cbTotal += cb;
    if (pState->cbBlock) {
        const size_t cbTake = std::min<size_t>(cb, SHA256_BLOCK_BYTES - pState->cbBlock);
        memcpy(pState->abBlock + pState->cbBlock, p, cbTake);
        pState->cbBlock += (uint32_t)cbTake;
        p += cbTake;
        cb -= cbTake;
        // Still no full block: the bytes wait for the next update or the final padding.
        if (pState->cbBlock < SHA256_BLOCK_BYTES) return;
        compress(pState->aulHash, pState->abBlock);
        pState->cbBlock = 0;
    }
    // Whole blocks straight from the caller's buffer: a recovery's runs are megabytes.
    for (; cb >= SHA256_BLOCK_BYTES; p += SHA256_BLOCK_BYTES, cb -= SHA256_BLOCK_BYTES) compress(pState->aulHash, p);
    // Fewer than 64 bytes remain, possibly none, so the tail never holds a full block between
    // calls.
    memcpy(pState->abBlock, p, cb);
    pState->cbBlock = (uint32_t)cb;
}

void fnSha256Final(const SHA256_STATE* pState, uint8_t abDigest[SHA256_DIGEST_BYTES]) {
    SHA256_STATE s = *pState;
    // Taken before the padding goes through fnSha256Update, which adds to cbTotal.
    const uint64_t cBits = s.cbTotal * 8;
    // A one bit, zeros up to 8 bytes before a block's end, then the length in bits.
    uint8_t abPad[SHA256_BLOCK_BYTES + 8] = {0x80};
    // The length needs 8 bytes, so a tail of 56 or more runs into a second block. A tail of 3 gets
    // 53 + 8 bytes and fills 64; a tail of 60 gets 60 + 8 and fills 128. The largest case, a tail
    // of 56, uses all 72 bytes of abPad.
    const size_t cbPad = (s.cbBlock < 56 ? 56 : 120) - s.cbBlock;
    for (int i = 0; i < 8; ++i) abPad[cbPad + i] = (uint8_t)(cBits >> (56 - 8 * i));
    fnSha256Update(&s, abPad, cbPad + 8);
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k) abDigest[4 * i + k] = (uint8_t)(s.aulHash[i] >> (24 - 8 * k));
}

std::string fnSha256Hex(const SHA256_STATE* pState) {
    uint8_t abDigest[SHA256_DIGEST_BYTES];
    fnSha256Final(pState, abDigest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // High half of each byte first, giving 64 lower-case digits.
    for (uint8_t b : abDigest) hex += kHex[b >> 4], hex += kHex[b & 15];
    return hex;
}
