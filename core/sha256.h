// SHA-256 (FIPS 180-4) over bytes that arrive in pieces: the digest of what a recovery writes
// into its target, taken as it is written, for the recovery report.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum : size_t { SHA256_DIGEST_BYTES = 32, SHA256_BLOCK_BYTES = 64 };

// A plain record, so that the records that hold one may be zero-filled; fnSha256Init starts it.
struct SHA256_STATE {
    uint32_t aulHash[8];
    uint64_t cbTotal;  // bytes taken so far
    uint8_t abBlock[SHA256_BLOCK_BYTES];
    uint32_t cbBlock;  // bytes of abBlock waiting for the rest of their block
};

void fnSha256Init(SHA256_STATE* pState);
void fnSha256Update(SHA256_STATE* pState, const void* pData, size_t cb);
// The digest of the bytes taken so far; the state is left as it was, so more may follow.
void fnSha256Final(const SHA256_STATE* pState, uint8_t abDigest[SHA256_DIGEST_BYTES]);
// The digest in lower-case hexadecimal, as sha256sum prints it.
std::string fnSha256Hex(const SHA256_STATE* pState);
