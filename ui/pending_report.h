// The recovery report a target dialog asked for: what the recovery is about to do, the targets
// and digests of its rows as their outcomes come, and the report once it has ended. The window
// asks where to save it.
#pragma once
#include <QString>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>
#include "core/vandrel.h"
#include "list/cnr.h"

class FileListModel;

class PendingReport {
public:
    // A recovery starts: a report is pending if its dialog asked for one (a batch of the
    // selected rows, in list order).
    void begin(const CMNDATA* p, const FileListModel* model, bool fBatch);
    void drop() { *this = {}; }
    bool wanted() const { return fWanted_; }
    // A row's outcome notice: the target it names and the SHA-256 of the file kept there.
    void outcomeSet(const CNRRECORD* pRow, const std::string& target, const std::string& sha256);

    // The report of the recovery that ended with result, made while the rows are still those of
    // the recovery; the pending report is dropped.
    struct Made {
        std::string xml;
        QString proposal;  // where it is proposed to go: beside the target, or in the target directory
        char cDrive;       // the scanned drive, where no report may go
    };
    Made end(const CMNDATA* p, int action, VRESULT result);

private:
    bool fWanted_ = false;
    int64_t llStart_ = 0;
    std::string target_;                    // the target file or directory, in drive form
    std::vector<const CNRRECORD*> rows_;    // a batch's, in its order
    std::unordered_map<const CNRRECORD*, std::pair<std::string, std::string>> written_;  // target, SHA-256
};
