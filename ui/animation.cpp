/*
 * Steps the bird back and forth within a range of x positions and picks the frame for each tick.
 * The FLIGHT record carries all state between calls: fnSetBitmapHandles fills the frames and
 * clears fAnimate, which fnSetFlightGeometry reads, so the handles come first. Colour mapping is
 * separate and works on an image's colour table.
 */
#include "ui/animation.h"

#include <algorithm>

void fnSetBitmapHandles(FLIGHT* p, HBITMAP hRest, const HBITMAP (&ahRight)[5], const HBITMAP (&ahLeft)[5]) {
    p->hBitMapRest = hRest;
    static const int kSlotFrame[8] = {0, 1, 2, 3, 4, 3, 2, 1};
    for (int i = 0; i < 8; ++i) {
        p->ahBitMapRight[i] = ahRight[kSlotFrame[i]];
        p->ahBitMapLeft[i] = ahLeft[kSlotFrame[i]];
    }
    p->fDirection = 1;
    p->iCurrBitMap = 0;
    p->fAnimate = 0;
}

void fnSetFlightGeometry(FLIGHT* p, int32 xRest, int32 yRest, int32 cxBird, int32 cyBird, int32 xBar, int32 cxBar) {
    p->swpBitMapRest.x = xRest;
    p->swpBitMapRest.y = yRest;
    p->swpBitMapRest.cx = cxBird;
    p->swpBitMapRest.cy = cyBird;
    // A bird in flight keeps its x when the layout changes, while its height and size follow at
    // once. If the new range leaves it too far right, the next ticks turn it and bring it back in
    // steps.
    if (!p->fAnimate) p->swpBitMap = p->swpBitMapRest;
    p->swpBitMap.y = yRest;
    p->swpBitMap.cx = cxBird;
    p->swpBitMap.cy = cyBird;
    const int32 xLeft = std::max(xBar, 0);
    p->MaxFlight.xLeft = (ULONG)xLeft;
    // The bird's width is taken off so that its right edge stops at the bar's end: a bar at 10 of
    // width 100 and a bird of 30 give a limit of 80.
    p->MaxFlight.xRight = (ULONG)std::max(xLeft, xBar + cxBar - cxBird);
}

HBITMAP fnFlightTick(FLIGHT* p) {
    p->iCurrBitMap = (p->iCurrBitMap + 1) % 8;
    // The limits are compared as signed numbers, since x minus the step can fall below zero near
    // the left edge.
    const int32 xLeft = (int32)p->MaxFlight.xLeft, xRight = (int32)p->MaxFlight.xRight;
    int32 x = p->swpBitMap.x;
    HBITMAP shown;
    if (p->fDirection) {
        // With a limit of 80 and x at 78, 83 is too far: the bird turns at 78 and the next tick
        // moves it to 73.
        if (x + FLIGHT_STEP > xRight) {
            shown = p->ahBitMapLeft[p->iCurrBitMap];
            p->fDirection = 0;
        } else {
            x += FLIGHT_STEP;
            shown = p->ahBitMapRight[p->iCurrBitMap];
        }
    } else {
        if (x - FLIGHT_STEP < xLeft) {
            shown = p->ahBitMapRight[p->iCurrBitMap];
            p->fDirection = 1;
        } else {
            x -= FLIGHT_STEP;
            shown = p->ahBitMapLeft[p->iCurrBitMap];
        }
    }
    p->swpBitMap.x = x;
    return shown;
}

bool fnStartFlight(FLIGHT* p) {
    if (p->fAnimate) return false;
    p->fAnimate = 1;
    return true;
}

void fnEndFlight(FLIGHT* p) {
    if (p->fAnimate) {
        p->fAnimate = 0;
        p->swpBitMap.x = p->swpBitMapRest.x;
    }
}

void fnMapBitmapColors(QImage* pBitmap, QRgb toColor) {
    if (!pBitmap || pBitmap->isNull() || pBitmap->height() < 1) return;
    const QImage::Format f = pBitmap->format();
    if (f != QImage::Format_Indexed8 && f != QImage::Format_Mono && f != QImage::Format_MonoLSB) return;
    const int yBottom = pBitmap->height() - 1;
    // An image one pixel wide has no second pixel; its index then stays -1 and is skipped below.
    const int cPixels = std::min(pBitmap->width(), 2);
    // Rebuilding the colour from its three parts makes it opaque, whatever alpha toColor carries.
    const QRgb color = qRgb(qRed(toColor), qGreen(toColor), qBlue(toColor));
    int aiIndex[2] = {-1, -1};
    for (int x = 0; x < cPixels; ++x) aiIndex[x] = pBitmap->pixelIndex(x, yBottom);
    // Changing a table entry recolours every pixel that uses this index, which is how two corner
    // pixels change the whole background.
    for (int i : aiIndex)
        if (i >= 0 && i < pBitmap->colorCount()) pBitmap->setColor(i, color);
}
