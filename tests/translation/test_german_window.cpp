// The window, its menus and its dialogs in German: no English text of the program is left. The
// English texts to look for are the sources of the translation file itself (those whose German
// differs), not the code's output; a text made of parts is matched with its %1, %2 as any part.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QTreeView>
#include <QXmlStreamReader>
#include <cstdio>
#include <filesystem>
#include <map>

#include "dialogs/dialogs.h"
#include "dialogs/filename_field.h"
#include "dialogs/target_dir_dialog.h"
#include "dialogs/target_file_dialog.h"
#include "list/file_list_model.h"
#include "list/shown_text.h"
#include "runner/request_runner.h"
#include "ui/help.h"
#include "ui/window_fixture.h"

namespace {

// Reads the translation file into records, makes whole-text patterns of the sources whose German
// differs, and matches every text collected from a window or dialog against them. In the window
// tests the fixture's hook stores each dialog's texts before the dialog is closed, so a test runs
// its commands first and checks the stored texts afterwards. The other tests need no main window:
// they compare the file with itself, fixed English forms with their German, the help pages with
// the file, and the output of two programs run through the shell under different locales.
struct Message {
    QString context, source, translation;
    // Set by the presence of a type attribute on the translation, whatever its value.
    bool fUnfinished;
};

// One forward pass: a record is stored when its translation element is reached, so the file must
// give the context's name before its messages, and each source before its translation. A message
// without a translation element is not returned. The checks are EXPECT because ASSERT would need a
// function returning void.
std::vector<Message> readMessages() {
    QFile file(QStringLiteral(VANDREL_TS_FILE));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << VANDREL_TS_FILE;
    std::vector<Message> messages;
    QXmlStreamReader xml(&file);
    QString context;
    Message m;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"name")
            context = xml.readElementText();
        else if (xml.name() == u"message")
            m = {context, {}, {}, false};
        else if (xml.name() == u"source")
            m.source = xml.readElementText();
        else if (xml.name() == u"translation") {
            m.fUnfinished = xml.attributes().hasAttribute(QStringLiteral("type"));
            // readElementText takes plain text only: a translation with child elements, as plural
            // forms have, raises a reader error, which ends the loop and fails the check below.
            m.translation = xml.readElementText();
            messages.push_back(m);
        }
    }
    // atEnd is also true after a parse error, so without this check a broken file would pass for a
    // shorter one, with the messages before the error returned as if they were all.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return messages;
}

// A menu's or a button's text as shown: without the accelerator's mark and the key after a tab.
QString shown(QString text) {
    text = text.section(QLatin1Char('\t'), 0, 0);
    // The doubled ampersand stands for a real one, so it is set aside as character 1 while the
    // single marks are removed, then put back. "&Copy && Paste" becomes "Copy & Paste"; removing
    // the marks first would lose the real one too.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(QChar(1), QLatin1Char('&'));
    return text.trimmed();
}

// The English texts that the German translation replaces, as patterns of the whole text.
struct English {
    // Kept beside the pattern only to name the message in a failure.
    QString source;
    QRegularExpression pattern;
};

// Sources and translations go through shown first, as the collected texts do, so that both sides
// are compared without accelerator marks. A message with an empty translation still gets a
// pattern, so its English is found if a window falls back to it.
std::vector<English> englishTexts() {
    std::vector<English> english;
    static const QRegularExpression part(QStringLiteral("%[1-9]"));
    for (const Message& m : readMessages()) {
        const QString source = shown(m.source);
        // A text that is the same in both languages would be reported in a correct German window.
        if (source.isEmpty() || source == shown(m.translation)) continue;
        QStringList pieces = source.split(part);
        // The fixed pieces hold characters such as "?", "(" and "." that a pattern would otherwise
        // read as operators.
        for (QString& piece : pieces) piece = QRegularExpression::escape(piece);
        // "Error %1 occurred" matches as "^Error .* occurred$". The anchors keep an English phrase
        // inside a longer German text from counting, and the option lets a part span line breaks.
        // A part may also be empty.
        english.push_back(
            {source, QRegularExpression(QStringLiteral("^") + pieces.join(QStringLiteral(".*")) + QStringLiteral("$"),
                                        QRegularExpression::DotMatchesEverythingOption)});
    }
    return english;
}

