// Start-up: the command line, and the window's settings in the profile store.
#include <QCheckBox>
#include <QSettings>
#include <QTest>

#include "ui/options.h"
#include "window_fixture.h"

TEST(DesktopOptions, StartUpOptionsAndTheDriveMap) {
    // Both spellings of the option appear here: --drive with its value as the next argument, and
    // --drive= with the value attached, which itself holds a further equals sign. The 8 passed
    // below is the length of this list and has to change with it.
    const char* argv[] = {"file-vandrel", "-n", "disk.img", "--drive", "T:=/tmp", "-rest", "--no-devices", "--drive=U:=x.img@2"};
    DesktopOptions o;
    std::string error;
    ASSERT_TRUE(fnParseDesktopArgs(8, argv, &o, &error)) << error;
    // The program name and the single-dash options stay in their given order as start arguments;
    // disk.img and the double-dash options are taken out of them.
    EXPECT_EQ(o.startArgs, (std::vector<std::string>{"file-vandrel", "-n", "-rest"}));
    EXPECT_EQ(o.map.sources, std::vector<std::string>{"disk.img"});
    ASSERT_EQ(o.map.explicitDrives.size(), 2u);
    EXPECT_EQ(o.map.explicitDrives[0], (std::pair<char, std::string>{'T', "/tmp"}));
    EXPECT_EQ(o.map.explicitDrives[1], (std::pair<char, std::string>{'U', "x.img@2"}));
    EXPECT_FALSE(o.map.includeDevices);

    const char* plain[] = {"file-vandrel"};
    DesktopOptions d;
    ASSERT_TRUE(fnParseDesktopArgs(1, plain, &d, &error));
    EXPECT_TRUE(d.map.includeDevices);  // the desktop program offers the machine's devices

    // A missing value, a drive name of two letters and an unknown double-dash option must each be
    // refused with a message.
    for (std::vector<const char*> bad : {std::vector<const char*>{"file-vandrel", "--drive"},
                                         {"file-vandrel", "--drive", "TT=/x"}, {"file-vandrel", "--fast"}}) {
        DesktopOptions b;
        EXPECT_FALSE(fnParseDesktopArgs((int)bad.size(), bad.data(), &b, &error)) << bad.back();
        EXPECT_FALSE(error.empty());
    }
}

namespace {

// The path alone is handed back; img has already gone out of scope when the window opens the file.
std::string fatImage(const vt::TempDir& dir) {
    vt::FatImage img(dir.file("fat.img"), 4096, "-F 12");
    return img.path();
}

// A saved main-window position of a distinct size, as an earlier run stored it.
void savePosition(int cx, int cy) {
    QWidget other;
    other.resize(cx, cy);
    other.show();
    // saveGeometry returns binary data, so it is turned into Base64 text to fit a profile string.
    HostProfileWriteString("SaveAppMain", other.saveGeometry().toBase64().constData());
}

}  // namespace

// The first run starts from stored values, the second from an emptied store, where the defaults
// show. Entries are written before open because the window takes them up as it starts.
TEST_F(WindowTest, SettingsAreReadAtStartAndFastScanWrittenAtClose) {
    clearProfile();
    HostProfileWriteString("LastSort", "3");
    HostProfileWriteString("FastScan", "1");
    HostProfileWriteString("ViewMode", "1");
    open({fatImage(dir)});
    EXPECT_EQ(p->iLastSort, 3);
    EXPECT_EQ(p->iViewMode, 1);
    EXPECT_TRUE(w->barAction(CMD_SORT_SIZE)->isChecked());
    EXPECT_FALSE(w->barAction(CMD_SORT_NAME)->isChecked());
    auto* fast = w->findChild<QCheckBox*>("130");
    EXPECT_TRUE(fast->isChecked());
    EXPECT_FALSE(fast->isEnabled());  // a FAT drive is selected
    w->close();
    EXPECT_EQ(HostProfileReadInt("FastScan", -1), 1);  // the box's state, whatever the drive
    closeWindow();

    clearProfile();
    open({fatImage(dir)});
    EXPECT_EQ(p->iLastSort, SORT_BY_NAME);
    EXPECT_EQ(p->iViewMode, VIEW_BINARY);
    EXPECT_TRUE(w->barAction(CMD_SORT_NAME)->isChecked());
    EXPECT_FALSE(w->findChild<QCheckBox*>("130")->isChecked());
    w->close();
    // A missing entry would read as -1. As the store was cleared before this run, the 0 shows that
    // closing wrote the unchecked state.
    EXPECT_EQ(HostProfileReadInt("FastScan", -1), 0);
}

TEST_F(WindowTest, SavedPositionIsRestoredFromRelease120OnUnlessMinusR) {
    struct Case {
        const char* version;  // null: none stored
        std::vector<const char*> args;
        bool restored;
    } cases[] = {
        {"121", {}, true}, {"133", {}, true}, {"110", {}, false}, {nullptr, {}, false}, {"133", {"-r"}, false},
        {"133", {"-rest"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version ? c.version : "none") + (c.args.empty() ? "" : " -r"));
        clearProfile();
        if (c.version) HostProfileWriteString("Version", c.version);
        // The position is stored in every case, so a window of another size means that it was
        // ignored, not that it was absent.
        savePosition(611, 377);
        open({fatImage(dir)}, c.args);
        // Comparing two truth values covers both outcomes. For 121 the size must be 611 by 377;
        // for 133 with -rest it must differ, since that argument also begins with -r.
        EXPECT_EQ(w->size() == QSize(611, 377), c.restored) << w->size().width() << "x" << w->size().height();
        // open sets p and w anew, so the window and data of this case are released first.
        closeWindow();
    }
}
