// The texts the vandrel command shows of itself: its usage, the help of each verb, its version.
#pragma once
#include <string>

const char* cliUsage();
// The help of a verb ("scan", ...), or of the command when topic is empty; null for an unknown verb.
const char* cliHelp(const std::string& topic);
const char* cliVersion();
