/*
 * Places a status line, a progress bar and an animated bird by hand and moves the bird with a
 * timer. The flight's state lives in flight_: startFlight starts the timer only when fnStartFlight
 * agrees, each tick advances that state and shows the bitmap it names, and endFlight returns the
 * bird to rest. layOut gives the bar a range equal to the panel's width and emits that width, so
 * the arm positions that come back are in pixels of the bar. A double-click on the bird leaves the
 * panel as a signal.
 */
#include "ui/flight_panel.h"

#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>

namespace {
const int kBirdWidth = 87, kBirdHeight = 47;
}

FlightPanel::FlightPanel(QWidget* parent) : QWidget(parent) {
    bird_ = new QLabel(this);
    bird_->setObjectName(QStringLiteral("119"));
    bird_->setFixedSize(kBirdWidth, kBirdHeight);
    // QLabel has no double-click signal, so the panel watches the bird's events itself in
    // eventFilter.
    bird_->installEventFilter(this);
    status_ = new QLabel(tr("Double-click the Vandrel to start"), this);
    status_->setObjectName(QStringLiteral("109"));
    status_->setAlignment(Qt::AlignCenter);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("118"));
    bar_->setTextVisible(false);
    bar_->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #808080; background: white; }"
                                       "QProgressBar::chunk { background: #0000FF; }"));
    bar_->hide();

    timer_ = new QTimer(this);
    timer_->setInterval(ANIMATION_PERIOD_MS);
    connect(timer_, &QTimer::timeout, this, &FlightPanel::onTimer);
    loadBitmaps();
}

QSize FlightPanel::sizeHint() const { return {360, kBirdHeight + 40}; }
QSize FlightPanel::minimumSizeHint() const { return {kBirdWidth + 20, kBirdHeight + 40}; }

void FlightPanel::setStatus(const QString& text) { status_->setText(text); }
QString FlightPanel::statusText() const { return status_->text(); }

void FlightPanel::showBar() {
    bar_->setValue(0);
    bar_->show();
}

void FlightPanel::hideBar() { bar_->hide(); }

void FlightPanel::setProgress(unsigned percent, ULONG cxSlider, bool fScan) {
    // With cxSlider 400, 50 percent of a scan gives full 300 and arm 150; the same percentage of
    // another request gives 200.
    const ULONG full = fScan ? cxSlider * 75 / 100 : cxSlider;
    const ULONG arm = (ULONG)(percent * full / 100) & 0xFFFF;
    // The width in cxSlider may differ from the bar's present range, so the arm is held to the
    // bar's maximum; QProgressBar ignores a value outside its range.
    bar_->setValue((int)std::min<ULONG>(arm, (ULONG)bar_->maximum()));
}

void FlightPanel::setArm(unsigned position) { bar_->setValue((int)std::min<unsigned>(position, (unsigned)bar_->maximum())); }

// The bitmaps' background takes the window's background colour, which the panel has from its
// parent.
void FlightPanel::loadBitmaps() {
    // The order of the names fixes the handles, which are positions counted from 1: rest is 1,
    // right 2 to 6, left 7 to 11. A name added or moved here must be matched in the handle arrays
    // below.
    QStringList names = {QStringLiteral("bird_rest")};
    for (int i = 1; i <= 5; ++i) names << QStringLiteral("bird_right_%1").arg(i);
    for (int i = 1; i <= 5; ++i) names << QStringLiteral("bird_left_%1").arg(i);
    for (const QString& n : names) bitmaps_.append(QImage(QStringLiteral(":/art/%1.png").arg(n)));
    const HBITMAP ahRight[5] = {2, 3, 4, 5, 6}, ahLeft[5] = {7, 8, 9, 10, 11};
    fnSetBitmapHandles(&flight_, 1, ahRight, ahLeft);

    const QRgb background = palette().color(QPalette::Window).rgb();
    for (QImage& image : bitmaps_) fnMapBitmapColors(&image, background);
    for (const QImage& image : bitmaps_) pixmaps_.append(QPixmap::fromImage(image));
    showBitmap(flight_.hBitMapRest);
}

void FlightPanel::startFlight() {
    if (fnStartFlight(&flight_)) timer_->start();
}

void FlightPanel::endFlight() {
    timer_->stop();
    fnEndFlight(&flight_);
    showBitmap(flight_.hBitMapRest);
    placeBird();
}

void FlightPanel::stopFlapping() { timer_->stop(); }

void FlightPanel::layOut() {
    const int w = width();
    const int yStatus = kBirdHeight + 2;
    const int cyStatus = status_->sizeHint().height();
    status_->setGeometry(0, yStatus, w, cyStatus);
    const int ySlider = yStatus + cyStatus + 2;
    bar_->setGeometry(0, ySlider, w, 10);
    // A range of 0 to 0 would turn QProgressBar into a busy indicator, so a panel without width
    // still gets a maximum of 1.
    bar_->setRange(0, std::max(w, 1));
    // At a width of 360 the bird rests at x = (360 - 87) / 2 = 136; a panel narrower than the bird
    // rests it at 0.
    const int xRest = std::max((w - kBirdWidth) / 2, 0);
    fnSetFlightGeometry(&flight_, xRest, 0, kBirdWidth, kBirdHeight, 0, w);
    emit barWidthChanged((ULONG)std::max(w, 0));
    placeBird();
}

void FlightPanel::placeBird() {
    const SWP& swp = flight_.fAnimate ? flight_.swpBitMap : flight_.swpBitMapRest;
    bird_->setGeometry(swp.x, swp.y, swp.cx, swp.cy);
    bird_->raise();
    bird_->show();
}

void FlightPanel::showBitmap(HBITMAP h) {
    // Handle 0 or one past the last pixmap leaves the bitmap already shown in place.
    if (h == 0 || (int)h > pixmaps_.size()) return;
    shownBitmap_ = h;
    bird_->setPixmap(pixmaps_[(int)h - 1]);
}

void FlightPanel::onTimer() {
    if (!flight_.fAnimate) return;
    showBitmap(fnFlightTick(&flight_));
    placeBird();
}

void FlightPanel::resizeEvent(QResizeEvent*) { layOut(); }

bool FlightPanel::eventFilter(QObject* watched, QEvent* e) {
    if (watched == bird_ && e->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        emit birdDoubleClicked();
        return true;
    }
    return QWidget::eventFilter(watched, e);
}