// Every text a window shows: its title, its widgets' texts and tooltips, its menus' items, its
// lists' headings and cells. A label's lines and an HTML label's pieces count one by one too.
QStringList textsOf(QWidget* top) {
    QStringList texts;
    // Adds the text whole, since a message may itself span lines or hold markup, and then line by
    // line, since a label may be put together from several messages. "a<br>b" gives the whole, "a"
    // and "b". A plain one-line text is added twice, so a finding in it is reported twice.
    auto add = [&](const QString& text) {
        if (text.trimmed().isEmpty()) return;
        texts << shown(text);
        QString plain = text;
        // Line breaks are turned into newlines before the tags are removed; the other way round
        // "a<br>b" would become "ab" and match no message.
        plain.replace(QRegularExpression(QStringLiteral("<br ?/?>")), QStringLiteral("\n"))
            .remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        for (const QString& line : plain.split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty()) texts << shown(line);
    };
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    // findChildren returns the descendants only, so the window itself has to be added for its
    // title and tooltip.
    widgets.prepend(top);
    for (QWidget* w : widgets) {
        if (w->isWindow()) add(w->windowTitle());
        add(w->toolTip());
        if (auto* l = qobject_cast<QLabel*>(w)) add(l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) add(b->text());
        if (auto* g = qobject_cast<QGroupBox*>(w)) add(g->title());
        if (auto* e = qobject_cast<QLineEdit*>(w)) add(e->placeholderText());
        if (auto* m = qobject_cast<QMenu*>(w)) add(m->title());
        // All entries are read, not just the current one, each with its tooltip.
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) {
                add(c->itemText(i));
                add(c->itemData(i, Qt::ToolTipRole).toString());
            }
        // A view may have no model yet, hence the second condition.
        if (auto* v = qobject_cast<QTreeView*>(w); v && v->model()) {
            QAbstractItemModel* model = v->model();
            for (int c = 0; c < model->columnCount(); ++c) {
                add(model->headerData(c, Qt::Horizontal).toString());
                // Only the first 50 top-level rows are read; an English cell further down is not
                // seen here.
                for (int r = 0; r < model->rowCount() && r < 50; ++r) add(model->index(r, c).data().toString());
            }
        }
    }
    // Actions are no widgets, so the loop above misses them. Those within the window's own object
    // tree are found, whether or not their menu has ever been opened.
    for (QAction* a : top->findChildren<QAction*>()) {
        add(a->text());
        if (a->menu()) add(a->menu()->title());
    }
    return texts;
}

// Joins the window fixture with dialogs that are answered by code. SetUp installs the hooks, so a
// test may call open at once; it then runs commands with runCommand, sets answer before a command
// whose dialog should do more than close, and passes the gathered texts to look.
class GermanWindowTest : public WindowTest {
protected:
    void SetUp() override {
        clearProfile();
        // The program's C: is the home directory, so a target such as C:\OUT is the folder OUT in
        // the test's own directory.
        qputenv("HOME", QByteArray::fromStdString(dir.path()));
        beforeShow = [this](MainWindow* window) { window->setDialogs(&dialogs); };
        // The texts are taken while the dialog is still open. An id opened twice keeps the texts
        // of the last time. When answer is set it has to close the dialog itself, since the hook
        // rejects only without one.
        dialogs.opened = [this](QDialog* d) {
            seen[d->objectName()] = textsOf(d);
            if (answer)
                answer(d);
            else
                d->reject();
        };
    }
    // The window was given a pointer to dialogs, a member of this class that is destroyed before
    // the base's members, so the window is closed while dialogs still exists. The hook, which
    // captures this fixture, is dropped after that.
    void TearDown() override {
        closeWindow();
        dialogs.opened = nullptr;
    }
    // Tries every text against every pattern and adds a failure without stopping, so one run lists
    // all the English left in a place, each with the message it comes from.
    void look(const QString& where, const QStringList& texts) {
        for (const QString& text : texts)
            for (const English& e : english)
                if (e.pattern.match(text).hasMatch())
                    ADD_FAILURE() << where.toStdString() << " shows English: \"" << text.toStdString() << "\" ("
                                  << e.source.toStdString() << ")";
    }
    // Waits for the runner to finish, then lets events run for another 30 ms, so that updates
    // still queued reach the window before a test reads it. The ASSERT leaves only this helper:
    // after a timeout the test itself goes on.
    void runCommand(int id) {
        w->command(id);
        ASSERT_TRUE(waitUntil([&] { return !w->runner()->busy(); }));
        QTest::qWait(30);
    }
    // A FAT16 image whose two files are both erased while the directory DOCS stays, so a scan
    // should list exactly two files, one in the root and one below it.
    std::string erasedImage() {
        vt::FatImage img(dir.file("fat.img"), 16384, "-F 16");
        img.mkdir("/DOCS");
        img.put("/README.TXT", std::string(3000, 'r'));
        img.put("/DOCS/NOTES.TXT", std::string(700, 'n'));
        img.del("/README.TXT");
        img.del("/DOCS/NOTES.TXT");
        return img.path();
    }

