// The texts of the program's result codes.
#pragma once
#include "formats/types.h"

// Text of a result code.
void fnGetErrorMessage(char* pszOutBuf, ULONG ulMsgID);
