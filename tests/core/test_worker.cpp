// Start-up and the worker's protocol, run with real windows and a real FAT volume.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstring>
#include <filesystem>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "host/drive_map.h"
#include "host/host_qt.h"
#include "support/test_support.h"

namespace {

// The application object is made on the first call and shared by every later one. Qt keeps a
// reference to argc and uses argv for as long as the object lives, so both are static and not
// locals that end with the call.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "test_core";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// The second parameter of a message is dropped, since the tests here judge a notice by its number
// and first parameter alone.
struct Message {
    ULONG msg;
    MPARAM mp1;
};

// A window that records what it receives.
class RecordingWindow : public HostWindow {
public:
    std::vector<Message> received;
    std::string status;
    // Messages are kept in order of arrival and never cleared, so a test can check both their
    // sequence and, through count(), how many of one kind came.
    void onMessage(ULONG msg, MPARAM mp1, MPARAM) override { received.push_back({msg, mp1}); }
    // Only the last text of the status line is kept; texts for other controls are ignored.
    void setControlText(ULONG id, const char* text) override {
        if (id == ID_STATUS_LINE) status = text;
    }
    size_t count(ULONG msg) const {
        size_t n = 0;
        for (const Message& m : received) n += m.msg == msg;
        return n;
    }
};

// Processes events until the window has received `n` UM_WORK_DONE, or 20 s pass.
void waitForDone(RecordingWindow& w, size_t n) {
    // n is the total since the window was made, not the number of new notices. Events are
    // processed here because the window gets its messages through this thread's event loop. A
    // timeout returns without a failure of its own, so the caller's next check has to show it.
    QElapsedTimer t;
    t.start();
    while (w.count(UM_WORK_DONE) < n && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Runs a real worker thread on a FAT12 image with one erased and one live file. SetUp returns once
// the worker has reported ready; a test then sets up the shared data, calls request() and reads
// the result from the window's messages.
class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        image_ = std::make_unique<vt::FatImage>(dir_.file("fat.img"), 1440, "-F 12");
        // The file has 3000 + 6 + 100 = 3106 bytes, the size a full recovery must give back, and
        // holds the only "needle" that the search tests look for.
        image_->put("/HELLO.TXT", std::string(3000, 'h') + "needle" + std::string(100, 'x'));
        image_->put("/KEEP.TXT", "kept");
        // Erasing comes last, after KEEP.TXT is written, so that no later write can take the
        // erased file's entry or clusters.
        image_->del("/HELLO.TXT");
        session_ = std::make_unique<vt::Session>(std::vector<std::string>{image_->path()});
        p_ = session_->data();
        // Both windows are registered before the thread starts, because the worker's first notice
        // already goes to hwndDLG.
        p_->hwndDLG = HostRegisterWindow(&main_);
        p_->hwndPromptDLG = HostRegisterWindow(&prompt_);
        ASSERT_EQ(HostStartThread(fnWorker, p_, WORKER_STACK_SIZE, &tid_), 0u);
        // This takes in the ready notice, so each request can wait for exactly one notice more
        // than the window already has.
        waitForDone(main_, 1);
    }
    // The worker ends first, as it uses the windows and the data that are released next. A search
    // that hits leaves the drive open, so a handle may still be held here; the FAT data goes
    // before the handle is closed.
    void TearDown() override {
        stopWorker();
        HostUnregisterWindow(p_->hwndDLG);
        HostUnregisterWindow(p_->hwndPromptDLG);
        PRECOVER_DATA r = p_->pRecoverData;
        if (r->hDrive) {
            fnFreeFATInfo(r);
            HostClose(r->hDrive);
        }
        free(p_->pPromptData->pBuffer);
        p_->pPromptData->pBuffer = nullptr;
    }
    // May be called twice: tid_ is 0 once the thread has ended, so TearDown does nothing more
    // after a test that stopped the worker itself. The bits are set before the event is posted, so
    // the woken worker finds them.
    void stopWorker() {
        if (!tid_) return;
        p_->fTerminate.fetch_or(TERM_STOP | TERM_EXIT);
        HostPostEvent(p_->hevWork);
        HostWaitThread(tid_);
        tid_ = 0;
    }
    // stopBits: set before the work starts, as a stop that comes at once.
    VRESULT request(int32 action, RecordingWindow& to, BYTE stopBits = 0) {
        // Counted before the request is posted, so that its own notice is the one waited for: with
        // 1 received so far, the wait is for the 2nd.
        size_t before = to.count(UM_WORK_DONE);
        // A plain store also removes the bits of the request before, so a stopped request does not
        // stop the next one. Flags and action must both be in place before the event wakes the
        // worker.
        p_->fTerminate.store(stopBits);
        p_->fWorkAction = action;
        HostPostEvent(p_->hevWork);
        waitForDone(to, before + 1);
        // The done notice closes a request, so the last message received carries its result.
        return fnResultOfParam(to.received.back().mp1);
    }
    void scan() {
        p_->pDriveRecord = session_->drive('A');
        ASSERT_NE(p_->pDriveRecord, nullptr);
        ASSERT_EQ(request(WORK_SCAN, main_), RC_OK);
    }

    // Members are destroyed in reverse order: the directory is declared first so that it outlives
    // the image in it and the session that uses the image.
    vt::TempDir dir_;
    std::unique_ptr<vt::FatImage> image_;
    std::unique_ptr<vt::Session> session_;
    PCMNDATA p_ = nullptr;
    // Two windows, so that a test can tell which of them a request reports to.
    RecordingWindow main_, prompt_;
    TID tid_ = 0;
};

// "-restore" counts as "-r" and "-nx" as "-n", while "--n" begins with "--" and matches neither.
// Case matters: "-N" sets nothing.
TEST(StartUp, OptionsCountByTheirFirstTwoCharacters) {
    struct Case {
        std::vector<const char*> args;
        uchar8 noAbout, noSavedPos;
    } cases[] = {
        {{"-n"}, 1, 0},         {{"-nx"}, 1, 0},  {{"-N"}, 0, 0},         {{"n"}, 0, 0},
        {{"-r"}, 0, 1},         {{"-restore"}, 0, 1}, {{"-n", "-r"}, 1, 1}, {{"--n"}, 0, 0},
        {{"-"}, 0, 0},
    };
    for (const Case& c : cases) {
        // The program's name takes the first place, as in a real command line, so the options
        // start at index 1.
        std::vector<const char*> argv{"vandrel"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        PCMNDATA p = fnCreateCommonData((int)argv.size(), argv.data());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->fNoAboutDlg, c.noAbout) << c.args[0];
        EXPECT_EQ(p->fNoSavedPos, c.noSavedPos) << c.args[0];
        EXPECT_EQ(p->cbData, sizeof(CMNDATA));
        EXPECT_EQ(p->fTerminate.load(), 0);
        ASSERT_NE(p->pRecoverData, nullptr);
        EXPECT_NE(p->pRecoverData->pViewBuffer, nullptr);
        EXPECT_NE(p->pRecoverData->pViewDataHexFormat, nullptr);
        EXPECT_EQ(p->pRecoverData->szRecoverFile[0], 0);
        ASSERT_NE(p->pPromptData, nullptr);
        EXPECT_EQ(p->pPromptData->cbSearchPattern, 0);
        EXPECT_NE(p->hevWork, 0u);
        fnReleaseCommonData(p);
    }
}

// The last two numbers have no text of their own; they must give a message that names the number.
TEST(ResultCodes, HaveTheirTexts) {
    struct Case {
        ULONG rc;
        const char* text;
    } cases[] = {
        {RC_OPEN_DRIVE, "Error: can't open drive"},
        {RC_OPEN_OUTPUT, "Error: can't open output file"},
        {RC_TOO_LARGE, "Error: file too large to recover"},
        {RC_RECOVERY_FAILED, "Error occurred during recovery"},
        {RC_NO_DISKETTE, "Error: no diskette in drive"},
        {RC_NOT_FOUND, "Search text not found"},
        {RC_LOCK_DRIVE, "Error: can't lock drive"},
        {RC_DUPLICATE, "Error: the target file already exists"},
        {RC_OVERWRITTEN, "Error: overwritten: a live file holds its first cluster"},
        {10, "Error: message 10 not found"},
        {4711, "Error: message 4711 not found"},
    };
    for (const Case& c : cases) {
        char text[100];
        fnGetErrorMessage(text, c.rc);
        EXPECT_STREQ(text, c.text);
    }
}

// A value says which kind of code it holds: a result code and a host's code of the same number
// are different values with different texts, whatever request gave them, and each travels
// through the done notice as itself.
TEST(Results, TellTheirKindAndHaveTheirTexts) {
    // The number 3 shows the point: RC_TOO_LARGE reads "file too large", the host's code 3 reads
    // "Error 3 occurred", and a refusal numbered 3 has no text and reads "message 3 not found".
    // CLEAR and TARGET share the wording for writing.
    struct Case {
        VRESULT result;
        const char* text;
    } cases[] = {
        {RC_OK, ""},
        {RC_TOO_LARGE, "Error: file too large to recover"},
        {fnHostResult(RESULTKIND::CLEAR, HERR_PATH_NOT_FOUND), "Error 3 occurred writing data to disk."},
        {fnHostResult(RESULTKIND::READ, HERR_PATH_NOT_FOUND), "Error 3 occurred reading data from disk."},
        {fnHostResult(RESULTKIND::TARGET, HERR_DISK_FULL), "Error 112 occurred writing data to disk."},
        {fnHostResult(RESULTKIND::CLEAR, HERR_INVALID_PARAMETER), "Error 87 occurred writing data to disk."},
        {RC_RECOVERY_FAILED, "Error occurred during recovery"},
        {fnHostResult(RESULTKIND::READ, RC_RECOVERY_FAILED), "Error 4 occurred reading data from disk."},
        {RC_DUPLICATE, "Error: the target file already exists"},
        {fnNoMemory(), "Error: not enough memory"},
        {fnRefusal(CLEAR_REFUSED_FAT_COPIES_DIFFER),
         "Not cleared: the FAT copies differ and the volume does not say which is in use"},
        {fnRefusal(CLEAR_REFUSED_START_OUTSIDE), "Not cleared: the file's first cluster lies outside the volume"},
        {fnRefusal(REFUSED_UNKNOWN_REQUEST), "Error: unknown request"},
        {fnRefusal(REFUSED_NOT_AVAILABLE_ON_EXFAT), "Not cleared: clearing is not available on exFAT volumes yet"},
        {fnRefusal(RC_TOO_LARGE), "Error: message 3 not found"},
    };
    for (const Case& c : cases) {
        char text[100];
        fnGetResultMessage(text, c.result);
        EXPECT_STREQ(text, c.text) << c.result;
        // The message parameter must carry the kind as well as the number, or results of equal
        // number would merge on the way to the window.
        EXPECT_EQ(fnResultOfParam(fnResultParam(c.result)), c.result);
    }
    EXPECT_NE(VRESULT{RC_TOO_LARGE}, fnHostResult(RESULTKIND::CLEAR, HERR_PATH_NOT_FOUND));
    EXPECT_NE(fnHostResult(RESULTKIND::READ, HERR_READ_FAULT), fnHostResult(RESULTKIND::TARGET, HERR_READ_FAULT));
    // A host request that succeeded is no failure of any kind; a result code is its own number.
    EXPECT_EQ(fnHostResult(RESULTKIND::CLEAR, 0), RC_OK);
    EXPECT_EQ(fnResultParam(RC_OK), (MPARAM)0);
    EXPECT_EQ(fnResultParam(RC_NOT_FOUND), (MPARAM)RC_NOT_FOUND);
}

TEST_F(WorkerTest, ReportsReadyOnceBeforeAnyRequest) {
    ASSERT_EQ(main_.received.size(), 1u);
    EXPECT_EQ(main_.received[0].msg, (ULONG)UM_WORK_DONE);
    EXPECT_EQ(main_.received[0].mp1, (MPARAM)RC_OK);
    EXPECT_TRUE(prompt_.received.empty());
}

// The three messages are the ready notice from SetUp, then the started and done notices of this
// request: a refused action still gets its pair.
TEST_F(WorkerTest, UnknownActionIsStartedAndRefused) {
    EXPECT_EQ(request(3, main_), fnRefusal(REFUSED_UNKNOWN_REQUEST));
    ASSERT_EQ(main_.received.size(), 3u);
    EXPECT_EQ(main_.received[1].msg, (ULONG)UM_WORK_STARTED);
    EXPECT_EQ(main_.received[2].msg, (ULONG)UM_WORK_DONE);
}

TEST_F(WorkerTest, ScanFillsTheListAndReportsCompletion) {
    scan();
    // Only the erased HELLO.TXT counts; KEEP.TXT is live.
    EXPECT_EQ(p_->ulNumFiles, 1u);
    EXPECT_EQ(main_.status, "Scan complete ... building list");
    // the worker's synchronous 100 % comes before the scan's end
    bool sawFull = false;
    for (const Message& m : main_.received) sawFull |= m.msg == UM_PROGRESS && m.mp1 == 100;
    EXPECT_TRUE(sawFull);
}

TEST_F(WorkerTest, ScanOfAnUnsupportedDriveFailsWithNoFiles) {
    p_->pDriveRecord = session_->drive('C');  // a directory drive
    EXPECT_EQ(request(WORK_SCAN, main_), RC_OPEN_DRIVE);
    EXPECT_EQ(p_->ulNumFiles, 0u);
}

TEST_F(WorkerTest, ViewNeverCreatesATarget) {
    scan();
    std::string target = dir_.file("view-target");
    // A target name is set as for a recovery, so the test would notice if a view wrote to it.
    snprintf(p_->pRecoverData->szRecoverFile, sizeof p_->pRecoverData->szRecoverFile, "%s", target.c_str());
    p_->pFileRecord = p_->pFileRecordAnchor;
    p_->ulNumFilesSelected = 1;
    p_->pRecoverData->ulBytesToRecover = VIEW_BUFFER_SIZE;
    EXPECT_EQ(request(WORK_VIEW, main_), RC_OK);
    EXPECT_GT(p_->pRecoverData->ulBytesRecovered, 0u);
    EXPECT_FALSE(vt::fileExists(target));
}

TEST_F(WorkerTest, RecoveryWithoutDataLeavesNoTarget) {
    p_->pDriveRecord = session_->drive('C');  // neither FAT nor HPFS: the engine does not run
    std::string target = dir_.file("empty-target");
    snprintf(p_->pRecoverData->szRecoverFile, sizeof p_->pRecoverData->szRecoverFile, "%s", target.c_str());
    EXPECT_EQ(request(WORK_RECOVER, main_), RC_OPEN_DRIVE);
    EXPECT_FALSE(vt::fileExists(target));
}

// A single recovery replaces an old target only when it succeeds: stopped, it keeps nothing and
// the old file stays as it was; a new name is not left behind either.
TEST_F(WorkerTest, AStoppedRecoveryKeepsNothingAndReplacesNothing) {
    scan();
    p_->pFileRecord = p_->pFileRecordAnchor;
    p_->ulNumFilesSelected = 1;
    const std::string old = dir_.file("OLD.TXT"), fresh = dir_.file("NEW.TXT");
    vt::writeFile(old, std::string("the user's own file"));
    PRECOVER_DATA r = p_->pRecoverData;
    // The stop bit is set before the worker wakes. The result is RC_OK all the same, as a stop is
    // no error; the byte count of 0 tells that nothing was recovered.
    for (const std::string& target : {old, fresh}) {
        snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", target.c_str());
        EXPECT_EQ(request(WORK_RECOVER, main_, TERM_STOP), RC_OK) << target;
        EXPECT_EQ(r->ulBytesRecovered, 0u) << target;
    }
    EXPECT_EQ(vt::readFile(old).size(), 19u);
    EXPECT_FALSE(vt::fileExists(fresh));
    // Counting the directory's entries also finds a leftover under some other name, which the
    // checks on the two targets would miss.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2) << "fat.img and OLD.TXT";

    snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", old.c_str());
    // Without stop bits the flags are reset to 0, so the same request now runs to its end.
    EXPECT_EQ(request(WORK_RECOVER, main_), RC_OK);
    EXPECT_EQ(vt::readFile(old).size(), 3106u) << "replaced by a recovery that succeeds";
}

TEST_F(WorkerTest, ContinuedSearchReportsToThePromptedWindow) {
    p_->pDriveRecord = session_->drive('A');
    PPROMPT_DATA pd = p_->pPromptData;
    strcpy(pd->szSearchPattern, "needle");
    // The length leaves out the terminating zero: "needle" counts 6.
    pd->cbSearchPattern = 6;
    pd->fNewSearch = 1;
    ASSERT_EQ(request(WORK_SEARCH, main_), RC_OK);
    EXPECT_NE(p_->pRecoverData->hDrive, 0u);  // kept for the prompted recovery
    size_t mainBefore = main_.received.size();
    // The second search goes on after the first hit. The image holds no other "needle", so it ends
    // with RC_NOT_FOUND, and its notices must reach only the prompt window.
    pd->fNewSearch = 0;
    EXPECT_EQ(request(WORK_SEARCH_NEXT, prompt_), RC_NOT_FOUND);
    EXPECT_EQ(main_.received.size(), mainBefore);
    EXPECT_EQ(prompt_.count(UM_WORK_STARTED), 1u);
    EXPECT_EQ(prompt_.count(UM_WORK_DONE), 1u);
}

// Without a hit no prompted recovery follows, so the search itself must release the drive and the
// FAT data.
TEST_F(WorkerTest, SearchWithoutAHitHoldsNothing) {
    p_->pDriveRecord = session_->drive('A');
    PPROMPT_DATA pd = p_->pPromptData;
    strcpy(pd->szSearchPattern, "absent text");
    pd->cbSearchPattern = (USHORT)strlen(pd->szSearchPattern);
    pd->fNewSearch = 1;
    EXPECT_EQ(request(WORK_SEARCH, main_), RC_NOT_FOUND);
    EXPECT_EQ(p_->pRecoverData->hDrive, 0u);
    EXPECT_EQ(p_->pRecoverData->FATInfo.pchFAT, nullptr);
}

TEST_F(WorkerTest, ExitEndsTheWorkerWithoutANotification) {
    size_t before = main_.received.size();
    stopWorker();  // returns only once the thread has ended
    // Delivers whatever the thread may have posted before it ended; without this a stray notice
    // would stay queued and go uncounted.
    QCoreApplication::processEvents();
    EXPECT_EQ(main_.received.size(), before);
}

}  // namespace
