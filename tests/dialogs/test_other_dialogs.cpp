// The include, search, view and about dialogs on the common record of a main window.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <map>
#include <set>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstring>

#include "core/host_window.h"
#include "dialogs/about_dialog.h"
#include "dialogs/dialog_parts.h"
#include "dialogs/include_dialog.h"
#include "dialogs/search_dialog.h"
#include "dialogs/target_dir_dialog.h"
#include "dialogs/target_file_dialog.h"
#include "dialogs/view_dialog.h"
#include "list/format.h"
#include "ui/help.h"
#include "ui/window_fixture.h"

namespace {

// Drives the include, search, view and about dialogs without a user: a test builds a dialog on the
// record p of an open main window, sets its fields, calls accept or reject and looks at what is
// left behind. Results travel two ways: through the record, which the next dialog on it is filled
// from, and through the host profile, which holds the text font and the window places. Several
// tests therefore build a second dialog to see that a value arrived. SetUp empties the profile
// first, so no font or place stored earlier changes the outcome.
class OtherDialogTest : public WindowTest {
protected:
    void SetUp() override {
        clearProfile();
        vt::FatImage img(dir.file("fat.img"), 4096);
        open({img.path()}, {"-n"});
    }
    std::string profile(const char* key) {
        char value[4096];
        HostProfileReadString(key, "", value, sizeof value);
        return value;
    }
};

TEST_F(OtherDialogTest, IncludeMasksStartEmptyBlanksBecomeStarsCancelKeepsThem) {
    {
        IncludeDialog d(p, &help);
        EXPECT_EQ(d.files()->text(), "");
        EXPECT_EQ(d.dirs()->text(), "");
        EXPECT_EQ(d.files()->maxLength(), 15);
        EXPECT_EQ(d.dirs()->maxLength(), 259);
        // Leading blanks go and a trailing one stays, so "  *.TXT " is stored as "*.TXT ". A mask
        // of blanks alone becomes "*".
        d.files()->setText("  *.TXT ");
        d.dirs()->setText("   ");
        d.accept();
        EXPECT_EQ(d.result(), 1);
    }
    EXPECT_STREQ(p->IncludeSpecs.szFileName, "*.TXT ");
    EXPECT_STREQ(p->IncludeSpecs.szDirName, "*");
    IncludeDialog d(p, &help);
    EXPECT_EQ(d.files()->text(), "*.TXT ");
    // Nothing typed here reaches the record, because the masks are stored by accept and not while
    // typing; the search dialog below works otherwise.
    d.files()->setText("");
    d.dirs()->setText(QString::fromUtf8("\\DÉJÀ*"));
    d.reject();
    EXPECT_EQ(d.result(), 0);
    EXPECT_STREQ(p->IncludeSpecs.szFileName, "*.TXT ");
    IncludeDialog again(p, &help);
    // The same mask is kept in two forms. In the code-page form each accented letter is one byte,
    // É 0x90 and À 0xB7 as in code page 850; the long form keeps the letters whole.
    again.dirs()->setText(QString::fromUtf8("\\DÉJÀ*"));
    again.accept();
    EXPECT_STREQ(p->IncludeSpecs.szDirName, "\\D\x90J\xB7*") << "masks meet names in the volume's code page";
    EXPECT_STREQ(p->IncludeSpecs.szLongDirName, "\\DÉJÀ*") << "and whole names as typed";
    IncludeDialog shown(p, &help);
    // Code page 850 has no Cyrillic letters, so the reopened dialog can show this mask only if it
    // reads the long form.
    shown.files()->setText(QString::fromUtf8("Отчёт*"));
    shown.accept();
    EXPECT_STREQ(p->IncludeSpecs.szLongFileName, "Отчёт*");
    EXPECT_EQ(IncludeDialog(p, &help).files()->text(), QString::fromUtf8("Отчёт*"));
}

TEST_F(OtherDialogTest, SearchTextIsKeptAsTypedAndCutTo49) {
    PPROMPT_DATA pd = p->pPromptData;
    {
        SearchDialog d(p, &prompter, &help);
        EXPECT_EQ(d.text()->text(), "");
        EXPECT_FALSE(d.searchButton()->isEnabled());
        // A single blank counts as search text: the button follows the length of the text, not
        // what it says.
        QTest::keyClicks(d.text(), " ");
        EXPECT_TRUE(d.searchButton()->isEnabled());
        QTest::keyClick(d.text(), Qt::Key_Backspace);
        EXPECT_FALSE(d.searchButton()->isEnabled());
        // Sixty characters are typed; the field stops at 50 and the record keeps 49 of them. The
        // pattern is stored while typing, but its length only on accept, so the record can hold a
        // text with length 0.
        QTest::keyClicks(d.text(), QString(60, 'x').replace(0, 1, "A"));
        EXPECT_EQ(d.text()->text().size(), 50);
        EXPECT_EQ(strlen(pd->szSearchPattern), 49u);
        EXPECT_EQ(pd->cbSearchPattern, 0) << "the length waits for Search";
        d.reject();
    }
    {
        // Cancelled: the edited text stays, the old length decides the button.
        SearchDialog d(p, &prompter, &help);
        EXPECT_EQ(d.text()->text().size(), 49);
        EXPECT_FALSE(d.searchButton()->isEnabled());
        d.text()->setText(" ");
        d.accept();
        EXPECT_EQ(d.result(), 1);
        EXPECT_EQ(pd->cbSearchPattern, 1);
        EXPECT_STREQ(pd->szSearchPattern, " ");
    }
    SearchDialog d(p, &prompter, &help);
    d.text()->setText("");
    // A refused accept leaves the dialog usable: after the message the same object takes new text
    // and a second accept.
    d.accept();
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Please specify search text.");
    EXPECT_FALSE(d.searchButton()->isEnabled());
    QTest::keyClicks(d.text(), QString(50, 'y'));
    d.accept();
    EXPECT_EQ(pd->cbSearchPattern, 49) << "the stored length is what was stored";
    EXPECT_EQ(strlen(pd->szSearchPattern), 49u);
}

TEST_F(OtherDialogTest, FontTextsMapToFontsAndBack) {
    const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    // A font text is a point size, the face name and then style words, parted by dots. Outline is
    // accepted but not written back, while Light is no style word and so stays part of the face
    // "Helv.Light". A missing size, a size of 0 or an empty face is refused.
    struct Case {
        const char* text;
        const char* back;  // null: as given
        bool valid;
    } cases[] = {
        {"10.System Monospaced", nullptr, true},
        {"12.DejaVu Sans.Italic.Underscore.Strikeout.Bold", nullptr, true},
        {"8.System Monospaced.Bold.Outline", "8.System Monospaced.Bold", true},
        {"9.Helv.Light.Bold", nullptr, true},  // dots of the face name stay with it
        {"System Monospaced", nullptr, false},
        {"0.Courier", nullptr, false},
        {"10.", nullptr, false},
    };
    for (const Case& c : cases) {
        QFont font;
        ASSERT_EQ(fnFontFromText(c.text, &font), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(fnTextFromFont(font), c.back ? c.back : c.text);
    }
    QFont font;
    fnFontFromText("10.System Monospaced", &font);
    EXPECT_EQ(font.family(), fixed);
    EXPECT_EQ(font.pointSize(), 10);
}

TEST_F(OtherDialogTest, ViewShowsTextOrDumpAndKeepsTheMode) {
    PRECOVER_DATA r = p->pRecoverData;
    FILERECORD f{};
    strcpy(f.szFileName, "?EADME.TXT");
    f.szDirName = "(root)";
    // The record only points to f, which lives on this stack; the pointer is set back to null
    // below, which also gives the Search title.
    p->pFileRecord = &f;
    const char data[] = "Line one\r\nNUL\0after\x82";  // 100 bytes with the padding below
    std::memset(r->pViewBuffer, 'z', 100);
    // sizeof counts the closing zero, so one less is copied: 20 bytes of text and then 80 times z.
    std::memcpy(r->pViewBuffer, data, sizeof data - 1);
    r->ulBytesRecovered = 100;
    fnFormatViewData(r->pViewBuffer, r->pViewDataHexFormat, 100, &r->ulBytesFormattedData);

    p->iViewMode = 7;  // anything but text is the dump
    {
        ViewDialog d(p, &help);
        EXPECT_EQ(d.windowTitle(), "Viewing 100 bytes of (root)\\?EADME.TXT");
        EXPECT_TRUE(d.binaryButton()->isChecked());
        // Each line starts with its offset in the file, in hex.
        const QStringList dump = d.textArea()->toPlainText().split('\n');
        EXPECT_TRUE(dump[0].startsWith("00000000  4c696e65 206f6e65")) << dump[0].toStdString();
        EXPECT_TRUE(dump[1].startsWith("00000010  ")) << dump[1].toStdString();
        EXPECT_TRUE(dump[6].startsWith("00000060  7a7a7a7a ")) << dump[6].toStdString();
        // 100 bytes at 16 a line make 7 lines, the last at offset 0x60 with 4 bytes; the line end
        // after it adds an empty eighth.
        EXPECT_EQ(d.textArea()->document()->lineCount(), 7 + 1);
        d.asciiButton()->click();
        EXPECT_EQ(p->iViewMode, VIEW_ASCII);
        const QString text = d.textArea()->toPlainText();
        // A zero byte shows as a middle dot, so it does not end the text, and byte 0x82 as é, its
        // letter in code page 850. The 100 bytes give 99 characters since CR LF becomes one line
        // end.
        EXPECT_TRUE(text.startsWith("Line one\nNUL\u00B7after\u00E9zz")) << text.toStdString();
        EXPECT_EQ(text.size(), 99) << "every byte shows; CR LF is one line end";
        EXPECT_TRUE(d.textArea()->isReadOnly());
        EXPECT_EQ(d.textArea()->lineWrapMode(), QPlainTextEdit::NoWrap);
    }
    // The click above already wrote the mode to the record, so a new dialog opens on the text
    // view.
    ViewDialog d(p, &help);
    EXPECT_TRUE(d.asciiButton()->isChecked());
    p->pFileRecord = nullptr;
    ViewDialog search(p, &help);
    EXPECT_EQ(search.windowTitle(), "Viewing results of Search");
}

TEST_F(OtherDialogTest, TextWindowsSaveTheirPositionOnlyAfterAMoveAndHonourMinusR) {
    // The waits let the events of showing and then those of the move be handled before reject
    // closes the dialog. A failed ASSERT leaves the lambda alone, not the test.
    auto showAndClose = [&](auto& d, const QRect* moveTo) {
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        QTest::qWait(20);
        if (moveTo) d.setGeometry(*moveTo);
        QTest::qWait(20);
        d.reject();
    };
    {
        AboutDialog d(p);
        showAndClose(d, nullptr);
    }
    EXPECT_EQ(profile("SaveAppAbout"), "") << "opening and closing moves nothing";
    const QRect moved(40, 50, 500, 380);
    {
        AboutDialog d(p);
        showAndClose(d, &moved);
    }
    EXPECT_NE(profile("SaveAppAbout"), "");
    {
        AboutDialog d(p);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        EXPECT_EQ(d.size(), moved.size());
        d.reject();
    }
    const std::string saved = profile("SaveAppAbout");
    // From here the record says not to use saved places. That stops reading them, not writing
    // them, so the value stored before is kept to compare with.
    p->fNoSavedPos = 1;
    {
        AboutDialog d(p);
        EXPECT_NE(d.size(), moved.size()) << "-r opens at the default place";
        const QRect other(60, 70, 520, 400);
        showAndClose(d, &other);
    }
    EXPECT_NE(profile("SaveAppAbout"), saved) << "a move is saved even with -r";
    EXPECT_EQ(profile("SaveAppView"), "");

    // The text area keeps its lower-left corner and margins when the dialog is sized.
    ViewDialog v(p, &help);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    // x is the side margin and below the gap under the area; QRect::bottom is one less than top
    // plus height, hence the - 1. Both stay when the dialog is sized, and the top margin is one
    // and a half times x, 30 for an x of 20.
    const int x = v.textArea()->x();
    const int below = v.height() - v.textArea()->geometry().bottom() - 1;
    v.resize(700, 500);
    QTest::qWait(20);
    EXPECT_EQ(v.textArea()->x(), x);
    EXPECT_EQ(v.textArea()->width(), 700 - 2 * x);
    EXPECT_EQ(v.textArea()->height(), 500 - below - 3 * x / 2);
    v.reject();
}

TEST_F(OtherDialogTest, FontChosenInOneTextWindowServesTheOthers) {
    {
        ViewDialog v(p, &help);
        EXPECT_EQ(v.textArea()->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        // The chooser stands in for the font dialog, which would wait for a user; returning true
        // means a font was chosen.
        v.fontChooser = [](QWidget*, QFont* f) {
            f->setPointSize(14);
            f->setBold(true);
            return true;
        };
        v.fontButton()->click();
        EXPECT_EQ(v.focusWidget(), v.textArea());
    }
    EXPECT_EQ(profile("FontNameSize"), "14.System Monospaced.Bold");
    AboutDialog a(p);
    EXPECT_EQ(a.textArea()->font().pointSize(), 14);
    EXPECT_TRUE(a.textArea()->font().bold());
    a.fontChooser = [](QWidget*, QFont* f) {
        // With a pixel size set, QFont reports -1 as its point size, and a font text must begin
        // with a point size above 0. The stored font stays as it was.
        f->setPixelSize(20);  // no point size: cannot be written down, so not stored
        return true;
    };
    a.fontButton()->click();
    EXPECT_EQ(profile("FontNameSize"), "14.System Monospaced.Bold");
}

// Every control of the dialogs but OK and Cancel (Enter and Escape) has a mnemonic, none taken
// twice in a dialog, and each field's label leads to it.
TEST_F(OtherDialogTest, DialogsHaveMnemonicsEachUsedOnce) {
    // Collects the mnemonics of one dialog in a map, buttons first and then labels with a buddy,
    // so a letter shared by a button and a label is caught too.
    auto check = [](QDialog* d) {
        std::map<QChar, QString> taken;
        auto mnemonic = [&](const QString& text) {
            const qsizetype at = text.indexOf('&');
            if (at < 0 || at + 1 >= text.size()) {
                ADD_FAILURE() << d->objectName().toStdString() << ": no mnemonic in \"" << text.toStdString() << "\"";
                return;
            }
            const QChar key = text[at + 1].toLower();
            // The message is only built when the check fails, so taken[key] in it adds no empty
            // entry on success.
            EXPECT_FALSE(taken.count(key)) << d->objectName().toStdString() << ": " << text.toStdString() << " and "
                                           << taken[key].toStdString();
            taken[key] = text;
        };
        for (QAbstractButton* b : d->findChildren<QAbstractButton*>())
            if (b->text() != "OK" && b->text() != "Cancel" && !b->text().isEmpty()) mnemonic(b->text());
        std::set<QWidget*> labelled;
        for (QLabel* l : d->findChildren<QLabel*>())
            if (l->buddy()) {
                mnemonic(l->text());
                labelled.insert(l->buddy());
            }
        for (QWidget* field : d->findChildren<QLineEdit*>()) {
            // An editable list has a QLineEdit inside; the label leads to the list, which the next
            // loop checks.
            if (qobject_cast<QComboBox*>(field->parentWidget())) continue;  // a list's own editor
            EXPECT_TRUE(labelled.count(field)) << d->objectName().toStdString() << ": a field without a label";
        }
        for (QWidget* field : d->findChildren<QComboBox*>()) {
            EXPECT_TRUE(labelled.count(field)) << d->objectName().toStdString() << ": a list without a label";
        }
    };
    {
        TargetFileDialog d(p, &prompter, &help);
        check(&d);
    }
    {
        TargetDirDialog d(p, &prompter, &help);
        check(&d);
    }
    {
        IncludeDialog d(p, &help);
        check(&d);
    }
    {
        SearchDialog d(p, &prompter, &help);
        check(&d);
    }
    {
        ViewDialog d(p, &help);
        check(&d);
    }
}

// The titles are whole and name the program: the search dialog is wide enough for its title
// beside a title bar's buttons, and the font dialog of a text window says whose it is.
TEST_F(OtherDialogTest, TitlesAreWholeAndNameTheProgram) {
    {
        SearchDialog d(p, &prompter, &help);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        QFont bold = d.font();
        bold.setBold(true);
        EXPECT_GE(d.width(), QFontMetrics(bold).horizontalAdvance(d.windowTitle()) + 100) << d.width();
    }
    ViewDialog v(p, &help);
    QString title;
    // The click below does not return until the font dialog closes, so the step that reads its
    // title and rejects it is queued first and runs inside the modal loop. No fontChooser is set
    // here, so the real dialog opens.
    QTimer::singleShot(0, [&] {
        QWidget* shown = QApplication::activeModalWidget();
        if (!shown) return;
        title = shown->windowTitle();
        static_cast<QDialog*>(shown)->reject();
    });
    v.fontButton()->click();
    EXPECT_EQ(title, "File Vandrel - Font");
}

// Help asked for from a modal dialog is a window of that dialog's: in front of it, not blocked by
// it (its keys reach it), inside the screen, and Escape closes it; the dialog stays.
TEST_F(OtherDialogTest, HelpFromAModalDialogComesInFrontAndClosesWithEscape) {
    HelpWindow book;
    IncludeDialog d(p, &book);
    bool fInFront = false, fFits = false, fClosed = false, fDialogStays = false;
    QTimer::singleShot(0, [&] {
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text().remove('&') == "Help") b->click();
        QWidget* shown = book.shownWindow();
        if (!shown || shown == book.window()) return;
        if (!QTest::qWaitForWindowExposed(shown)) return;
        fInFront = shown->isVisible() && shown->windowHandle()->transientParent() == d.windowHandle();
        fFits = shown->screen()->availableGeometry().contains(shown->frameGeometry());
        // The key goes to the window handle, so it takes the way of real window input, where Qt
        // drops keys for a window that a modal dialog blocks.
        QTest::keyClick(shown->windowHandle(), Qt::Key_Escape);
        fClosed = !shown->isVisible();
        fDialogStays = d.isVisible();
        d.reject();
    });
    d.exec();
    EXPECT_TRUE(fInFront);
    EXPECT_TRUE(fFits);
    EXPECT_TRUE(fClosed) << "Escape closes the help";
    EXPECT_TRUE(fDialogStays) << "and only the help";
    // Without a modal dialog the book's own window shows the panel.
    book.showPanel(170);
    EXPECT_EQ(book.shownWindow(), book.window());
    EXPECT_TRUE(book.window()->isVisible());
}

TEST_F(OtherDialogTest, AboutShowsTheNotesOneLinePerStringOrTheError) {
    AboutDialog d(p);
    EXPECT_EQ(d.windowTitle(), "File Vandrel - Product Information");
    QFile raw(":/notes/127");
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray notes = raw.readAll();
    ASSERT_TRUE(notes.endsWith('\0'));
    EXPECT_FALSE(notes.contains('\n'));
    const QStringList lines = d.textArea()->toPlainText().split('\n');
    // The notes are strings each closed by a zero, and every zero becomes a line end. Three
    // strings thus give three line ends and split into 4 parts, the last one empty.
    EXPECT_EQ(lines.size(), notes.count('\0') + 1);
    EXPECT_EQ(lines.last(), "") << "the last string ends with a line end too";
    EXPECT_EQ(lines.first(), "File Vandrel - Release 1.33");
    QStringList labels;
    for (const QLabel* label : d.findChildren<QLabel*>())
        if (!label->text().isEmpty()) labels << label->text();
    EXPECT_EQ(labels, QStringList{"<b>File Vandrel</b><br>Release 1.33<br>Recovers erased files from FAT, exFAT and HPFS volumes"});
    EXPECT_TRUE(d.textArea()->toPlainText().contains("-r"));
    EXPECT_TRUE(d.textArea()->toPlainText().contains("right mouse button"));
    EXPECT_EQ(AboutDialog::notesText(":/notes/none"), "Error 2 getting the README text from the EXE.\n");

    // The picture's background is the dialog's background colour, a customised one too.
    ASSERT_FALSE(d.picture()->pixmap().isNull());
    EXPECT_EQ(d.picture()->pixmap().toImage().pixel(0, 0), d.palette().color(QPalette::Window).rgb());
    const QPalette standard = QApplication::palette();
    QPalette pink = standard;
    pink.setColor(QPalette::Window, QColor(0xFF, 0xC0, 0xCB));
    QApplication::setPalette(pink);
    AboutDialog tinted(p);
    // The application's palette is put back before the check, so it cannot stay pink for other
    // tests. The picture is still pink then, so its background was made while the dialog was
    // constructed.
    QApplication::setPalette(standard);
    EXPECT_EQ(tinted.picture()->pixmap().toImage().pixel(0, 0), qRgb(0xFF, 0xC0, 0xCB));
}

}  // namespace
