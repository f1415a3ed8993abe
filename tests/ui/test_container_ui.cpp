// The desktop program over a container: the drive list names it and its format, and a clear is
// refused with the way to a writable copy, the container unchanged.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QTreeView>
#include <QTest>

#include "runner/request_runner.h"
#include "window_fixture.h"

namespace {

// Converts a FAT image with one erased file to VDI and opens that, so the scan has a row to
// select. The clear is confirmed and then refused, and checksums taken before opening and at the
// end show that the container kept its contents. Without both qemu tools the test is skipped.
TEST_F(WindowTest, AContainerIsNamedAndNeverCleared) {
    if (vt::run("command -v qemu-img >/dev/null && command -v qemu-nbd >/dev/null") != 0)
        GTEST_SKIP() << "qemu-utils is not installed";
    clearProfile();
    vt::FatImage img(dir.file("fat.img"), 4096);
    img.put("/GONE.TXT", std::string(5000, 'g'));
    img.del("/GONE.TXT");
    const std::string vdi = dir.file("disk.vdi");
    ASSERT_EQ(vt::run("qemu-img convert -O vdi " + vt::sh(img.path()) + " " + vt::sh(vdi)), 0);
    std::string before;
    vt::run("md5sum " + vt::sh(vdi), &before);
    open({vdi});
    auto* drives = w->findChild<QComboBox*>();
    ASSERT_NE(drives, nullptr);
    const int at = drives->currentIndex();
    EXPECT_TRUE(drives->itemData(at, Qt::ToolTipRole).toString().contains("disk.vdi (VDI container; FAT, "))
        << drives->itemData(at, Qt::ToolTipRole).toString().toStdString();
    EXPECT_EQ(drives->itemText(at).toStdString(), "D: disk.vdi (VDI), FAT, 4 MiB") << "the list names the format too";
    scan();
    selectRows({0});
    prompter.answers = {Prompter::Yes};
    w->view()->setFocus();
    QTest::keyClick(w->view(), Qt::Key_C, Qt::ControlModifier);
    // Box 0 is the clear's usual question, answered Yes above; the refusal is box 1, so it comes
    // only after the confirmation.
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(prompter.boxes[1].box, Prompter::ErrorOk);
    EXPECT_TRUE(prompter.boxes[1].text.contains("qemu-img convert -O raw")) << prompter.boxes[1].text.toStdString();
    // Checked at once, without waiting: the refusal leaves no request running in the worker.
    EXPECT_FALSE(w->runner()->busy());
    std::string after;
    vt::run("md5sum " + vt::sh(vdi), &after);
    EXPECT_EQ(after, before);
}

}  // namespace
