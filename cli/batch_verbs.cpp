// The list and batch parts of the vandrel command: ordered and filtered listings, and the
// recovery and clearing of several files through the list's selection.
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "cli/cli.h"
#include "host/drive_map.h"
#include "list/cnr.h"
#include "list/file_list_model.h"

namespace {

// The list the batch works on: the session's own when it has one, else one made for the
// batch and named in CMNDATA.hwndCnr while it lives.
class BatchList {
public:
    explicit BatchList(CliSession& session) : p_(session.data()), hwndSaved_(p_->hwndCnr) {
        model_ = FileListModel::fromHandle(p_->hwndCnr);
        if (!model_) {
            own_ = std::make_unique<FileListModel>();
            model_ = own_.get();
            p_->hwndCnr = model_->handle();
            fnFillCnr(p_);
            if (model_->recordCount() < p_->ulNumFiles) {
                p_->hwndCnr = hwndSaved_;
                throw CliFailure{"not enough memory for the list of the " + std::to_string(p_->ulNumFiles) + " files found"};
            }
        }
    }
    ~BatchList() { p_->hwndCnr = hwndSaved_; }
    FileListModel& model() { return *model_; }

    // Selects exactly the chosen files; the counters move with the selection.
    void select(const std::vector<PFILERECORD>& chosen) {
        model_->clearSelection();
        for (PFILERECORD f : chosen)
            if (PCNRRECORD r = model_->recordOf(f)) model_->setSelected(r, true);
        p_->ulNumFilesSelected = model_->selectedCount();
        p_->pFileRecord = p_->ulNumFilesSelected == 1 ? model_->firstSelected()->pFileRecord : nullptr;
    }

private:
    PCMNDATA p_;
    HWND hwndSaved_;
    FileListModel* model_ = nullptr;
    std::unique_ptr<FileListModel> own_;
};

// "n of N files" on standard error while a batch runs: redrawn in place on a terminal, or with
// --progress elsewhere one line a second and the last count at the end. A row counts as done
// once its outcome or reason has been reported. Outcomes arrive in bunches that keep the event
// loop busy, so the rows check the clock too; the timer covers a long file.
class BatchProgress {
public:
    BatchProgress(const CliArgs& args, size_t total)
        : total_(total), terminal_(isatty(STDERR_FILENO)), lines_(!terminal_ && args.has("--progress")) {
        if (lines_) {
            QObject::connect(&timer_, &QTimer::timeout, [this] { printDue(); });
            timer_.start(kIntervalMs / 4);
            lastLine_ = std::chrono::steady_clock::now();
        }
        draw();
    }
    ~BatchProgress() { end(); }

    // Before a line goes to standard output, which may be the same terminal.
    void hide() {
        if (!drawn_) return;
        fprintf(stderr, "\r%*s\r", (int)drawnWidth_, "");
        fflush(stderr);
        drawn_ = false;
    }
    void rowDone(PCNRRECORD row) {
        if (done_.insert(row).second) ++cDone_;
        draw();
        printDue();
    }
    // Takes the count off the terminal, or prints the last count.
    void end() {
        if (ended_) return;
        ended_ = true;
        timer_.stop();
        hide();
        if (lines_ && cDone_ != cPrinted_) printLine();
    }

private:
    std::string text() const { return std::to_string(cDone_) + " of " + std::to_string(total_) + " files"; }
    void draw() {
        if (!terminal_ || ended_) return;
        const std::string shown = text();
        fprintf(stderr, "\r%s", shown.c_str());
        fflush(stderr);
        drawn_ = true;
        drawnWidth_ = shown.size();
    }
    void printDue() {
        if (lines_ && std::chrono::steady_clock::now() - lastLine_ >= std::chrono::milliseconds(kIntervalMs)) printLine();
    }
    void printLine() {
        fprintf(stderr, "%s\n", text().c_str());
        fflush(stderr);
        cPrinted_ = cDone_;
        lastLine_ = std::chrono::steady_clock::now();
    }

