// The command line's session: a printing window on the main thread, and requests run on the
// worker exactly as the desktop program runs them.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "core/host_name.h"
#include "runner/request_runner.h"
#include "core/records.h"
#include "core/messages.h"
#include "worker/worker.h"

std::string CliArgs::value(const std::string& option, const std::string& fallback) const {
    auto it = values.find(option);
    return it == values.end() ? fallback : it->second;
}

std::string cliErrorText(int32 rc) {
    char text[100];
    fnGetErrorMessage(text, (ULONG)rc);
    return text;
}

std::string CliSession::shown(const char* pszVolumeName) { return fnHostName(pszVolumeName); }

CliSession::CliSession(RequestRunner* runner) : runner_(runner), p_(runner->data()) {
    // Texts for the status line that no request owns go to standard error.
    QObject::connect(runner, &RequestRunner::debugText,
                     [](const QString& text) { fprintf(stderr, "%s\n", text.toUtf8().constData()); });
}

void CliSession::showProgressBar() {
    QObject::connect(runner_, &RequestRunner::progress, [](unsigned percent) {
        char bar[41];
        memset(bar, ' ', 40);
        memset(bar, '#', percent * 40 / 100);
        bar[40] = 0;
        fprintf(stderr, "\r[%s] %3u%%", bar, percent);
        fflush(stderr);
    });
    QObject::connect(runner_, &RequestRunner::done, [] { fprintf(stderr, "\r%60s\r", ""); });
}

int32 CliSession::request(int32 action) { return runner_->run(action); }

const std::vector<PFILERECORD>& CliSession::scan(bool fast, bool thorough) {
    fnFreeFileList(p_);
    files_.clear();
    p_->fFastScan = fast ? 1 : 0;
    p_->fThoroughScan = thorough ? 1 : 0;
    p_->pFileRecord = nullptr;
    p_->ulNumFilesSelected = 0;
    // An engine whose scan fails before it lists anything says why on the status line (a damaged
    // volume): the failure names it.
    std::string why;
    const QMetaObject::Connection c =
        QObject::connect(runner_, &RequestRunner::statusText, [&](const QString& text) { why = text.toStdString(); });
    int32 rc = request(WORK_SCAN);
    QObject::disconnect(c);
    if (rc != RC_OK) throw CliFailure{cliErrorText(rc) + (why.empty() || p_->ulNumFiles ? "" : ": " + why)};
    index_.clear();
    for (PFILERECORD f = p_->pFileRecordAnchor; f; f = f->pNext) {
        files_.push_back(f);
        index_[f] = files_.size();
    }
    return files_;
}

PFILERECORD CliSession::fileAt(const std::string& index) const {
    // Digits only: " 1" and "+1" are typing mistakes, not indexes.
    if (index.empty() || index.size() > 9 || !std::all_of(index.begin(), index.end(), ::isdigit))
        throw CliUsageError{"INDEX must be a number from 1, not \"" + index + "\""};
    unsigned long n = strtoul(index.c_str(), nullptr, 10);
    if (n == 0 || n > files_.size())
        throw CliUsageError{"INDEX " + index + " is out of range: the scan found " + std::to_string(files_.size()) + " files"};
    return files_[n - 1];
}

size_t CliSession::indexOf(PFILERECORD f) const {
    auto it = index_.find(f);
    return it == index_.end() ? 0 : it->second;
}

std::string cliCondition(const FILERECORD* f) {
    char text[20];
    fnGetConditionText(text, f->fCondition, f->bInUsePercent);
    return text;
}
