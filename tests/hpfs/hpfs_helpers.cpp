#include "hpfs_helpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <cstring>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "core/engines.h"
#include "core/worker.h"

namespace ht {

namespace {

void prepare(vt::Session& s, PFILERECORD f, int32 action) {
    PCMNDATA p = s.data();
    p->fWorkAction = action;
    p->pFileRecord = f;
    p->ulNumFilesSelected = 1;
    p->fTerminate.store(0);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Listed& l) {
    return os << "{" << l.name << ", " << l.dir << ", " << l.size << ", " << l.fnode << "}";
}

std::vector<Listed> scan(vt::Session& s, bool fast, int32* pRC) {
    fnFreeFileList(s.data());
    s.data()->fWorkAction = WORK_SCAN;
    s.data()->fFastScan = fast ? 1 : 0;
    int32 rc = fast ? fnFastQueryHPFSDrive(s.data()) : fnQueryHPFSDrive(s.data());
    if (pRC) *pRC = rc;
    std::vector<Listed> list;
    for (PFILERECORD f : s.files()) list.push_back({f->szFileName, f->szDirName, f->ulFileSize, f->lsnFNode});
    EXPECT_EQ(list.size(), s.data()->ulNumFiles);
    return list;
}

PFILERECORD findFile(vt::Session& s, const std::string& name, const std::string& dir) {
    for (PFILERECORD f : s.files())
        if (name == f->szFileName && dir == f->szDirName) return f;
    throw std::runtime_error("not listed: " + dir + " " + name);
}

ULONG recover(vt::Session& s, PFILERECORD f, const std::string& target, int32* pRC) {
    PCMNDATA p = s.data();
    PRECOVER_DATA r = p->pRecoverData;
    prepare(s, f, WORK_RECOVER);
    std::snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", target.c_str());
    EXPECT_EQ(HostOpen(p->pDriveRecord->szDriveMode, OPEN_IF_EXISTS, OPEN_MODE_DRIVE_READ_UNCACHED, &r->hDrive), 0u);
    EXPECT_EQ(HostOpen(r->szRecoverFile, OPEN_CREATE_REPLACE, OPEN_MODE_TARGET, &r->hOutputFile), 0u);
    int32 rc = fnRecoverHPFSFile(p);
    if (pRC) *pRC = rc;
    HostClose(r->hDrive);
    HostClose(r->hOutputFile);
    r->hDrive = r->hOutputFile = 0;
    if (r->ulBytesRecovered == 0) HostDelete(r->szRecoverFile);
    return r->ulBytesRecovered;
}

std::vector<uint8_t> view(vt::Session& s, PFILERECORD f, ULONG ulBytesToRecover, ULONG* pToRecover) {
    PCMNDATA p = s.data();
    PRECOVER_DATA r = p->pRecoverData;
    prepare(s, f, WORK_VIEW);
    r->ulBytesToRecover = ulBytesToRecover;
    memset(r->pViewBuffer, 0xCC, VIEW_BUFFER_SIZE);
    EXPECT_EQ(HostOpen(p->pDriveRecord->szDriveMode, OPEN_IF_EXISTS, OPEN_MODE_DRIVE_READ, &r->hDrive), 0u);
    EXPECT_EQ(fnRecoverHPFSFile(p), RC_OK);
    HostClose(r->hDrive);
    r->hDrive = 0;
    if (pToRecover) *pToRecover = r->ulBytesToRecover;
    return std::vector<uint8_t>(r->pViewBuffer, r->pViewBuffer + r->ulBytesRecovered);
}

int32 clear(vt::Session& s, PFILERECORD f) {
    PCMNDATA p = s.data();
    PRECOVER_DATA r = p->pRecoverData;
    prepare(s, f, WORK_CLEAR);
    r->fOpenDrive = 1;
    EXPECT_EQ(HostOpen(p->pDriveRecord->szDriveMode, OPEN_IF_EXISTS, OPEN_MODE_DRIVE_WRITE, &r->hDrive), 0u);
    int32 rc = fnClearHPFSFile(p);
    HostClose(r->hDrive);
    r->hDrive = 0;
    return rc;
}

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
    t.join();
    pump();
}

std::vector<LSN> changedSectors(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    EXPECT_EQ(before.size(), after.size());
    std::vector<LSN> changed;
    for (size_t off = 0; off + 512 <= std::min(before.size(), after.size()); off += 512)
        if (memcmp(&before[off], &after[off], 512) != 0) changed.push_back((LSN)(off / 512));
    return changed;
}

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