    // GoogleTest makes a new fixture for each test, so the translation file is read again for
    // each.
    const std::vector<English> english = englishTexts();
    VandrelDialogs dialogs{&prompter, &help};
    // What to do with an opened dialog; while empty, each dialog is rejected.
    std::function<void(QDialog*)> answer;
    std::map<QString, QStringList> seen;  // the texts of each dialog opened, by its id
};

// Placeholders are compared as sorted lists: German may put "%2" before "%1", but may not drop,
// add or repeat one.
TEST(GermanTranslation, IsCompleteAndKeepsEveryPlaceholder) {
    const std::vector<Message> messages = readMessages();
    // A file that could not be read gives few messages or none, and the loop below would then pass
    // without having checked anything.
    ASSERT_GT(messages.size(), 250u);
    static const QRegularExpression part(QStringLiteral("%[1-9]"));
    for (const Message& m : messages) {
        EXPECT_FALSE(m.fUnfinished) << m.context.toStdString() << ": " << m.source.toStdString();
        EXPECT_FALSE(m.translation.isEmpty()) << m.context.toStdString() << ": " << m.source.toStdString();
        QStringList from, to;
        for (const auto& x : part.globalMatch(m.source)) from << x.captured();
        for (const auto& x : part.globalMatch(m.translation)) to << x.captured();
        from.sort();
        to.sort();
        EXPECT_EQ(from, to) << m.source.toStdString();
    }
}

