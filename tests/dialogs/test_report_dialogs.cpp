// The desktop program's recovery report: " Save a recovery report" in the target dialogs, and
// the report saved once the recovery has ended, checked against the DFXML schema with xmllint
// and its digests against sha256sum of the targets.
#include <QCheckBox>
#include <QComboBox>
#include <QTest>
#include <filesystem>

#include "dialogs/dialogs.h"
#include "dialogs/filename_field.h"
#include "dialogs/target_dir_dialog.h"
#include "dialogs/target_file_dialog.h"
#include "list/file_list_model.h"
#include "runner/request_runner.h"
#include "ui/window_fixture.h"
#include "dialog_window_fixture.h"

namespace {

// sha256sum prints the digest as 64 hex digits and then the file name, so the first 64 characters
// are the digest alone.
std::string sha256sum(const std::string& path) {
    std::string out;
    EXPECT_EQ(vt::run("sha256sum " + vt::sh(path), &out), 0) << path;
    return out.substr(0, 64);
}

void expectValid(const std::string& path) {
    // A report has to pass both schemas. xmllint writes its complaints to stderr, so 2>&1 brings
    // them into the text shown on failure.
    for (const char* schema : {"dfxml.xsd", "recovery_report.xsd"}) {
        std::string out;
        const std::string xsd = std::string(VANDREL_SOURCE_DIR) + "/tests/data/dfxml/" + schema;
        EXPECT_EQ(vt::run("xmllint --noout --schema " + vt::sh(xsd) + " " + vt::sh(path) + " 2>&1", &out), 0) << out;
    }
}

// What xmllint's XPath gives, without its line end.
std::string xpath(const std::string& report, const std::string& expression) {
    std::string out;
    EXPECT_EQ(vt::run("xmllint --xpath " + vt::sh(expression) + " " + vt::sh(report), &out), 0) << expression;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The text of one element of every fileobject, in order.
std::vector<std::string> values(const std::string& report, const std::string& element) {
    // local-name() matches whatever the namespace, as no prefix is bound here. The parentheses
    // number the fileobjects across the whole document, from 1. string() of a missing element is
    // "", so the result keeps one entry per fileobject and lists of different elements can be
    // compared by index.
    const int count = std::stoi(xpath(report, "count(//*[local-name()='fileobject'])"));
    std::vector<std::string> found;
    for (int i = 1; i <= count; ++i)
        found.push_back(xpath(report, "string((//*[local-name()='fileobject'])[" + std::to_string(i) +
                                          "]//*[local-name()='" + element + "'])"));
    return found;
}

// Stands in for the report's file chooser: each call records the proposed path and hands out the
// next of the scripted answers. Both lists belong to the fixture, so a test fills answers before
// it calls recover().
class ReportDialogTest : public DialogWindowTest {
protected:
    void SetUp() override {
        DialogWindowTest::SetUp();
        beforeShow = [this](MainWindow* window) {
            window->setDialogs(&dialogs);
            window->reportFileChooser = [this](const QString& proposal) {
                proposals.push_back(proposal.toStdString());
                // With the script used up, the chooser returns a null string, as QFileDialog does
                // on Cancel.
                if (answers.empty()) return QString();
                const QString a = QString::fromStdString(answers.front());
                answers.erase(answers.begin());
                return a;
            };
        };
    }
    // Needs at least one scripted answer. A failed ASSERT here leaves only this function, and the
    // test goes on.
    void recover() {
        w->command(CMD_RECOVER);
        ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
        // The chooser comes up only after the recovery has ended, so an idle runner is not enough
        // to wait for.
        ASSERT_TRUE(waitUntil([&] { return answers.empty() && !proposals.empty(); }));
        // The last answer is taken before the chooser returns, thus before the report is written;
        // this leaves time for the writing and for any message box.
        QTest::qWait(30);
    }
    std::vector<std::string> answers, proposals;
};

TEST_F(ReportDialogTest, OneFileRecoveredWithAReport) {
    open({erasedImage()}, {"-n"});
    scan();
    selectRows({row("EADME.TXT")});
    answer = [](QDialog* d) {
        auto* t = static_cast<TargetFileDialog*>(d);
        // A prompted recovery writes no report.
        t->prompted()->setChecked(true);
        EXPECT_FALSE(t->report()->isEnabled());
        t->prompted()->setChecked(false);
        EXPECT_TRUE(t->report()->isEnabled());
        t->drives()->setCurrentText("C:");
        t->report()->setChecked(true);
        t->accept();
    };
    const std::string report = dir.file("report.xml");
    answers = {report};
    recover();
    EXPECT_EQ(proposals, std::vector<std::string>{dir.path() + "/recovery-report.xml"});
    expectValid(report);
    // Erasing on FAT loses the name's first character, and the target gets an "x" in its place.
    // The one-element list also proves that the report has a single fileobject.
    EXPECT_EQ(values(report, "target"), std::vector<std::string>{dir.file("xEADME.TXT")});
    EXPECT_EQ(values(report, "hashdigest"), std::vector<std::string>{sha256sum(dir.file("xEADME.TXT"))});
    EXPECT_EQ(values(report, "outcome"), std::vector<std::string>{"OK"});
    EXPECT_TRUE(prompter.boxes.empty());
}

// A batch's report has every row, in the batch's order; one that would be saved on the
// scanned volume's image is refused and asked for again.
TEST_F(ReportDialogTest, SeveralFilesWithAReportThatIsNotSavedOnTheSource) {
    const std::string image = erasedImage();
    open({image}, {"-n"});
    scan();
    selectRows({row("EADME.TXT"), row("OTES.TXT")});
    answer = [](QDialog* d) {
        auto* t = static_cast<TargetDirDialog*>(d);
        t->drives()->setCurrentText("C:");
        t->directory()->setText("\\OUT\\");
        t->originalDirs()->setChecked(true);
        t->report()->setChecked(true);
        t->accept();
    };
    // The dialog refuses a missing directory, so OUT must exist before recover() runs the lambda
    // above.
    std::filesystem::create_directory(dir.file("OUT"));
    const auto imageBefore = vt::readFile(image);
    const std::string report = dir.file("batch.xml");
    // The first answer is the image itself, to be refused; the second is accepted.
    answers = {image, report};
    recover();
    // The second proposal is again the target directory's, not the path just refused.
    EXPECT_EQ(proposals, (std::vector<std::string>{dir.file("OUT") + "/recovery-report.xml", dir.file("OUT") + "/recovery-report.xml"}));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Error: the report cannot be saved on the drive being recovered from.");
    EXPECT_EQ(vt::readFile(image), imageBefore);
    expectValid(report);
    const auto targets = values(report, "target");
    ASSERT_EQ(targets.size(), 2u);
    const auto digests = values(report, "hashdigest");
    // The targets are host paths, so each digest is checked wherever the original directories put
    // the file.
    for (size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(digests[i], sha256sum(targets[i])) << targets[i];
    // These are the directories on the scanned volume, not those below OUT.
    EXPECT_EQ(values(report, "directory"), (std::vector<std::string>{"\\", "\\DOCS"}));
}

// Without the check box no report is asked for.
TEST_F(ReportDialogTest, NoReportUnlessAskedFor) {
    open({erasedImage()}, {"-n"});
    scan();
    selectRows({row("EADME.TXT")});
    answer = [](QDialog* d) {
        auto* t = static_cast<TargetFileDialog*>(d);
        t->drives()->setCurrentText("C:");
        t->accept();
    };
    // recover() would wait for a proposal, which must not come here.
    w->command(CMD_RECOVER);
    ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
    // An absence cannot be waited for, so a chooser that came late gets 50 ms to show itself.
    QTest::qWait(50);
    // Shows that the recovery did run, without which an empty list would prove nothing.
    EXPECT_EQ(w->statusText(), "File successfully recovered");
    EXPECT_TRUE(proposals.empty());
}

}  // namespace
