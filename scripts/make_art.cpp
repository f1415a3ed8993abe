// Draws the program's own art: the resting bird, five wing phases flying right and five
// flying left (87 x 47, 8-bit indexed, background in palette entry 0 so that its colour can be
// mapped to the window's), and the program and status icons. Run by hand; the PNGs it writes
// are committed under resources/art/, and the program icon at the sizes of the desktop's icon
// theme under resources/icons/hicolor/.
//   make_art OUTPUT_DIR [ICON_THEME_DIR]
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const int kWidth = 87, kHeight = 47;
const QRgb kBackground = qRgb(0xCC, 0xCC, 0xCC);

// The bird's palette: the background first, then the plumage, beak, eye and outline.
QList<QRgb> birdPalette() {
    QList<QRgb> colors = {kBackground, qRgb(0x1F, 0x3A, 0x6E), qRgb(0x3D, 0x6F, 0xB8), qRgb(0x9C, 0xC3, 0xEE),
                          qRgb(0xF2, 0xA9, 0x1E), qRgb(0xFF, 0xFF, 0xFF), qRgb(0x10, 0x10, 0x10)};
    while (colors.size() < 256) colors.append(kBackground);
    return colors;
}

// Nearest palette entry; anti-aliasing is off, so every pixel is one of the palette's colours.
QImage toIndexed(const QImage& rgb, const QList<QRgb>& palette) {
    QImage out(rgb.size(), QImage::Format_Indexed8);
    out.setColorTable(palette);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            QRgb c = rgb.pixel(x, y);
            int best = 0, bestDistance = INT32_MAX;
            for (int i = 0; i < 7; ++i) {
                int dr = qRed(c) - qRed(palette[i]), dg = qGreen(c) - qGreen(palette[i]), db = qBlue(c) - qBlue(palette[i]);
                int d = dr * dr + dg * dg + db * db;
                if (d < bestDistance) bestDistance = d, best = i;
            }
            out.setPixel(x, y, (uint)best);
        }
    return out;
}

// wing: -1 (down) to 1 (up); resting folds the wing along the body. scale enlarges the
// picture for the larger icons.
QImage drawBird(double wing, bool resting, int scale = 1) {
    QImage img(kWidth * scale, kHeight * scale, QImage::Format_RGB32);
    img.fill(kBackground);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.scale(scale, scale);
    const QColor dark(0x1F, 0x3A, 0x6E), mid(0x3D, 0x6F, 0xB8), light(0x9C, 0xC3, 0xEE);
    const QColor beak(0xF2, 0xA9, 0x1E);
    const double cy = resting ? 30 : 25;

    // Tail.
    QPainterPath tail;
    tail.moveTo(20, cy);
    tail.lineTo(5, cy - 7);
    tail.lineTo(8, cy + 1);
    tail.lineTo(5, cy + 8);
    tail.closeSubpath();
    p.setPen(dark);
    p.setBrush(dark);
    p.drawPath(tail);

    // Body and head.
    p.setBrush(mid);
    p.drawEllipse(QRectF(15, cy - 8, 46, 17));
    p.setBrush(light);
    p.drawEllipse(QRectF(28, cy - 1, 28, 9));
    p.setBrush(mid);
    p.drawEllipse(QRectF(54, cy - 13, 16, 15));
    p.setBrush(QColor(Qt::white));
    p.setPen(QColor(Qt::white));
    p.drawEllipse(QRectF(62, cy - 9, 4, 4));
    p.setBrush(QColor(0x10, 0x10, 0x10));
    p.setPen(QColor(0x10, 0x10, 0x10));
    p.drawRect(QRectF(63.5, cy - 8, 1.5, 1.5));

    // Beak.
    QPainterPath b;
    b.moveTo(69, cy - 8);
    b.lineTo(81, cy - 4);
    b.lineTo(69, cy - 2);
    b.closeSubpath();
    p.setPen(beak);
    p.setBrush(beak);
    p.drawPath(b);

    // Wing: a fan from the shoulder whose tip swings between up and down.
    p.setPen(dark);
    p.setBrush(dark);
    QPainterPath w;
    const double sx = 44, sy = cy - 3;
    if (resting) {
        w.moveTo(sx + 6, sy);
        w.lineTo(16, cy + 2);
        w.lineTo(sx - 4, sy + 7);
        w.closeSubpath();
    } else {
        const double tipX = sx - 22, tipY = sy - wing * 21;
        w.moveTo(sx + 7, sy);
        w.lineTo(tipX, tipY);
        w.lineTo(tipX + 9, tipY + (wing > 0 ? 6 : -2));
        w.lineTo(sx - 6, sy + 4);
        w.closeSubpath();
    }
    p.drawPath(w);
    p.end();
    return img;
}

