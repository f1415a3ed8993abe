// The bird's flight, the colour mapping of its bitmaps, and the drive size of the scanning text.
#include <gtest/gtest.h>
#include <QImage>
#include <memory>

#include "ui/animation.h"
#include "ui/status_texts.h"

namespace {

// The flight tests need no window or timer: they set a geometry, start the flight and call
// fnFlightTick by hand, checking the bitmap handle it returns and the position kept in FLIGHT. The
// bitmap tests compare colour tables before and after fnMapBitmapColors and look at the corners of
// the shipped art. The last test checks the size text alone.
struct Flight {
    std::unique_ptr<FLIGHT> p = std::make_unique<FLIGHT>();
    Flight() {
        // The handles are plain numbers, all different, so a returned one tells both direction and
        // frame: 4 is the third right frame, 9 the third left one.
        const HBITMAP right[5] = {2, 3, 4, 5, 6}, left[5] = {7, 8, 9, 10, 11};
        fnSetBitmapHandles(p.get(), 1, right, left);
    }
};

}  // namespace

TEST(Flight, TurnsOnTheTickThatWouldPassTheRightEdgeWithoutMoving) {
    Flight f;
    // Rest at 300; the bar from 100, 289 wide, for an 87-wide bird: right limit 302.
    fnSetFlightGeometry(f.p.get(), 300, 0, 87, 47, 100, 289);
    ASSERT_EQ(f.p->MaxFlight.xRight, 302u);
    ASSERT_TRUE(fnStartFlight(f.p.get()));
    // A step to 305 would pass 302, so this tick only turns the bird and moves the slot from 0 to
    // 1.
    EXPECT_EQ(fnFlightTick(f.p.get()), 8u);  // the left frame of slot 1 (bird_left_2)
    EXPECT_EQ(f.p->swpBitMap.x, 300);
    EXPECT_EQ(f.p->fDirection, 0);
    EXPECT_EQ(fnFlightTick(f.p.get()), 9u);  // slot 2, five pixels left
    EXPECT_EQ(f.p->swpBitMap.x, 295);
}

TEST(Flight, TheSlotsPlayTheFiveFramesForthAndBack) {
    Flight f;
    fnSetFlightGeometry(f.p.get(), 0, 0, 87, 47, 0, 1000);
    fnStartFlight(f.p.get());
    std::vector<HBITMAP> shown;
    for (int i = 0; i < 9; ++i) shown.push_back(fnFlightTick(f.p.get()));
    // A tick advances the slot before showing it, so slot 1 comes first. Slots 0 to 7 hold frames
    // 1 2 3 4 5 4 3 2, and the ninth tick is back at slot 1.
    EXPECT_EQ(shown, (std::vector<HBITMAP>{3, 4, 5, 6, 5, 4, 3, 2, 3}));
    EXPECT_EQ(f.p->swpBitMap.x, 45);
}

TEST(Flight, TheSecondFlightStartsAtRestWithTheSlotAndDirectionOfTheFirst) {
    Flight f;
    fnSetFlightGeometry(f.p.get(), 10, 0, 87, 47, 0, 200);  // right limit 113
    fnStartFlight(f.p.get());
    for (int i = 0; i < 23; ++i) fnFlightTick(f.p.get());  // 20 steps right, then turns, 2 left
    // The turning tick advances the slot too: 23 mod 8 is 7, so the next flight begins with slot
    // 0.
    const int32 slot = f.p->iCurrBitMap;
    EXPECT_EQ(f.p->fDirection, 0);
    fnEndFlight(f.p.get());
    EXPECT_EQ(f.p->swpBitMap.x, 10);
    EXPECT_EQ(f.p->fAnimate, 0);
    ASSERT_TRUE(fnStartFlight(f.p.get()));
    EXPECT_FALSE(fnStartFlight(f.p.get()));  // already flying: no second timer
    EXPECT_EQ(fnFlightTick(f.p.get()), f.p->ahBitMapLeft[(slot + 1) % 8]);
    EXPECT_EQ(f.p->swpBitMap.x, 5);
}

