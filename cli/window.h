// The command line's window: receives the worker's notifications on the main thread.
#pragma once
#include "cli/cli.h"
#include "host/host_qt.h"

class CliWindow : public HostWindow {
    Q_OBJECT
public:
    explicit CliWindow(CliSession* session) : session_(session) {}
    void onMessage(ULONG msg, MPARAM mp1, MPARAM mp2) override;
private:
    CliSession* session_;
};
