/*
 * Shows the help book's pages from the program's resources, with titles, headings and link texts
 * translated as each page loads. showPanel turns a panel number into a page, falls back to the
 * index when that page does not exist, and picks the window: the main browser, or a browser that
 * is a child of the active modal dialog. shown_ remembers that choice and becomes null when a
 * dialog's browser is destroyed. The browser is filled before it is fitted to the screen and
 * shown.
 */
#include "ui/help.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <algorithm>
#include <QTextBrowser>
#include <QUrl>
#include <utility>

extern const char* const g_apszHelpTitles[];  // ui/help_titles.cpp

namespace {

// The book's pages with their titles, headings and links in the user's language.
class HelpBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    // Other resource types, such as images, and pages that did not load as bytes pass through
    // unchanged; only HTML bytes are decoded and translated.
    QVariant loadResource(int type, const QUrl& name) override {
        QVariant page = QTextBrowser::loadResource(type, name);
        if (type != QTextDocument::HtmlResource || page.typeId() != QMetaType::QByteArray) return page;
        return translatedTitles(QString::fromUtf8(page.toByteArray()));
    }

private:
    static QString translatedTitles(const QString& html) {
        // Built once, on the first page, from an array that must end with a null pointer. Only
        // texts in this set are looked up for translation; the others stay as the page has them.
        static const QSet<QString> titles = [] {
            QSet<QString> set;
            for (const char* const* p = g_apszHelpTitles; *p; ++p) set.insert(QString::fromUtf8(*p));
            return set;
        }();
        // Group 1 is the opening tag, group 2 the text up to the next tag, group 3 the start of
        // the closing tag. In <h2>Sort</h2> only Sort is replaced; a heading with another tag
        // inside its text does not match and keeps its wording.
        static const QRegularExpression piece(QStringLiteral("(<(?:title|h[1-6]|a [^>]*)>)([^<]*)(</)"));
        QString out;
        qsizetype at = 0;
        for (const QRegularExpressionMatch& m : piece.globalMatch(html)) {
            const QString text = m.captured(2);
            // Copies everything from the last replaced text up to this one, the opening tag
            // included, so the markup around the texts stays as it is.
            out += html.mid(at, m.capturedStart(2) - at);
            out += titles.contains(text) ? QCoreApplication::translate("Help", text.toUtf8().constData()) : text;
            at = m.capturedEnd(2);
        }
        return out + html.mid(at);
    }
};

}  // namespace

int fnHelpPanelOfItem(int id) {
    // Items of the main window and the panels that explain them; the sort items share the Sort
    // panel, the include items the Include panel, the select items the Select panel.
    static const std::pair<int, int> kItems[] = {
        {140, 140}, {141, 141}, {101, 101}, {108, 108}, {130, 130}, {131, 131}, {165, 165}, {157, 157}, {149, 149},
        {167, 167}, {145, 145}, {146, 146}, {158, 158}, {166, 166}, {161, 161}, {142, 161}, {143, 161},
        {144, 161}, {162, 162}, {151, 162}, {150, 162}, {154, 142}, {153, 142},
    };
    // Several items can lead to one panel: 151 and 150 both give 162. An id not in the table gives
    // 0.
    for (auto [item, panel] : kItems)
        if (item == id) return panel;
    return 0;
}

QString HelpWindow::pageOf(int panel) {
    if (panel == HELP_PANEL_USING) return QStringLiteral(":/help/using.html");
    if (panel == HELP_PANEL_INDEX) return QStringLiteral(":/help/index.html");
    return QStringLiteral(":/help/panel_%1.html").arg(panel);
}

namespace {

const char* const kHelpName = "help";

QTextBrowser* newBrowser(QWidget* owner) {
    auto* browser = new HelpBrowser(owner);
    // A widget with a parent would be drawn inside it; the Window flag makes it a window of its
    // own while the dialog still owns and deletes it.
    if (owner) browser->setWindowFlags(Qt::Window);
    browser->setWindowTitle(QStringLiteral("File Vandrel"));
    browser->setObjectName(QString::fromLatin1(kHelpName));
    browser->setOpenLinks(true);
    browser->setSearchPaths({QStringLiteral(":/help")});
    browser->resize(560, 480);
    auto* close = new QAction(browser);
    close->setShortcut(Qt::Key_Escape);
    close->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(close, &QAction::triggered, browser, &QWidget::close);
    browser->addAction(close);
    return browser;
}

// The window's frame and title, which the window manager adds outside it.
const QSize kFrameRoom(16, 48);

void fitScreen(QWidget* w, const QScreen* screen) {
    if (!screen) return;
    const QRect avail = screen->availableGeometry();
    // On a screen with 500 usable pixels in height, a browser of 480 shrinks to 452, which leaves
    // 48 for the title and frame.
    w->resize(w->size().boundedTo(avail.size() - kFrameRoom));
    QRect frame(w->pos(), w->size() + kFrameRoom);
    if (!avail.contains(frame)) {
        // Right and bottom are pulled in first and left and top last, so where both cannot hold,
        // the top left corner stays on the screen.
        frame.moveRight(std::min(frame.right(), avail.right()));
        frame.moveBottom(std::min(frame.bottom(), avail.bottom()));
        frame.moveLeft(std::max(frame.left(), avail.left()));
        frame.moveTop(std::max(frame.top(), avail.top()));
        w->move(frame.topLeft());
    }
}

}  // namespace

HelpWindow::HelpWindow() : browser_(newBrowser(nullptr)) {}

HelpWindow::~HelpWindow() { delete browser_; }

bool HelpWindow::available() const { return QFile::exists(pageOf(HELP_PANEL_INDEX)); }

QWidget* HelpWindow::window() const { return browser_; }

QWidget* HelpWindow::shownWindow() const { return shown_; }

void HelpWindow::showPanel(int panel) {
    QString page = pageOf(panel);
    if (!QFile::exists(page)) page = pageOf(HELP_PANEL_INDEX);
    // A modal dialog blocks every window but its own: its help is one of them.
    QWidget* modal = QApplication::activeModalWidget();
    QTextBrowser* browser = browser_;
    if (modal && modal != browser_) {
        // The dialog's own help window is found by name among its direct children and used again,
        // so repeated requests do not pile up windows.
        browser = modal->findChild<QTextBrowser*>(QString::fromLatin1(kHelpName), Qt::FindDirectChildrenOnly);
        if (!browser) {
            browser = newBrowser(modal);
            browser->move(modal->geometry().topLeft() + QPoint(40, 40));
        }
    }
    shown_ = browser;
    browser->setSource(QUrl(QStringLiteral("qrc") + page));
    // The dialog's screen is used when there is one, so that help opened from a dialog is fitted
    // to the screen the dialog is on.
    fitScreen(browser, (modal ? modal : browser)->screen());
    browser->show();
    browser->raise();
    browser->activateWindow();
}
