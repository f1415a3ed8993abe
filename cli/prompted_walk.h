// The prompted recovery in the terminal: the walk of an erased FAT file, or of the free
// clusters from a search hit, one cluster at a time under one-key commands.
#pragma once
#include <string>
#include "cli/cli.h"

// Walks the erased file f into target (an absolute path the caller has checked). Returns the
// exit status: 0 all bytes written, 3 fewer, 1 failed or cancelled.
int cliPromptedRecover(CliSession& session, const CliArgs& args, PFILERECORD f, const std::string& target);
// Walks from the hit the search just made (the drive open, the FAT copy loaded, the cluster in
// pBuffer). target is the checked --to path, or empty: the first Recover asks for one.
int cliPromptedSearch(CliSession& session, const CliArgs& args, const std::string& target);