bool save(const QImage& img, const QString& path) {
    if (!img.save(path, "PNG")) {
        fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QImage icon(void (*draw)(QPainter&)) {
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    draw(p);
    p.end();
    return img;
}

void drawOK(QPainter& p) {
    p.setPen(QPen(QColor(0x1E, 0x9E, 0x3A), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(6, 17), QPointF(13, 24), QPointF(26, 8)}));
}
void drawError(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC6, 0x28, 0x28));
    p.drawEllipse(QRectF(3, 3, 26, 26));
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(11, 11), QPointF(21, 21));
    p.drawLine(QPointF(21, 11), QPointF(11, 21));
}
void drawPartial(QPainter& p) {
    p.setPen(QPen(QColor(0x8A, 0x6D, 0x00), 2));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(4, 4, 24, 24));
    p.setBrush(QColor(0xF2, 0xB7, 0x05));
    p.drawPie(QRectF(4, 4, 24, 24), 90 * 16, 180 * 16);
}
void drawClear(QPainter& p) {
    p.setPen(QPen(QColor(0x44, 0x44, 0x44), 2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(7, 4, 18, 24));
    p.setPen(QPen(QColor(0x1E, 0x88, 0xE5), 3, Qt::SolidLine, Qt::RoundCap));
    for (int y = 10; y <= 22; y += 6) p.drawLine(QPointF(10, y), QPointF(22, y));
}
void drawDuplicate(QPainter& p) {
    p.setPen(QPen(QColor(0x44, 0x44, 0x44), 2));
    p.setBrush(QColor(0xE0, 0xE0, 0xE0));
    p.drawRect(QRectF(4, 3, 16, 20));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(12, 9, 16, 20));
    p.setPen(QPen(QColor(0x8E, 0x24, 0xAA), 3));
    p.drawLine(QPointF(16, 19), QPointF(24, 19));
}
// The program icon is drawn on a 32-unit square; size is the side in pixels.
void drawProgramAt(QPainter& p, int size) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3D, 0x6F, 0xB8));
    p.drawEllipse(QRectF(2, 2, 28, 28));
    // The bird is drawn at least as large as it is shown, then scaled down.
    const int scale = std::max(1, (int)std::ceil(size * 26.0 / 32 / kWidth));
    if (scale > 1) p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QImage bird = drawBird(0.6, false, scale);  // RGB: its background is kBackground
    QImage shown = bird.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixel(x, y) == kBackground) shown.setPixel(x, y, qRgba(0, 0, 0, 0));
            else if (qBlue(shown.pixel(x, y)) > 0xA0 && qRed(shown.pixel(x, y)) < 0x80) shown.setPixel(x, y, qRgb(0xFF, 0xFF, 0xFF));
    p.drawImage(QRectF(3, 7, 26, 14), shown);
}
void drawProgram(QPainter& p) { drawProgramAt(p, 32); }

QImage programIcon(int size) {
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(size / 32.0, size / 32.0);
    drawProgramAt(p, size);
    p.end();
    return img;
}

// The about picture: the bird lifting a file off a diskette, in the bird's palette so that its
// background maps like the bird's.
QImage drawAbout() {
    QImage img(120, 96, QImage::Format_RGB32);
    img.fill(kBackground);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(0x10, 0x10, 0x10));
    p.setBrush(QColor(0x1F, 0x3A, 0x6E));
    p.drawRect(18, 50, 44, 42);                     // the diskette
    p.setBrush(QColor(0x9C, 0xC3, 0xEE));
    p.drawRect(28, 50, 24, 14);                     // its shutter
    p.setBrush(QColor(0xFF, 0xFF, 0xFF));
    p.drawRect(24, 72, 32, 18);                     // its label
    p.drawRect(78, 58, 20, 26);                     // the file being carried off
    p.setPen(QColor(0x3D, 0x6F, 0xB8));
    for (int y = 64; y <= 78; y += 5) p.drawLine(82, y, 94, y);
    p.setPen(QColor(0xF2, 0xA9, 0x1E));
    p.drawLine(88, 44, 88, 57);                     // the line from beak to file
    p.drawImage(QPoint(28, 0), drawBird(0.5, false));
    p.end();
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: make_art OUTPUT_DIR [ICON_THEME_DIR]\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QList<QRgb> palette = birdPalette();
    bool ok = save(toIndexed(drawBird(0, true), palette), dir + "/bird_rest.png");
    const double wings[5] = {1.0, 0.5, 0.0, -0.5, -1.0};
    for (int i = 0; i < 5; ++i) {
        QImage right = toIndexed(drawBird(wings[i], false), palette);
        ok &= save(right, dir + QString("/bird_right_%1.png").arg(i + 1));
        ok &= save(right.mirrored(true, false), dir + QString("/bird_left_%1.png").arg(i + 1));
    }
    ok &= save(toIndexed(drawAbout(), palette), dir + "/about.png");
    ok &= save(icon(drawProgram), dir + "/icon_program.png");
    ok &= save(icon(drawOK), dir + "/icon_ok.png");
    ok &= save(icon(drawError), dir + "/icon_error.png");
    ok &= save(icon(drawPartial), dir + "/icon_partial.png");
    ok &= save(icon(drawClear), dir + "/icon_clear.png");
    ok &= save(icon(drawDuplicate), dir + "/icon_duplicate.png");
    if (argc == 3) {
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            const QString sized = QString::fromLocal8Bit(argv[2]) + QString("/%1x%1/apps").arg(size);
            ok &= QDir().mkpath(sized) && save(programIcon(size), sized + "/file-vandrel.png");
        }
    }
    return ok ? 0 : 1;
}
