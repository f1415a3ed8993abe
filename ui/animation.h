// The bird's flight above the progress bar, and the colour mapping that gives the bitmaps'
// background the window's colour.
#pragma once
#include <QImage>
#include "core/vandrel.h"

typedef ULONG HBITMAP;  // a bitmap of the window's: 1-based, 0 names none

enum : int { FLIGHT_STEP = 5, ANIMATION_PERIOD_MS = 250 };

struct SWP {
    ULONG fl;
    int32 cy, cx, y, x;
    HWND hwndInsertBehind;
    HWND hwnd;
};

struct MAXFLIGHT {
    ULONG xLeft;
    ULONG xRight;
};

// The flight's state: its frames, the slot and direction it is in, and where the bird is.
struct FLIGHT {
    HBITMAP hBitMapRest;
    HBITMAP ahBitMapRight[8];
    HBITMAP ahBitMapLeft[8];
    int32 iCurrBitMap;
    uchar8 fDirection;  // 1: flying right
    uchar8 fAnimate;    // 1: in flight
    MAXFLIGHT MaxFlight;
    SWP swpBitMap;      // where the flying bird is
    SWP swpBitMapRest;  // where the bird rests
};

// Frame handles: the resting bird and the eight-slot cycles (slots 5 to 7 repeat 3, 2, 1).
// hRest and the five handles of each direction name the caller's bitmaps.
void fnSetBitmapHandles(FLIGHT* p, HBITMAP hRest, const HBITMAP (&ahRight)[5], const HBITMAP (&ahLeft)[5]);
// The resting place and the flight range from the bar's left edge and width. The right limit is
// never left of the left one, so a bar narrower than the bird keeps the bird in place.
void fnSetFlightGeometry(FLIGHT* p, int32 xRest, int32 yRest, int32 cxBird, int32 cyBird, int32 xBar, int32 cxBar);
// One tick: the next slot, five pixels on, or a turn that stays in place at an edge. Returns the
// bitmap to show; swpBitMap holds the new position.
HBITMAP fnFlightTick(FLIGHT* p);
// Starts (fAnimate = 1) and ends a flight; the end puts the bird back at its resting place and
// keeps the slot and direction for the next flight.
bool fnStartFlight(FLIGHT* p);  // true when the timer must be started
void fnEndFlight(FLIGHT* p);

// Sets the colour-table entries of the first two pixels of the bottom row to toColor; only
// indexed images of 1 or 8 bits change, and only entries that exist.
void fnMapBitmapColors(QImage* pBitmap, QRgb toColor);
