// The texts of the program's results.
#pragma once
#include "core/result.h"
#include "formats/types.h"

// Text of a result code.
void fnGetErrorMessage(char* pszOutBuf, ULONG ulMsgID);

// Text of a result, by its kind: a result code's text; a clear's host code as "Error %d occurred
// writing data to disk.", as is a target's; a failed read of the drive as "Error %d occurred
// reading data from disk."; a refusal's own text. pszOutBuf holds 100 bytes.
void fnGetResultMessage(char* pszOutBuf, VRESULT result);

// A host error code in words ("access denied", "read fault", ...), for messages that name the
// cause of a failure. pszOutBuf holds 40 bytes.
void fnGetHostErrorText(char* pszOutBuf, ULONG ulHostError);

// The word of a file's condition: "intact", "fragmented?", "overwritten" (HPFS: with the share
// of sectors in use, "overwritten 40%"), "partial", "unknown", "cleared". pszOutBuf holds 20 bytes.
void fnGetConditionText(char* pszOutBuf, BYTE fCondition, BYTE bInUsePercent);

// The condition as a row shows it: the word, and ", start?" where the FAT32 start cluster may
// have lost its high half (FILERECORD.fStartUncertain), ", checksum?" where an exFAT set's
// checksum or name hash fails, ", no entry" where its File entry is gone. pszOutBuf holds
// kRowConditionSize bytes, room for the longest: "overwritten 100%, start?, checksum?, no entry".
struct FILERECORD;
constexpr size_t kRowConditionSize = 64;
void fnGetRowConditionText(char* pszOutBuf, const FILERECORD* pFile);