// The lower layers' texts, made from forms with parts, shown in German: the parts that are texts
// translated in turn, the numbers grouped as German groups them, the others (names) as they are,
// even where they hold a "%2".
TEST(GermanTranslation, TextsMadeFromFormsTakeTheirGermanForm) {
    // Pairs of English text and expected German. "intact" becomes "intakt" as a condition but
    // stays as it is where it is a file's name, and the "%2" in "100%2.TXT" must not be taken for
    // a placeholder. "1400" gains a separator though the English has none. A text that fits no
    // form comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"File successfully recovered", "Datei erfolgreich wiederhergestellt"},
        {"Error 5 occurred reading data from disk.", "Fehler 5 beim Lesen der Daten vom Datenträger."},
        {"Warning: only 1,024 bytes recovered. Error 5 occurred reading data from disk.",
         "Warnung: Nur 1.024 Bytes wiederhergestellt. Fehler 5 beim Lesen der Daten vom Datenträger."},
        {"Warning: only 1,024 bytes recovered", "Warnung: Nur 1.024 Bytes wiederhergestellt"},
        {"Warning: file recovered, but its condition is overwritten 40%, start?: check its contents",
         "Warnung: Datei wiederhergestellt, aber ihr Zustand ist überschrieben 40%, Anfang?: Prüfen Sie ihren Inhalt"},
        {"fragmented?, start?", "fragmentiert?, Anfang?"},
        {"intact, start?, checksum?", "intakt, Anfang?, Prüfsumme?"},
        {"partial, no entry", "teilweise, kein Eintrag"},
        {"Recovering file 100%2.TXT", "Stelle Datei 100%2.TXT wieder her"},
        {"Clearing file intact", "Tilge Datei intact"},
        {"directory missing, recovered into C:\\OUT", "Verzeichnis fehlt, wiederhergestellt in C:\\OUT"},
        {"with 63 sectors per track and 255 heads, track writes reach the disk's first 1,052,835,840 sectors, and "
         "the boot sector puts the volume behind 2,048 hidden sectors: the clear ended at the first sector past them",
         "bei 63 Sektoren je Spur und 255 Köpfen erreichen Spurschreibzugriffe die ersten 1.052.835.840 Sektoren der "
         "Platte, und der Bootsektor legt den Datenträger hinter 2.048 verborgene Sektoren: das Tilgen endete beim "
         "ersten Sektor dahinter"},
        {"the volume's geometry (64 sectors per track, 16 heads) cannot be addressed by track writes, which take 1 to "
         "63 sectors per track: nothing was written",
         "die Geometrie des Datenträgers (64 Sektoren je Spur, 16 Köpfe) ist mit Spurschreibzugriffen nicht "
         "ansprechbar, die 1 bis 63 Sektoren je Spur verlangen: nichts wurde geschrieben"},
        {"Stopped: 2 of 3 files recovered; the rest were not recovered.",
         "Angehalten: 2 von 3 Dateien wiederhergestellt; die übrigen wurden nicht wiederhergestellt."},
        {"Recovery ended: the target disk is full; 1 of 3 files were not recovered.",
         "Wiederherstellung beendet: Der Zieldatenträger ist voll; 1 von 3 Dateien wurden nicht wiederhergestellt."},
        {"Stopped: 1400 of 2500 files done; the rest were not cleared.",
         "Angehalten: 1.400 von 2.500 Dateien bearbeitet; die übrigen wurden nicht getilgt."},
        {"a text of nobody's", "a text of nobody's"},
    };
    for (auto [english, german] : cases) EXPECT_EQ(fnShownText(english), QString::fromUtf8(german)) << english;
    // Only the marker for the root is translated; a real directory's name is left alone.
    EXPECT_EQ(fnShownDirName("(root)"), QStringLiteral("(Stamm)"));
    EXPECT_EQ(fnShownDirName("\\DOCS"), QStringLiteral("\\DOCS"));
}

