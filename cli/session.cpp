// The command line's session: a printing window on the main thread, and requests run on the
// worker exactly as the desktop program runs them.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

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

std::string cliErrorText(VRESULT rc) {
    char text[100];
    fnGetResultMessage(text, rc);
    return text;
}

void cliAppendShownText(std::string& out, const char* pText, size_t cb) {
    static const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
    size_t iPlain = 0;  // plain bytes are appended a run at a time
    for (size_t i = 0; i < cb; ++i) {
        const unsigned char c = (unsigned char)pText[i];
        // U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
        const bool fC1 = c == 0xC2 && i + 1 < cb && ((unsigned char)pText[i + 1] & 0xE0) == 0x80;
        if (c < 0x20 || c == 0x7F || fC1) {
            out.append(pText + iPlain, i - iPlain);
            out += kReplacement;
            if (fC1) ++i;
            iPlain = i + 1;
        }
    }
    out.append(pText + iPlain, cb - iPlain);
}

std::string cliShownText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    cliAppendShownText(out, text.data(), text.size());
    return out;
}

void CliSession::appendShown(std::string& out, const char* pszVolumeName) {
    // A byte of the code page is at most three bytes of UTF-8: the buffer always holds the name.
    const size_t cb = std::strlen(pszVolumeName);
    char szSmall[256];
    std::string large;
    char* pHost = szSmall;
    if (3 * cb + 1 > sizeof szSmall) {
        large.resize(3 * cb + 1);
        pHost = large.data();
    }
    if (HostVolumeNameToHost(pszVolumeName, pHost, (ULONG)(3 * cb + 1)) != 0) return;
    cliAppendShownText(out, pHost, std::strlen(pHost));
}

std::string CliSession::shown(const char* pszVolumeName) {
    std::string out;
    appendShown(out, pszVolumeName);
    return out;
}

CliSession::CliSession(RequestRunner* runner) : runner_(runner), p_(runner->data()) {}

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

VRESULT CliSession::request(int32 action) { return runner_->run(action); }

void CliSession::stop() { runner_->stop(); }

VRESULT CliSession::scan(bool fast, bool thorough) {
    fnFreeFileList(p_);
    files_.clear();
    p_->fFastScan = fast ? 1 : 0;
    p_->fThoroughScan = thorough ? 1 : 0;
    p_->pFileRecord = nullptr;
    p_->ulNumFilesSelected = 0;
    // An engine whose scan fails before it lists anything says why on the status line (a damaged
    // volume): scanFailureReason() keeps it for the failure's message.
    std::string why;
    const QMetaObject::Connection c =
        QObject::connect(runner_, &RequestRunner::statusText, [&](const QString& text) { why = text.toStdString(); });
    VRESULT rc = request(WORK_SCAN);
    QObject::disconnect(c);
    scanWhy_ = !rc.ok() && !p_->ulNumFiles ? why : std::string();
    scanRead_ = fnIsReadFailure(rc) ? rc : VRESULT{};
    if (!rc.ok() && !fnIsReadFailure(rc)) return rc;
    noMemory_ = p_->fNoMemory != 0;
    try {
        files_.reserve(p_->ulNumFiles);
        // The engines number their rows as they append them; the list's order is what counts.
        for (PFILERECORD f = p_->pFileRecordAnchor; f; f = f->pNext) {
            files_.push_back(f);
            f->ulIndex = (ULONG)files_.size();
        }
    } catch (const std::bad_alloc&) {
        files_.clear();
        throw CliFailure{"not enough memory for the list of the " + std::to_string(p_->ulNumFiles) + " files found"};
    }
    return rc;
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

size_t CliSession::indexOf(PFILERECORD f) const { return f ? f->ulIndex : 0; }

std::string cliRowCondition(const FILERECORD* f) {
    char text[kRowConditionSize];
    fnGetRowConditionText(text, f);
    return text;
}

bool cliDoubtful(const FILERECORD* f) {
    return f->fCondition != CONDITION_INTACT || f->fStartUncertain || (f->fThorough & (THOROUGH_CHECK_FAILS | THOROUGH_NO_FILE_ENTRY));
}

std::string cliCondition(const FILERECORD* f) {
    char text[20];
    fnGetConditionText(text, f->fCondition, f->bInUsePercent);
    return text;
}
