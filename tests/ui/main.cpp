// The window tests run under a QApplication on the offscreen platform, with the profile store
// in a folder of their own.
#include <gtest/gtest.h>
#include <QApplication>
#include <cstdlib>

#include "support/test_support.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static vt::TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