    static constexpr int kIntervalMs = 1000;
    size_t total_, cDone_ = 0, cPrinted_ = SIZE_MAX, drawnWidth_ = 0;
    bool terminal_, lines_, drawn_ = false, ended_ = false;
    std::unordered_set<PCNRRECORD> done_;
    QTimer timer_;
    std::chrono::steady_clock::time_point lastLine_;
};

// A row's file as the volume names it: "\DIR\NAME".
std::string volumePath(const CNRRECORD* row) {
    const std::string dir = strcmp(row->pszDirName, "(root)") == 0 ? "" : CliSession::shown(row->pszDirName);
    return dir + "\\" + CliSession::shown(row->pszFileName);
}

std::string statusText(const CNRRECORD* row) { return row->fOutcome == OUTCOME_NONE ? "-" : fnOutcomeName(row->fOutcome); }

// A host directory in the program's own form, "X:\PATH", on the directory drive that holds it
// most closely. Empty when no drive holds it.
std::string driveForm(const std::string& hostDir) {
    const DriveMapEntry* best = nullptr;
    for (const DriveMapEntry& e : HostDriveMap()) {
        if (e.kind != DriveMapEntry::Directory) continue;
        const std::string base = e.path == "/" ? "" : e.path;
        bool holds = hostDir == e.path || hostDir.compare(0, base.size() + 1, base + "/") == 0;
        if (holds && (!best || e.path.size() > best->path.size())) best = &e;
    }
    if (!best) return "";
    std::string rest = hostDir.substr(best->path == "/" ? 0 : best->path.size());
    std::replace(rest.begin(), rest.end(), '/', '\\');
    if (rest == "\\") rest.clear();
    return std::string(1, best->letter) + ":" + rest;
}

// The end of a batch clear and its exit status: 0 when every chosen file was cleared, 1 when
// none was, 3 otherwise. A stop is reported with how many files were done.
int clearStatus(PCMNDATA p, FileListModel& model, const std::vector<PFILERECORD>& chosen) {
    size_t cCleared = 0, cDone = 0;
    for (PFILERECORD f : chosen) {
        PCNRRECORD r = model.recordOf(f);
        if (r && r->fOutcome != OUTCOME_NONE) ++cDone;
        if (r && r->fOutcome == OUTCOME_CLEAR) ++cCleared;
    }
    if (p->fTerminate.load() & TERM_STOP) {
        printf("%s\n", fnBatchClearStoppedText((ULONG)cDone, (ULONG)chosen.size()).c_str());
        return EXIT_PARTIAL;
    }
    printf("Clear complete. Check Status.\n");
    if (cCleared == 0) return EXIT_FAILED;
    return cCleared < chosen.size() ? EXIT_PARTIAL : EXIT_OK;
}

// The end of a batch recovery: how it ended and how many files were not recovered, and its exit
// status: 0 when every chosen file came back whole where it was asked to go, 1 when none came
// back whole, 3 otherwise.
int recoveryStatus(PCMNDATA p, FileListModel& model, const std::vector<PFILERECORD>& chosen, FILE* out) {
    size_t cOK = 0, cRecovered = 0;
    bool fDiskFull = false, fDoubtful = false;
    for (PFILERECORD f : chosen) {
        PCNRRECORD r = model.recordOf(f);
        if (!r) continue;
        if (r->fOutcome == OUTCOME_OK) ++cOK;
        if (r->fOutcome == OUTCOME_OK || r->fOutcome == OUTCOME_PARTIAL) ++cRecovered;
        fDiskFull = fDiskFull || r->fReason == REASON_DISK_FULL || r->fReason == REASON_NOT_ATTEMPTED;
        // Not where it was asked to go, or a condition or an uncertain start that may have mixed in
        // another file's data.
        if (r->fOutcome == OUTCOME_OK && (r->fReason != REASON_NONE || cliDoubtful(f))) fDoubtful = true;
    }
    const size_t cNot = chosen.size() - cRecovered;
    if (p->fTerminate.load() & TERM_STOP) {
        fprintf(out, "%s\n", fnBatchRecoveryStoppedText((ULONG)cRecovered, (ULONG)chosen.size()).c_str());
        return EXIT_PARTIAL;
    }
    if (fDiskFull) {
        fprintf(out, "%s\n", fnBatchDiskFullText((ULONG)cNot, (ULONG)chosen.size()).c_str());
    } else {
        fprintf(out, "Recovery complete. Check Status.\n");
        if (cNot) fprintf(out, "%zu of %zu files were not recovered.\n", cNot, chosen.size());
    }
    if (cOK == 0) return EXIT_FAILED;
    return cOK < chosen.size() || fDoubtful ? EXIT_PARTIAL : EXIT_OK;
}

// Masks are typed in the host's encoding (UTF-8), which whole names are compared in, and kept in
// the volume's too for the names the list shows; one the code page cannot hold meets whole names only.
template <size_t N, size_t L>
void applyMask(char (&mask)[N], char (&typed)[L], const std::string& given, const char* pszOption) {
    const std::string text = given.empty() ? "*" : given;
    if (text.size() >= L) throw CliUsageError{std::string(pszOption) + " takes at most " + std::to_string(L - 1) + " bytes"};
    std::memcpy(typed, text.c_str(), text.size() + 1);
    if (HostHostNameToVolume(text.c_str(), mask, (ULONG)N) != 0) mask[0] = 0;
}

}  // namespace