TEST(Flight, StaysOnTheWindowWhenTheBarIsNarrowOrTheBirdNearTheLeftEdge) {
    struct Case {
        // In the first and third cases the bar is narrower than the bird: 0 + 50 - 87 is -37, no
        // usable right limit. In the second, a step from 3 to -2 would leave the window.
        int32 xRest, xBar, cxBar;
    } cases[] = {{0, 0, 50}, {3, 0, 300}, {2, 2, 40}};
    for (const Case& c : cases) {
        Flight f;
        fnSetFlightGeometry(f.p.get(), c.xRest, 0, 87, 47, c.xBar, c.cxBar);
        EXPECT_GE(f.p->MaxFlight.xRight, f.p->MaxFlight.xLeft);
        // fnStartFlight keeps the direction it finds, so this has to come before it.
        f.p->fDirection = 0;  // flying left first
        fnStartFlight(f.p.get());
        for (int i = 0; i < 200; ++i) {
            fnFlightTick(f.p.get());
            EXPECT_GE(f.p->swpBitMap.x, 0) << c.xRest << " " << c.cxBar;
            EXPECT_LE(f.p->swpBitMap.x, std::max(c.xRest, c.xBar + c.cxBar));
        }
    }
}

TEST(BitmapColors, OnlyTheEntriesOfTheFirstTwoBottomPixelsChange) {
    struct Case {
        uint first, second;
        std::vector<int> changed;
    } cases[] = {{7, 7, {7}}, {0, 15, {0, 15}}};
    const QRgb to = 0x00123456;
    for (const Case& c : cases) {
        QImage img(4, 3, QImage::Format_Indexed8);
        QList<QRgb> colors;
        for (int i = 0; i < 256; ++i) colors << qRgb(i, i, i);
        // The table goes in before the pixels, as setPixel refuses an index past its end.
        img.setColorTable(colors);
        img.fill(3);
        img.setPixel(0, 2, c.first);  // the bottom row comes first in the bitmap's bits
        img.setPixel(1, 2, c.second);
        fnMapBitmapColors(&img, to);
        for (int i = 0; i < 256; ++i) {
            const bool fChanged = std::count(c.changed.begin(), c.changed.end(), i) > 0;
            EXPECT_EQ(img.color(i), fChanged ? qRgb(0x12, 0x34, 0x56) : qRgb(i, i, i)) << i;
        }
    }
}

TEST(BitmapColors, LeavesOtherDepthsAndMissingEntriesAlone) {
    QImage rgb(4, 4, QImage::Format_RGB888);
    rgb.fill(Qt::gray);
    const QImage before = rgb;
    fnMapBitmapColors(&rgb, 0x00FF0000);
    EXPECT_EQ(rgb, before);
    fnMapBitmapColors(nullptr, 0x00FF0000);  // accepted and ignored

    // A pixel whose index lies past a short colour table adds no entry.
    QImage small(2, 1, QImage::Format_Indexed8);
    small.setColorTable({qRgb(1, 1, 1), qRgb(2, 2, 2)});
    small.setPixel(0, 0, 1);
    // With two entries in the table setPixel would refuse index 9, so the byte is written
    // directly.
    small.bits()[1] = 9;
    fnMapBitmapColors(&small, 0x00FF0000);
    EXPECT_EQ(small.colorCount(), 2);
    EXPECT_EQ(small.color(1), qRgb(0xFF, 0, 0));
    EXPECT_EQ(small.color(0), qRgb(1, 1, 1));
}

TEST(BitmapColors, TheShippedBirdsHaveTheirBackgroundInTheBottomCorner) {
    for (const char* name : {"bird_rest", "bird_right_1", "bird_right_5", "bird_left_1", "bird_left_5"}) {
        QImage img(QStringLiteral(":/art/%1.png").arg(name));
        ASSERT_EQ(img.format(), QImage::Format_Indexed8) << name;
        EXPECT_EQ(img.size(), QSize(87, 47)) << name;
        // Row 46 is the last of 47; these two pixels choose the entries that fnMapBitmapColors
        // changes.
        const QRgb corner = img.pixel(0, 46);
        EXPECT_EQ(img.pixel(1, 46), corner) << name;
        EXPECT_EQ(img.pixel(0, 0), corner) << name;  // the same colour all around the bird
    }
}

// Sizes are cut, not rounded: 9999999 stays "9.9". From ten million on, whole millions are shown,
// grouped by commas.
TEST(ScanText, DriveSizes) {
    const std::pair<uint64_t, const char*> cases[] = {
        {368640, "3."}, {1457664, "1.4"}, {9999999, "9.9"}, {10000000, "10"}, {2147155968, "2,147"}, {99999, "0."},
    };
    for (auto [bytes, text] : cases) EXPECT_EQ(fnDriveSizeText(bytes).toStdString(), text) << bytes;
}