// Every title, heading and link of the help book is in the translation, and the help window
// shows them in German.
TEST(GermanTranslation, HelpBookTitles) {
    QStringList titles;
    for (const Message& m : readMessages())
        if (m.context == u"Help") titles << m.source;
    const QDir book(QStringLiteral(VANDREL_HELP_DIR));
    // Captures the text between an opening tag and the next closing one. A heading around a link
    // is matched through the link, as the captured text may not contain "<". A heading tag with
    // attributes does not match.
    static const QRegularExpression piece(QStringLiteral("<(?:title|h[1-6]|a [^>]*)>([^<]*)</"));
    for (const QString& name : book.entryList({QStringLiteral("*.html")})) {
        QFile f(book.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(f.readAll());
        for (const auto& m : piece.globalMatch(html))
            EXPECT_TRUE(titles.contains(m.captured(1))) << name.toStdString() << ": " << m.captured(1).toStdString();
    }
    HelpWindow help;
    ASSERT_TRUE(help.available());
    auto* browser = qobject_cast<QTextBrowser*>(help.window());
    ASSERT_TRUE(browser);
    help.showPanel(HELP_PANEL_INDEX);
    EXPECT_EQ(browser->documentTitle(), QStringLiteral("Hilfe zu File Vandrel"));
    EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Die Liste der wiederherstellbaren Dateien")));
    // A second page shows that the title follows the page and is not just that of the index.
    help.showPanel(100);
    EXPECT_EQ(browser->documentTitle(), QStringLiteral("Das Hauptfenster"));
    help.window()->close();
}

// Runs the command through the shell with env as assignments before it, which hold for that
// command alone and leave this process German. Error output is merged in, so messages from the
// shell show up in failures too. The exit status is not looked at, and a failed popen gives an
// empty string.
std::string outputOf(const char* env, const char* command) {
    std::string out;
    FILE* f = popen((std::string(env) + " " + command + " 2>&1").c_str(), "r");
    char buf[4096];
    for (size_t n; f && (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    if (f) pclose(f);
    return out;
}

// The command line is not translated: its texts are the same under a German locale.
TEST(GermanTranslation, TheCommandLineStaysEnglish) {
    auto output = [](const char* env) { return outputOf(env, VANDREL_CLI " help"); };
    const std::string english = output("LANG=C LANGUAGE=");
    // If the program could not start, both runs could print the same shell error and compare as
    // equal; this check rules that out.
    EXPECT_NE(english.find("usage"), std::string::npos) << english;
    EXPECT_EQ(output("LANG=de_DE.UTF-8 LANGUAGE=de"), english);
}

// The desktop program's usage follows the locale as its window does; the manual page is made
// from the English one.
TEST(GermanTranslation, TheDesktopProgramsUsageFollowsTheLocale) {
    // main has set LANG and LANGUAGE to German for this process and its children, so each run
    // states its own values.
    const std::string german = outputOf("LANG=de_DE.UTF-8 LANGUAGE=de LC_ALL=", VANDREL_DESKTOP " --help");
    // rfind with position 0 tries the start of the string only, so this tests how the output
    // begins.
    EXPECT_EQ(german.rfind("Aufruf: file-vandrel [QUELLE...]", 0), 0u) << german;
    EXPECT_NE(german.find("  --no-devices     lässt die Blockgeräte"), std::string::npos) << german;
    const std::string english = outputOf("LANG=C.UTF-8 LANGUAGE= LC_ALL=", VANDREL_DESKTOP " --help");
    EXPECT_EQ(english.rfind("usage: file-vandrel [SOURCE...]", 0), 0u) << english;
}

TEST_F(GermanWindowTest, WithoutAVolumeTheWindowItsMenusAndItsDialogsAreGerman) {
    open({}, {"-n"});
    EXPECT_TRUE(w->windowTitle().startsWith(QStringLiteral("File Vandrel - Gelöschte Dateien wiederherstellen")));
    look(QStringLiteral("the main window"), textsOf(w.get()));
    runCommand(CMD_ABOUT);
    runCommand(CMD_SOME_FILES);
    for (const char* id : {"120", "170"}) {
        // seen[id] would create an empty list for a dialog that never opened, and look would find
        // nothing wrong with it.
        ASSERT_TRUE(seen.count(id)) << "dialog " << id << " did not open";
        look(QStringLiteral("dialog %1").arg(id), seen[id]);
    }
}

TEST_F(GermanWindowTest, WithAVolumeTheListTheDialogsAndTheOutcomesAreGerman) {
    open({erasedImage()}, {"-n"});
    scan();
    // Both erased files must be listed: the later steps need one row to select alone and several
    // to select together.
    ASSERT_EQ(w->model()->shownCount(), 2);
    EXPECT_TRUE(w->statusText().startsWith(QStringLiteral("Suchlauf auf"))) << w->statusText().toStdString();
    EXPECT_EQ(w->model()->headerData(5, Qt::Horizontal).toString(), QStringLiteral("Zustand"));
    look(QStringLiteral("the scanned window"), textsOf(w.get()) << w->statusText());

    runCommand(CMD_SEARCH);
    // One file: the target file dialog, which recovers it onto C:, the home directory; then the
    // same file again cluster by cluster in the prompted dialog, which is cancelled.
    auto selectFirst = [&] {
        // Replaces any earlier selection with the whole first row. A single selected file leads to
        // the target file dialog, several to the target directory dialog.
        w->view()->selectionModel()->select(w->model()->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    selectFirst();
    // Accepts the target file dialog with its proposed values and rejects any other.
    answer = [](QDialog* d) {
        if (d->objectName() == u"132")
            static_cast<TargetFileDialog*>(d)->accept();
        else
            d->reject();
    };
    runCommand(CMD_RECOVER);
    look(QStringLiteral("the status line after a recovery"), {w->statusText()});
    EXPECT_TRUE(w->statusText().contains(QStringLiteral("wiederhergestellt"))) << w->statusText().toStdString();
    // The status is asked for by record, not by row, so the row shown first is mapped to its
    // record.
    const QString rowStatus = w->rowStatusText(w->model()->shownRecord(0));
    EXPECT_TRUE(rowStatus.startsWith(QStringLiteral("Wiederhergestellt nach"))) << rowStatus.toStdString();
    look(QStringLiteral("the row's status"), {rowStatus});
    runCommand(CMD_VIEW);
    selectFirst();
    // Only the target file dialog is accepted; the prompted dialog that follows fails the cast and
    // is rejected, which cancels that recovery.
    answer = [](QDialog* d) {
        auto* t = qobject_cast<TargetFileDialog*>(d);
        if (!t) return d->reject();
        // The first recovery has left the target in place, so this one has to be allowed to
        // replace it.
        t->replace()->setChecked(true);
        t->prompted()->setChecked(true);
        t->accept();
    };
    runCommand(CMD_RECOVER);
    // From here dialogs are rejected again: the directory dialog only has to open for its texts to
    // be gathered.
    answer = nullptr;
    // Both files: the target directory dialog, and the question before a clear.
    w->view()->selectAll();
    runCommand(CMD_RECOVER);
    // No leaves the files uncleared; the question's text is what the test is after.
    prompter.answers = {Prompter::No};
    runCommand(CMD_CLEAR);
    // Checked once after all the commands, as each dialog's texts stay in seen. For 132 they are
    // those of the second opening.
    for (const char* id : {"250", "132", "180", "190", "300"}) {
        ASSERT_TRUE(seen.count(id)) << "dialog " << id << " did not open";
        look(QStringLiteral("dialog %1").arg(id), seen[id]);
    }
    ASSERT_FALSE(prompter.boxes.empty());
    for (const auto& box : prompter.boxes) look(QStringLiteral("a message box"), {box.text});
}

// The drive list's entries and tooltips (a volume, a split raw image, the directories), a thorough
// scan's row (a file whose first cluster a live file holds now), and the status tooltips of a
// batch's failed rows (a target that exists, an overwritten file) and the clear refused on the
// container: German, with sizes grouped as German groups them.
TEST_F(GermanWindowTest, TheDriveListAThoroughScansRowAndABatchsFailedRowsAreGerman) {
    if (vt::run("command -v split >/dev/null") != 0) GTEST_SKIP() << "split is not installed";
    vt::FatImage img(dir.file("fat.img"), 16384, "-F 16");
    img.mkdir("/SUB");
    img.put("/README.TXT", std::string(3000, 'r'));
    img.put("/GONE.TXT", std::string(3000, 'g'));
    img.del("/README.TXT");
    img.del("/GONE.TXT");
    img.put("/SUB/LIVE.TXT", std::string(3000, 'l'));  // takes the first erased file's clusters
    vt::FatImage small(dir.file("small.img"), 4096);
    small.put("/OLD.TXT", std::string(500, 'o'));
    small.del("/OLD.TXT");
    // Cuts the 4 MiB image into four segments of 1 MiB, disk.001 to disk.004. The tooltip checked
    // below must give 4,194,304 bytes, the size of the whole disk and not of its first segment.
    ASSERT_EQ(vt::run("split -b 1M -d -a 3 --numeric-suffixes=1 " + vt::sh(small.path()) + " " + vt::sh(dir.file("disk."))), 0);
    // Comes after SetUp has cleared the profile and before the window opens.
    HostProfileWriteString("ThoroughScan", "1");
    // Only the first segment of the split image is named.
    open({img.path(), dir.file("disk.001")}, {"-n"});

    auto* drives = w->findChild<QComboBox*>(QStringLiteral("101"));
    ASSERT_TRUE(drives);
    QStringList tips;
    for (int i = 0; i < drives->count(); ++i) tips << drives->itemData(i, Qt::ToolTipRole).toString();
    const QString all = tips.join(QLatin1Char('\n'));
    // The image was made with 16384 KiB, which is 16,777,216 bytes, shown with dots as German
    // groups them. The tooltips are joined, so the order of the drives does not matter.
    EXPECT_TRUE(all.contains(QStringLiteral("fat.img (FAT, 16.777.216 Bytes)"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("disk.001 (Container: geteiltes Rohabbild; FAT, 4.194.304 Bytes)")))
        << all.toStdString();
    QStringList entries;
    for (int i = 0; i < drives->count(); ++i) entries << drives->itemText(i);
    EXPECT_TRUE(entries.join(QLatin1Char(' ')).contains(QStringLiteral("disk.001 (geteiltes Rohabbild)")))
        << entries.join(QLatin1Char('|')).toStdString();

    scan();
    look(QStringLiteral("the thoroughly scanned window"), textsOf(w.get()));
    // -1 means not found; both are checked before they are used as rows.
    int overwritten = -1, readme = -1;
    for (int r = 0; r < w->model()->shownCount(); ++r) {
        const QString name = w->model()->index(r, 0).data().toString();
        // Erasing a file on FAT overwrites the first character of its short name, so only the rest
        // of README.TXT can be relied on.
        if (name.endsWith(QStringLiteral("EADME.TXT"))) readme = r;
        // The word must fill a whole cell, in whichever column it stands.
        for (int c = 0; c < w->model()->columnCount(); ++c)
            if (w->model()->index(r, c).data().toString() == QStringLiteral("überschrieben")) overwritten = r;
    }
    // Gathered only so that the failure message below can show what the scan did list.
    QStringList rows;
    for (int r = 0; r < w->model()->shownCount(); ++r)
        for (int c = 0; c < w->model()->columnCount(); ++c) rows << w->model()->index(r, c).data().toString();
    ASSERT_GE(overwritten, 0) << "the thorough scan lists the overwritten file: " << rows.join(QLatin1Char('|')).toStdString();
    ASSERT_GE(readme, 0);

    // Every row into C:\OUT, where one target is there already: the overwritten file and the
    // one whose target exists fail.
    std::filesystem::create_directory(dir.file("OUT"));
    // Drops the lost first character and puts "x" in its place, so the file written is
    // OUT/xEADME.TXT. The batch has to choose that same name for the row to fail on an existing
    // target, as checked below.
    const std::string taken = w->model()->index(readme, 0).data().toString().mid(1).toStdString();
    vt::writeFile(dir.file("OUT/x" + taken), "there");
    QString directoryTip;
    // Captures directoryTip by reference and reads it while the dialog is open; answer is cleared
    // right after the command, so no later dialog can call this.
    answer = [&](QDialog* d) {
        auto* t = qobject_cast<TargetDirDialog*>(d);
        if (!t) return d->reject();
        directoryTip = t->drives()->itemData(0, Qt::ToolTipRole).toString();
        t->drives()->setCurrentText(QStringLiteral("C:"));
        t->directory()->setText(QStringLiteral("\\OUT\\"));
        t->accept();
    };
    w->view()->selectAll();
    runCommand(CMD_RECOVER);
    answer = nullptr;
    EXPECT_TRUE(directoryTip.startsWith(QStringLiteral("Verzeichnis /"))) << directoryTip.toStdString();
    look(QStringLiteral("the status line after the batch"), {w->statusText()});
    QStringList rowTips;
    // One status for each shown row, in order, so the row numbers found before the batch still
    // serve as indexes, provided the batch leaves the list's order as it was.
    for (int r = 0; r < w->model()->shownCount(); ++r) rowTips << w->rowStatusText(w->model()->shownRecord(r));
    look(QStringLiteral("the rows' statuses"), rowTips);
    EXPECT_TRUE(rowTips[overwritten].startsWith(QStringLiteral("Nicht wiederhergestellt"))) << rowTips[overwritten].toStdString();
    EXPECT_TRUE(rowTips[readme].startsWith(QStringLiteral("Nicht wiederhergestellt"))) << rowTips[readme].toStdString();

    // The container: a clear is refused, in German, with the way to a copy.
    closeWindow();
    open({dir.file("disk.001")}, {"-n"});
    scan();
    w->view()->selectAll();
    // With Yes at hand, a question alone would not stop the clear: it has to be refused by the
    // program itself.
    prompter.answers = {Prompter::Yes};
    runCommand(CMD_CLEAR);
    ASSERT_FALSE(prompter.boxes.empty());
    // The refusal is expected to be the last box shown.
    const QString refusal = prompter.boxes.back().text;
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("Hier kann nichts getilgt werden: "))) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QStringLiteral("ist ein Container (geteiltes Rohabbild), der nur gelesen wird")))
        << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QStringLiteral("und seine weiteren Segmente der Reihe nach in eine Datei")))
        << refusal.toStdString();
    for (const auto& box : prompter.boxes) look(QStringLiteral("a message box"), {box.text});
}

}  // namespace