std::vector<PFILERECORD> cliOrderedRows(CliSession& session, const CliArgs& args) {
    const bool fSort = args.values.count("--sort") != 0;
    const bool fFilter = args.values.count("--files") || args.values.count("--dirs");
    if (!fSort && !fFilter) return session.files();

    PFNCNRSORT pfnSort = nullptr;
    if (fSort) {
        const std::string key = args.value("--sort");
        if (key == "name") pfnSort = fnCompareFile;
        else if (key == "dir") pfnSort = fnCompareDir;
        else if (key == "size") pfnSort = fnCompareSize;
        else throw CliUsageError{"--sort takes name, dir or size, not " + key};
    }
    PCMNDATA p = session.data();
    if (fFilter) {
        applyMask(p->IncludeSpecs.szFileName, p->IncludeSpecs.szLongFileName, args.value("--files"), "--files");
        applyMask(p->IncludeSpecs.szDirName, p->IncludeSpecs.szLongDirName, args.value("--dirs"), "--dirs");
    }

    // A list of its own, so that the order asked for here changes nothing else.
    FileListModel model;
    const HWND hwndSaved = p->hwndCnr;
    p->hwndCnr = model.handle();
    fnFillCnr(p);
    p->hwndCnr = hwndSaved;
    if (model.recordCount() < session.files().size())
        throw CliFailure{"not enough memory to sort or filter the " + std::to_string(session.files().size()) + " files found"};
    model.sortBy(pfnSort);
    if (fFilter) model.filter(fnIncludeFiles, p);

    std::vector<PFILERECORD> rows;
    for (int i = 0; i < model.shownCount(); ++i) rows.push_back(model.shownRecord(i)->pFileRecord);
    return rows;
}

