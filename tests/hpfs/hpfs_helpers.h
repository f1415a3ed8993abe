// Helpers of the HPFS engine tests: the engine calls as the worker makes them, and a window
// that records what the engines post.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "host/host_qt.h"
#include "images/hpfs_builder.h"
#include "support/test_support.h"

namespace ht {

struct Listed {
    std::string name, dir;
    ULONG size;
    LSN fnode;
    bool operator==(const Listed&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Listed& l);

// WORK_SCAN of the session's current drive, full or FastScan; the list in list order.
std::vector<Listed> scan(vt::Session& s, bool fast, VRESULT* pRC = nullptr);
PFILERECORD findFile(vt::Session& s, const std::string& name, const std::string& dir = "(root)");

// WORK_RECOVER into target as the worker runs it; the bytes recovered (target removed when 0).
ULONG recover(vt::Session& s, PFILERECORD f, const std::string& target, VRESULT* pRC = nullptr);
// WORK_VIEW and WORK_CLEAR are the same on every file system (support/test_support.h).
using vt::clear;
using vt::view;

// The QCoreApplication that posted messages need.
void ensureApp();

// A window that records the progress values and status texts the engines send it. Set it as
// the main window (CMNDATA.hwndDLG) while it lives.
class Recorder : public HostWindow {
public:
    explicit Recorder(vt::Session& s);
    ~Recorder() override;
    void onMessage(ULONG msg, MPARAM mp1, MPARAM mp2) override;
    void setControlText(ULONG idControl, const char* pszText) override;
    // Delivers the posted messages.
    void pump();
    // Runs fn on another thread, delivering messages here until it ends.
    void runAside(const std::function<void()>& fn);

    std::vector<ULONG> progress;
    std::vector<std::string> status;
    std::function<void(ULONG)> onProgress;
private:
    vt::Session& s_;
    HWND hwnd_;
};

// Sectors whose bytes differ between two images of the same size.
std::vector<LSN> changedSectors(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after);
// The cleared-sector stamp is in the sector: CR LF, the text with a time, zeros after it.
bool isStamped(const std::vector<uint8_t>& sector);

}  // namespace ht
