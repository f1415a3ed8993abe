// The status line, the bird and the progress bar of the main window: the bird rests above the
// middle of the bar and flies along it while a request runs, placed by hand because it moves
// over its siblings.
#pragma once
#include <QVector>
#include <QWidget>
#include "ui/animation.h"

class QLabel;
class QProgressBar;
class QTimer;

class FlightPanel : public QWidget {
    Q_OBJECT
public:
    explicit FlightPanel(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    void setStatus(const QString& text);
    QString statusText() const;

    // The bar shows from 0 while a request runs; its arm goes to cxSlider at 100 percent, and to
    // a position the worker gives. A scan's 100 percent is three quarters of cxSlider: the worker
    // moves the arm the rest of the way when it builds the list.
    void showBar();
    void hideBar();
    void setProgress(unsigned percent, ULONG cxSlider, bool fScan);
    void setArm(unsigned position);

    // The flight: from a request's start to its end; stopFlapping holds the bird where it is.
    void startFlight();
    void endFlight();
    void stopFlapping();
    // Places the status line, the bar and the bird for the panel's width.
    void layOut();

    const FLIGHT& flight() const { return flight_; }
    // The bitmap a handle names (1-based), as the panel shows it.
    const QImage& bitmap(HBITMAP h) const { return bitmaps_[(int)h - 1]; }
    HBITMAP shownBitmap() const { return shownBitmap_; }

signals:
    void birdDoubleClicked();
    // The bar's width, which the worker takes as the arm's full position.
    void barWidthChanged(ULONG cxSlider);

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void loadBitmaps();
    void onTimer();
    void placeBird();
    void showBitmap(HBITMAP h);

    QLabel* bird_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QTimer* timer_ = nullptr;
    QVector<QImage> bitmaps_;
    QVector<QPixmap> pixmaps_;
    HBITMAP shownBitmap_ = 0;
    FLIGHT flight_{};
};