int cliRecoverBatch(CliSession& session, const CliArgs& args, const std::vector<PFILERECORD>& chosen) {
    PCMNDATA p = session.data();
    PRECOVER_DATA r = p->pRecoverData;
    const std::string given = args.value("--to-dir");
    if (given.empty()) throw CliUsageError{"--to-dir needs a directory"};
    struct stat st;
    if (stat(given.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw CliUsageError{"target directory does not exist: " + given};
    // The directory the user chose, with its links resolved: below it the host follows none.
    const std::string hostDir = std::filesystem::canonical(given).string();

    const std::string dir = driveForm(hostDir);
    if (dir.empty()) throw CliUsageError{"no drive holds the target directory " + given};
    if (dir.size() >= sizeof r->szRecoverFile) throw CliUsageError{"target directory path is too long: " + given};
    // Writing onto the medium being recovered from could overwrite the very data sought.
    if (HostTargetOnDrive(dir.c_str(), p->pDriveRecord->szDriveMode))
        throw CliUsageError{"the target directory lies on the drive being recovered from: " + given};

    memcpy(r->szRecoverFile, dir.c_str(), dir.size() + 1);
    r->fOverwriteFiles = args.has("--replace");
    r->fUseOriginalDir = args.has("--original-dirs");
    r->fCreateDir = args.has("--create-dirs");
    r->fUseLongNames = args.has("--long-names");

    CliReport report(session, args, hostDir, true);
    FILE* out = report.lines();
    BatchList list(session);
    list.select(chosen);
    // Each outcome comes with the name of the file it went to.
    const std::string shownDir = given.back() == '/' && given.size() > 1 ? given.substr(0, given.size() - 1) : given;
    // A target in drive form below dir, as a path below base.
    auto rebased = [&dir](const std::string& written, const std::string& base) {
        std::string path = written.compare(0, dir.size(), dir) == 0 ? base + written.substr(dir.size()) : written;
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    };
    // The report's target and digest of each row: its last outcome notice's.
    std::unordered_map<PCNRRECORD, std::pair<std::string, std::string>> written;
    BatchProgress progress(args, chosen.size());
    // A row the batch did not attempt has no target: it is named as the volume names it.
    QObject::connect(&list.model(), &FileListModel::outcomeSet,
                     [&](PCNRRECORD row, const std::string& target, const std::string& sha256) {
        progress.hide();
        if (row->fOutcome == OUTCOME_NONE) {
            if (row->fReason != REASON_NONE) fprintf(out, "%s: %s\n", volumePath(row).c_str(), fnReasonText(row->fReason).c_str());
            fflush(out);
            progress.rowDone(row);
            return;
        }
        written[row] = {rebased(target, hostDir), sha256};
        const std::string shown = rebased(target, shownDir);
        std::string notes = fnReasonText(row->fReason, shown);
        if (row->fOutcome == OUTCOME_OK && cliDoubtful(row->pFileRecord))
            notes += (notes.empty() ? "" : "; ") + cliRowCondition(row->pFileRecord);
        fprintf(out, "%s: %s%s\n", cliShownText(shown).c_str(), statusText(row).c_str(),
                notes.empty() ? "" : (" (" + notes + ")").c_str());
        fflush(out);
        progress.rowDone(row);
    });

    const VRESULT rc = session.request(WORK_RECOVER_MULT);
    progress.end();
    const bool fStopped = p->fTerminate.load() & TERM_STOP;
    for (PFILERECORD f : chosen) {
        const PCNRRECORD row = list.model().recordOf(f);
        if (!row) continue;
        const auto it = written.find(row);
        const auto& [target, sha256] = it != written.end() ? it->second : std::pair<std::string, std::string>{};
        report.add(fnBatchRecoveryRow(row, target, sha256, fStopped));
    }
    const std::string reportError = report.write();
    if (rc != RC_OK) {
        if (!reportError.empty()) fprintf(stderr, "vandrel: %s\n", reportError.c_str());
        throw CliFailure{cliErrorText(rc)};
    }
    const int status = recoveryStatus(p, list.model(), chosen, out);
    if (!reportError.empty()) throw CliFailure{reportError};
    return status;
}

int cliClearBatch(CliSession& session, const CliArgs& args, const std::vector<PFILERECORD>& chosen) {
    PCMNDATA p = session.data();
    BatchList list(session);
    list.select(chosen);
    BatchProgress progress(args, chosen.size());
    QObject::connect(&list.model(), &FileListModel::recordRedrawn, [&](PCNRRECORD row) {
        progress.hide();
        printf("%s: %s\n", volumePath(row).c_str(), statusText(row).c_str());
        fflush(stdout);
        progress.rowDone(row);
    });

    const VRESULT rc = session.request(WORK_CLEAR_MULT);
    progress.end();
    if (rc != RC_OK) throw CliFailure{cliErrorText(rc)};
    return clearStatus(p, list.model(), chosen);
}
