// Stands in for the list and batch verbs until they are built.
#include "cli/cli.h"
std::vector<PFILERECORD> cliOrderedRows(CliSession& session, const CliArgs&) { return session.files(); }
int cliRecoverBatch(CliSession&, const CliArgs&, const std::vector<PFILERECORD>&) {
    throw CliUsageError{"recovery of several files is not available yet"};
}
int cliClearBatch(CliSession&, const CliArgs&, const std::vector<PFILERECORD>&) {
    throw CliUsageError{"clearing several files is not available yet"};
}
