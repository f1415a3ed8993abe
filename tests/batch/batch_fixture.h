// What the batch tests share: a session on real volumes with a list model, a window that
// records progress and status texts, and target directories in the program's path form.
#pragma once
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/host_qt.h"
#include "list/file_list_model.h"
#include "support/test_support.h"

namespace bt {

// Records what the batch tells the main window.
class RecordingWindow : public HostWindow {
public:
    void onMessage(ULONG msg, MPARAM mp1, MPARAM) override {
        if (msg == UM_PROGRESS) progress.push_back((ULONG)mp1);
    }
    void setControlText(ULONG id, const char* pszText) override {
        if (id == ID_STATUS_LINE) statusTexts.push_back(pszText);
    }
    std::vector<ULONG> progress;
    std::vector<std::string> statusTexts;
};

// "Z:\tmp\..." for a host path: the drive map's Z: is the host's root.
std::string driveForm(const std::string& hostPath);

// A scanned volume in a list, ready for a batch.
class BatchSession {
public:
    explicit BatchSession(const std::string& image);
    ~BatchSession();
    PCMNDATA data() const { return session_.data(); }
    PRECOVER_DATA recover() const { return session_.data()->pRecoverData; }
    FileListModel& model() { return model_; }
    // Scans the drive and fills the list (scan order, no sort).
    void scan();
    // The row of the file with this shown name (and directory, when given).
    PCNRRECORD row(const std::string& name, const std::string& dir = "") const;
    // Selects these rows only, setting the selection count as the main window does.
    void select(const std::vector<PCNRRECORD>& rows);
    void selectAll();
    // Progress messages delivered so far.
    const std::vector<ULONG>& progress();
    void clearProgress() { progress(); window_.progress.clear(); }
    const std::vector<std::string>& statusTexts() const { return window_.statusTexts; }
    std::string status(PCNRRECORD row) const;  // "OK", "Error", ... or "-" for none
    void prepareRecovery(const std::string& hostDir, bool replace = false, bool originalDirs = false,
                     bool createDirs = false);

private:
    vt::Session session_;
    FileListModel model_;
    RecordingWindow window_;
};

// The vandrel command run as a child with these arguments (--no-devices added), its standard
// output read through a pipe, so that a test can stop it with Ctrl-C while it works.
class VandrelChild {
public:
    explicit VandrelChild(const std::vector<std::string>& args);
    ~VandrelChild();
    VandrelChild(const VandrelChild&) = delete;
    VandrelChild& operator=(const VandrelChild&) = delete;
    // Reads one more line of its output into printed; false at its end.
    bool readLine();
    // It has ended (its wait status is taken).
    bool ended();
    // Ctrl-C: SIGINT, unless it has ended.
    void interrupt();
    // Reads the rest of its output and waits for its end; returns its wait status.
    int finish();

    std::string printed;

private:
    pid_t pid_ = 0;
    FILE* from_ = nullptr;
    bool ended_ = false;
    int status_ = 0;
};

}  // namespace bt
