// The verbs of the vandrel command. Each returns the exit status.
#pragma once
#include "cli/cli.h"

int verbDrives(CliSession& session, const CliArgs& args);
int verbScan(CliSession& session, const CliArgs& args);
int verbView(CliSession& session, const CliArgs& args);
int verbRecover(CliSession& session, const CliArgs& args);
int verbClear(CliSession& session, const CliArgs& args);
int verbSearch(CliSession& session, const CliArgs& args);

