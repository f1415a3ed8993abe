// file-vandrel: the desktop program. Builds the drive map from the command line, creates the
// common records, runs the main window, and saves the view mode when it has closed.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/records.h"
#include "ui/dialog_service.h"
#include "ui/help.h"
#include "ui/main_window.h"
#include "ui/options.h"
#include "ui/prompter.h"
#include "ui/translation.h"

namespace {

// The usage in the user's language, as the window speaks it.
int showUsage(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    fnInstallTranslations(&app);
    return fputs(QCoreApplication::translate("Usage", fnDesktopUsage()).toUtf8().constData(), stdout) < 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before the window system is needed, so that they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) return showUsage(argc, argv);
        if (strcmp(argv[i], "--version") == 0) return printf("file-vandrel %s\n", VANDREL_VERSION) < 0;
    }
    QApplication app(argc, argv);
    fnInstallTranslations(&app);  // the window in the user's language
    DesktopOptions options;
    std::string error;
    if (!fnParseDesktopArgs(argc, argv, &options, &error) || !HostBuildDriveMap(options.map, &error)) {
        fprintf(stderr, "file-vandrel: %s\n", error.c_str());
        return 2;
    }
    std::vector<const char*> startArgs;
    for (const std::string& a : options.startArgs) startArgs.push_back(a.c_str());
    PCMNDATA p = fnCreateCommonData((int)startArgs.size(), startArgs.data());
    if (!p) {
        fprintf(stderr, "file-vandrel: out of memory\n");
        return 1;
    }
    QtPrompter prompter;
    auto help = std::make_unique<HelpWindow>();
    HelpService* pHelp = help->available() ? help.get() : nullptr;
    int status;
    {
        MainWindow window(p, &prompter, pHelp);
        std::unique_ptr<DialogService> dialogs(fnCreateDialogService(&prompter, pHelp));
        window.setDialogs(dialogs.get());
        window.show();
        status = app.exec();
    }
    HostProfileWriteString("ViewMode", std::to_string(p->iViewMode).c_str());
    fnReleaseCommonData(p);
    return status;
}
