/*
 * Sets up what the batch tests run on. BatchSession ties a drive's data to a list model and a
 * window that records messages, so a test scans, selects rows, calls a batch function and then
 * reads progress and row icons back. VandrelChild instead runs the real program in a forked
 * process and reads its output through a pipe. Progress arrives as posted events, so a
 * QCoreApplication lives as long as the test run, and it is read through progress(), which
 * delivers those events first.
 */
#include "batch_fixture.h"

#include <QCoreApplication>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "host/drive_map.h"
#include "list/cnr.h"

namespace {

// Posted progress needs an application to be delivered.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so
        // both are static and outlast this call.
        static int argc = 1;
        static char arg0[] = "test_batch";
        static char* argv[] = {arg0};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }
private:
    std::unique_ptr<QCoreApplication> app_;
};
// Registered during static initialisation, so the environment is known before the tests start.
// GoogleTest owns the object and deletes it.
const auto* g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

namespace bt {

// "/tmp/out" becomes "Z:\tmp\out". The path must be absolute for the result to start at the root
// of Z:.
std::string driveForm(const std::string& hostPath) {
    std::string form = "Z:" + hostPath;
    std::replace(form.begin(), form.end(), '/', '\\');
    return form;
}

BatchSession::BatchSession(const std::string& image) : session_({image}) {
    PCMNDATA p = data();
    session_.useDrive(HostFindDriveLetter(image));
    p->hwndCnr = model_.handle();
    p->hwndDLG = HostRegisterWindow(&window_);
}

BatchSession::~BatchSession() {
    // Unregistered before the members are destroyed, so the host no longer holds a pointer to
    // window_. The rows go while session_ is still alive.
    HostUnregisterWindow(data()->hwndDLG);
    model_.removeAll();
}

void BatchSession::scan() {
    PCMNDATA p = data();
    const BYTE fType = p->pDriveRecord->fType;
    // The HPFS bit of the drive type picks the scanner, and a drive without it is scanned as FAT.
    // A failed scan leaves this method before the list is filled.
    const VRESULT rc = (fType & DRIVE_HPFS) ? fnQueryHPFSDrive(p) : fnQueryFATDrive(p);
    ASSERT_EQ(rc, RC_OK);
    fnFillCnr(p);
}

PCNRRECORD BatchSession::row(const std::string& name, const std::string& dir) const {
    for (int i = 0; i < model_.shownCount(); ++i) {
        PCNRRECORD r = model_.shownRecord(i);
        // The first shown row that fits wins. Give the directory when the same name occurs in
        // several.
        if (name == r->pszFileName && (dir.empty() || dir == r->pszDirName)) return r;
    }
    ADD_FAILURE() << "no row " << name << " in " << dir;
    return nullptr;
}

void BatchSession::select(const std::vector<PCNRRECORD>& rows) {
    model_.clearSelection();
    for (PCNRRECORD r : rows) model_.setSelected(r, true);
    data()->ulNumFilesSelected = model_.selectedCount();
    // A single file record is set for exactly one row; with none or several it is null.
    data()->pFileRecord = rows.size() == 1 ? rows[0]->pFileRecord : nullptr;
}

void BatchSession::selectAll() {
    std::vector<PCNRRECORD> rows;
    for (int i = 0; i < model_.shownCount(); ++i) rows.push_back(model_.shownRecord(i));
    select(rows);
}

const std::vector<ULONG>& BatchSession::progress() {
    // Without this, progress still waiting in the event queue would be missing from the result.
    QCoreApplication::sendPostedEvents();
    return window_.progress;
}

std::string BatchSession::status(PCNRRECORD row) const {
    switch (row->hStatusIcon) {
    case 0: return "-";
    case ICON_OK: return "OK";
    case ICON_PARTIAL: return "Partial";
    case ICON_ERROR: return "Error";
    case ICON_CLEAR: return "Clear";
    case ICON_DUPLICATE: return "Duplicate";
    }
    return "?";
}

void BatchSession::prepareRecovery(const std::string& hostDir, bool replace, bool originalDirs, bool createDirs) {
    PRECOVER_DATA r = recover();
    const std::string dir = driveForm(hostDir);
    // Strictly less, so that the terminating zero of strcpy fits too.
    ASSERT_LT(dir.size(), sizeof r->szRecoverFile);
    strcpy(r->szRecoverFile, dir.c_str());
    r->fOverwriteFiles = replace;
    r->fUseOriginalDir = originalDirs;
    r->fCreateDir = createDirs;
    data()->fWorkAction = WORK_RECOVER_MULT;
}

VandrelChild::VandrelChild(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe";
        ended_ = true;
        return;
    }
    std::vector<std::string> all = {"vandrel"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--no-devices");
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The argument array is finished before the fork, so the child has only to redirect its output
    // and call execv.
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        execv(VANDREL_BINARY, argv.data());
        // Reached only when execv fails. _exit skips the stdio buffers and exit handlers copied
        // from the test process.
        _exit(127);
    }
    // The parent must give up its write end, or reading would never come to an end of file.
    close(fds[1]);
    from_ = fdopen(fds[0], "r");
    // After a failed fork there is no child. Marking it ended keeps kill from being called with
    // -1, which addresses every process it may signal.
    if (pid_ < 0) ended_ = true;
}

VandrelChild::~VandrelChild() {
    if (!ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    if (from_) fclose(from_);
}

bool VandrelChild::readLine() {
    char line[4096];
    if (!from_ || !fgets(line, sizeof line, from_)) return false;
    printed += line;
    return true;
}

bool VandrelChild::ended() {
    // With WNOHANG, waitpid returns 0 while the child runs. Once it returns the pid the child is
    // reaped, so it must not be waited for or signalled again.
    if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
}

void VandrelChild::interrupt() {
    if (!ended()) kill(pid_, SIGINT);
}

int VandrelChild::finish() {
    // The output is drained before waiting, since a child blocked on a full pipe would never end.
    while (readLine()) {}
    if (!ended_) waitpid(pid_, &status_, 0);
    ended_ = true;
    return status_;
}

}  // namespace bt
