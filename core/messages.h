// The texts of the program's result codes.
#pragma once
#include "formats/types.h"

// Text of a result code.
void fnGetErrorMessage(char* pszOutBuf, ULONG ulMsgID);

// Text of a request's result. Most requests return result codes; a clear returns the host's
// error code of the write that was refused (the worker's own codes for a drive it could not
// open or a FAT it could not load aside), shown as "Error %d occurred writing data to disk.".
// This is the one place that knows which request returns which kind of code.
void fnGetResultMessage(char* pszOutBuf, int32 fWorkAction, int32 iResult);
// TRUE when the request's result is a host error code of a refused write (a clear's), not a
// result code.
BOOL fnIsWriteErrorResult(int32 fWorkAction, int32 iResult);

// A host error code in words ("access denied", "read fault", ...), for messages that name the
// cause of a failure. pszOutBuf holds 40 bytes.
void fnGetHostErrorText(char* pszOutBuf, ULONG ulHostError);

// The word of a file's condition: "intact", "fragmented?", "overwritten" (HPFS: with the share
// of sectors in use, "overwritten 40%"), "partial", "unknown", "cleared". pszOutBuf holds 20 bytes.
void fnGetConditionText(char* pszOutBuf, BYTE fCondition, BYTE bInUsePercent);

// The condition as a row shows it: the word, and ", start?" where the FAT32 start cluster may
// have lost its high half (FILERECORD.fStartUncertain). pszOutBuf holds 30 bytes.
struct FILERECORD;
void fnGetRowConditionText(char* pszOutBuf, const FILERECORD* pFile);
