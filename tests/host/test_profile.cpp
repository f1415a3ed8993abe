// The profile store: application "File_Vandrel", integers as decimal text, its location
// moved for the test by XDG_CONFIG_HOME.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>

#include "core/host_window.h"
#include "support/test_support.h"

TEST(Profile, StoresStringsAndIntegersUnderTheApplicationName) {
    vt::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);  // before the store is first used
    EXPECT_EQ(HostProfileReadInt("ViewMode", 1), 1);
    ASSERT_TRUE(HostProfileWriteString("ViewMode", "2"));
    ASSERT_TRUE(HostProfileWriteString("FontNameSize", "10.System Monospaced"));
    EXPECT_EQ(HostProfileReadInt("ViewMode", 1), 2);
    char text[64];
    EXPECT_EQ(HostProfileReadString("FontNameSize", "", text, sizeof text), 20u);
    EXPECT_STREQ(text, "10.System Monospaced");
    EXPECT_EQ(HostProfileReadString("LastSort", "1", text, sizeof text), 1u);
    EXPECT_STREQ(text, "1");
    ASSERT_TRUE(HostProfileWriteString("LastSort", "not a number"));
    EXPECT_EQ(HostProfileReadInt("LastSort", 3), 3);
    EXPECT_EQ(HostProfileReadString("FontNameSize", "", text, 6), 5u);  // cut to the buffer
    EXPECT_STREQ(text, "10.Sy");
    bool stored = false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        stored |= e.path().string().find("File_Vandrel") != std::string::npos;
    EXPECT_TRUE(stored);
}
