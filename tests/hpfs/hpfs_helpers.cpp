/*
 * Calls the HPFS scan engines on a test session and turns what they leave behind into values a
 * test can compare. A scan replaces the session's file list; lookup and recovery then work on
 * records of that list, so a record has to be looked up again after another scan. The recording
 * window takes the session's hwndDLG slot while it lives, and what the engines post reaches its
 * vectors when Qt events are delivered. Two byte-level checks judge the image itself.
 */
#include "hpfs_helpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <cstring>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "core/messages.h"
#include "worker/worker.h"

namespace ht {


std::ostream& operator<<(std::ostream& os, const Listed& l) {
    return os << "{" << l.name << ", " << l.dir << ", " << l.size << ", " << l.fnode << "}";
}

std::vector<Listed> scan(vt::Session& s, bool fast, VRESULT* pRC) {
    fnFreeFileList(s.data());
    s.data()->fWorkAction = WORK_SCAN;
    s.data()->fFastScan = fast ? 1 : 0;
    VRESULT rc = fast ? fnFastQueryHPFSDrive(s.data()) : fnQueryHPFSDrive(s.data());
    if (pRC) *pRC = rc;
    std::vector<Listed> list;
    for (PFILERECORD f : s.files()) list.push_back({f->szFileName, f->szDirName, f->ulFileSize, f->lsnFNode});
    // The walk over the records has to agree with the count kept in ulNumFiles.
    EXPECT_EQ(list.size(), s.data()->ulNumFiles);
    return list;
}

PFILERECORD findFile(vt::Session& s, const std::string& name, const std::string& dir) { return s.find(name, dir); }

ULONG recover(vt::Session& s, PFILERECORD f, const std::string& target, VRESULT* pRC) {
    PRECOVER_DATA r = s.data()->pRecoverData;
    std::snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", target.c_str());
    VRESULT rc = s.run(WORK_RECOVER, f);
    if (pRC) *pRC = rc;
    return r->ulBytesRecovered;
}

// The application is made once and kept. argc and argv are static because Qt goes on using them
// after the constructor returns.
void ensureApp() {
    static int argc = 1;
    static char name[] = "test_hpfs";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

Recorder::Recorder(vt::Session& s) : s_(s) {
    ensureApp();
    hwnd_ = HostRegisterWindow(this);
    s_.data()->hwndDLG = hwnd_;
}

// The session drops the handle before it is unregistered, so a later post does not go to a window
// that is gone.
Recorder::~Recorder() {
    s_.data()->hwndDLG = 0;
    HostUnregisterWindow(hwnd_);
}

void Recorder::onMessage(ULONG msg, MPARAM mp1, MPARAM) {
    if (msg != UM_PROGRESS) return;
    progress.push_back((ULONG)mp1);
    if (onProgress) onProgress((ULONG)mp1);
}

void Recorder::setControlText(ULONG idControl, const char* pszText) {
    if (idControl == ID_STATUS_LINE) status.push_back(pszText);
}

void Recorder::pump() { QCoreApplication::sendPostedEvents(this); }

void Recorder::runAside(const std::function<void()>& fn) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        fn();
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Messages posted after the last processEvents may still be queued when fn ends, hence the
    // pump after the join.
    t.join();
    pump();
}

// Compares whole 512-byte sectors: a change in byte 1030 reports sector 2. A partial sector at the
// end is left out.
std::vector<LSN> changedSectors(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    EXPECT_EQ(before.size(), after.size());
    std::vector<LSN> changed;
    for (size_t off = 0; off + 512 <= std::min(before.size(), after.size()); off += 512)
        if (memcmp(&before[off], &after[off], 512) != 0) changed.push_back((LSN)(off / 512));
    return changed;
}

// The stamp is 61 characters long: 2 for CR LF, 38 up to the time, 21 for the time, the date and
// the closing mark.
bool isStamped(const std::vector<uint8_t>& sector) {
    static const std::regex stamp("\r\n>> Sector Cleared by File Vandrel/2 - ([01][0-9]|2[0-3]):[0-5][0-9] "
                                  "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (0[1-9]|[12][0-9]|3[01]), "
                                  "[0-9]{4} <<");
    if (sector.size() < 100) return false;
    std::string text(sector.begin(), sector.begin() + 61);
    if (!std::regex_match(text, stamp)) return false;
    for (size_t i = 61; i < sector.size(); ++i)
        if (sector[i] != 0) return false;
    return true;
}

}  // namespace ht
