// The window tests in German: the locale says German before the application starts, and the
// program's translations are installed as file-vandrel installs them.
#include <gtest/gtest.h>
#include <QApplication>
#include <cstdlib>

#include "support/test_support.h"
#include "ui/translation.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LANGUAGE", "de", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    static vt::TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    QApplication app(argc, argv);
    if (!fnInstallTranslations(&app)) {
        fprintf(stderr, "the German translation was not found\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
