// The command line's session: a printing window on the main thread, and requests run on the
// worker exactly as the desktop program runs them.
#include <unistd.h>

#include <QEventLoop>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "cli/window.h"
#include "core/host_name.h"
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

void CliWindow::onMessage(ULONG msg, MPARAM mp1, MPARAM) {
    if (msg == UM_DEBUG_TEXT) {
        char* text = reinterpret_cast<char*>(mp1);
        if (text) fprintf(stderr, "%s\n", text);
        free(text);
        return;
    }
    session_->onMessage(msg, mp1);
}

void CliSession::onMessage(ULONG msg, MPARAM mp1) {
    if (msg == UM_WORK_DONE) {
        rc_ = (int32)mp1;
        done_ = true;
        if (progressBar) fprintf(stderr, "\r%60s\r", "");
        if (loop_) loop_->quit();
    } else if (msg == UM_PROGRESS && progressBar) {
        unsigned percent = (unsigned)std::min<MPARAM>(mp1, 100);
        char bar[41];
        memset(bar, ' ', 40);
        memset(bar, '#', percent * 40 / 100);
        bar[40] = 0;
        fprintf(stderr, "\r[%s] %3u%%", bar, percent);
        fflush(stderr);
    }
}

int32 CliSession::waitDone() {
    QEventLoop loop;
    loop_ = &loop;
    if (!done_) loop.exec();
    loop_ = nullptr;
    done_ = false;
    return rc_;
}

int32 CliSession::request(int32 action) {
    p_->fTerminate.store(0);
    p_->fWorkAction = action;
    done_ = false;
    HostPostEvent(p_->hevWork);
    return waitDone();
}

const std::vector<PFILERECORD>& CliSession::scan(bool fast) {
    fnFreeFileList(p_);
    files_.clear();
    p_->fFastScan = fast ? 1 : 0;
    p_->pFileRecord = nullptr;
    p_->ulNumFilesSelected = 0;
    int32 rc = request(WORK_SCAN);
    if (rc != RC_OK) throw CliFailure{cliErrorText(rc)};
    index_.clear();
    for (PFILERECORD f = p_->pFileRecordAnchor; f; f = f->pNext) {
        files_.push_back(f);
        index_[f] = files_.size();
    }
    return files_;
}

PFILERECORD CliSession::fileAt(const std::string& index) const {
    char* end = nullptr;
    unsigned long n = strtoul(index.c_str(), &end, 10);
    if (index.empty() || *end || n == 0 || n > files_.size())
        throw CliUsageError{"INDEX " + index + " is out of range: the scan found " + std::to_string(files_.size()) + " files"};
    return files_[n - 1];
}

size_t CliSession::indexOf(PFILERECORD f) const {
    auto it = index_.find(f);
    return it == index_.end() ? 0 : it->second;
}
