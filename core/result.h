// The outcome of a request and of the engines' steps that make it: one value that says which
// kind of code it holds, and so where the failure came from. The program's result codes and the
// host's error codes share their numbers (RC_TOO_LARGE and HERR_PATH_NOT_FOUND are both 3); as
// values of different kinds they are never taken for each other, and the text of a value
// (fnGetResultMessage, core/messages.h) follows from the value alone.
#pragma once
#include <cstdint>
#include <iosfwd>
#include "core/host_disk.h"
#include "core/host_window.h"
#include "formats/types.h"

// ---- Result codes ----
enum RESULTCODE : int32 {
    RC_OK = 0,
    RC_OPEN_DRIVE = 1,
    RC_OPEN_OUTPUT = 2,
    RC_TOO_LARGE = 3,
    RC_RECOVERY_FAILED = 4,
    RC_NO_DISKETTE = 5,
    RC_NOT_FOUND = 6,
    RC_LOCK_DRIVE = 7,
    RC_DUPLICATE = 8,
    RC_OVERWRITTEN = 9,  // FAT recovery refused: a live file took the erased file's first cluster
};

// ---- Refusals: requests refused before anything was written ----
enum : int32 {
    // The clear's FAT copy in use is undefined and the copies differ about a cluster it would write.
    CLEAR_REFUSED_FAT_COPIES_DIFFER = 1001,
    // The clear's file starts at a cluster outside the volume's data area: there is no walk to clear.
    CLEAR_REFUSED_START_OUTSIDE = 1002,
    // The worker was given an action it does not know.
    REFUSED_UNKNOWN_REQUEST = 1003,
    // A request the exFAT engine did not offer: no engine refuses with it any more; its code
    // and text stay for what was recorded with it.
    REFUSED_NOT_AVAILABLE_ON_EXFAT = 1004,
};

// What the code of a value is, and where it came from.
enum class RESULTKIND : uchar8 {
    CODE,     // a result code (RC_...)
    READ,     // the host's error code of a read of the scanned drive (a scan, recovery or view)
    CLEAR,    // the host's error code of a clear's request: it writes the scanned drive
    TARGET,   // the host's error code of a write, flush or renaming of a recovery's target
    MEMORY,   // an allocation failed; the code is HERR_NOT_ENOUGH_MEMORY
    REFUSAL,  // a refusal (..._REFUSED_...)
};

struct VRESULT {
    RESULTKIND kind = RESULTKIND::CODE;
    int32 code = RC_OK;

    constexpr VRESULT() = default;
    // A result code is a value of its own; a bare number is not, it must say its kind.
    constexpr VRESULT(RESULTCODE rc) : code(rc) {}
    constexpr VRESULT(RESULTKIND k, int32 c) : kind(k), code(c) {}
    constexpr bool ok() const { return kind == RESULTKIND::CODE && code == RC_OK; }
    friend constexpr bool operator==(const VRESULT&, const VRESULT&) = default;
};
static_assert(sizeof(VRESULT) == 8);

// A host's code of the given kind; 0 (the request succeeded) gives RC_OK.
constexpr VRESULT fnHostResult(RESULTKIND kind, ULONG ulHostCode) {
    return ulHostCode ? VRESULT{kind, (int32)ulHostCode} : VRESULT{};
}
constexpr VRESULT fnNoMemory() { return {RESULTKIND::MEMORY, (int32)HERR_NOT_ENOUGH_MEMORY}; }
constexpr VRESULT fnRefusal(int32 iRefusal) { return {RESULTKIND::REFUSAL, iRefusal}; }

// A failed read of the source: what was read before it stands (the rows a scan found, the bytes
// a recovery or view took), and the value tells why there is no more.
constexpr bool fnIsReadFailure(VRESULT r) { return r.kind == RESULTKIND::READ; }

// The value as the first parameter of UM_WORK_DONE and back: the kind above the code's 32 bits,
// so that a result code travels as itself (RC_OK as 0).
constexpr MPARAM fnResultParam(VRESULT r) { return (MPARAM)(uint64_t)r.kind << 32 | (uint32_t)r.code; }
constexpr VRESULT fnResultOfParam(MPARAM mp) {
    return {(RESULTKIND)(uchar8)((uint64_t)mp >> 32), (int32)(uint32_t)mp};
}

// "text (kind code)": test failures and logs show which value it is.
std::ostream& operator<<(std::ostream& os, const VRESULT& r);
