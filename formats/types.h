// Fixed-width names used throughout the program.
#pragma once
#include <cstdint>

typedef uint8_t BYTE;
typedef uint8_t UCHAR;
typedef uint8_t uchar8;
typedef uint16_t USHORT;
typedef uint32_t ULONG;
typedef int32_t int32;
typedef int32_t BOOL;
typedef uint32_t LSN;
typedef uint32_t SIGNATURE;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Drops all padding between members, so sizes and offsets are plain sums of the member sizes, as
// on-disk layouts need.
#define PACKED __attribute__((packed))
