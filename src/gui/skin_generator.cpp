// Draws the panel artwork: the skin, the button cells, the icon atlas, the farewell picture
// and the desktop icon. Run it after changing the artwork and commit the pictures:
//   QT_QPA_PLATFORM=offscreen build/src/gui/klangsieb-skingen skin desktop
//
// Everything that is combined with the LCD by AND (icons, farewell) is pure black on pure
// white: grey pixels would AND into odd colours, so those are drawn without antialiasing.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>
#include <random>

namespace {

// A 5 x 7 pixel font for the letters of the LCD icons.
struct Glyph {
    // The letter this glyph draws; pixel_text finds it by a linear search through font57, so a
    // letter missing from the table leaves a blank cell of the full advance.
    char c;
    // Seven rows from top to bottom, each five characters from left to right; only '1' is inked,
    // so any other character leaves that dot white.
    const char* rows[7];
};
// Holds just the letters the icon labels spell (DSP, NP, FIR, IIR, OTH, OFF); anything else,
// lowercase included, draws nothing.
const Glyph font57[] = {
    {'D', {"1110.", "1..1.", "1...1", "1...1", "1...1", "1..1.", "1110."}},
    {'S', {".111.", "1...1", "1....", ".111.", "....1", "1...1", ".111."}},
    {'P', {"1111.", "1...1", "1...1", "1111.", "1....", "1....", "1...."}},
    {'N', {"1...1", "11..1", "1.1.1", "1.1.1", "1..11", "1...1", "1...1"}},
    {'F', {"11111", "1....", "1....", "1111.", "1....", "1....", "1...."}},
    {'I', {".111.", "..1..", "..1..", "..1..", "..1..", "..1..", ".111."}},
    {'R', {"1111.", "1...1", "1...1", "1111.", "1.1..", "1..1.", "1...1"}},
    {'O', {".111.", "1...1", "1...1", "1...1", "1...1", "1...1", ".111."}},
    {'T', {"11111", "..1..", "..1..", "..1..", "..1..", "..1..", "..1.."}},
    {'H', {"1...1", "1...1", "1...1", "11111", "1...1", "1...1", "1...1"}},
};

// Pixel text in the 5 x 7 font, each dot scale x scale pixels, one dot between letters.
void pixel_text(QPainter& p, int x, int y, const char* s, int scale = 1) {
    // Each letter advances 6 * scale pixels, five dots plus the one-dot gap; x is a parameter
    // copy, so the caller's position is untouched.
    for (; *s != 0; ++s, x += 6 * scale) {
        for (const Glyph& g : font57) {
            if (g.c != *s) continue;
            for (int r = 0; r < 7; ++r)
                for (int c = 0; c < 5; ++c)
                    if (g.rows[r][c] == '1')
                        p.fillRect(x + c * scale, y + r * scale, scale, scale, Qt::black);
        }
    }
}
// Width of s in pixels, matching the advance used by pixel_text.
int pixel_width(const char* s, int scale = 1) {
    int n = 0;
    while (s[n] != 0) ++n;
    // There is no gap after the last letter, hence 6n - 1: "NP" at scale 1 is 11 pixels wide, so
    // (26 - 11) / 2 = 7 centres it in a 26-pixel cell.
    return (6 * n - 1) * scale;
}

// Sets up the aliased one-pixel black outline pen that icons and farewell draw with.
void ink_pen(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
}

// Points are given relative to an icon cell and shifted by (ox, oy), so a cell can move without
// rewriting its coordinates.
void polyline(QPainter& p, int ox, int oy, std::initializer_list<QPoint> pts) {
    QPolygon poly;
    for (QPoint q : pts) poly << q + QPoint(ox, oy);
    p.drawPolyline(poly);
}

// A loudspeaker of about 12 x 12 pixels with its top-left corner at (x, y).
void speaker(QPainter& p, int x, int y) {
    // Body 4 x 5 at y + 4, then a filled cone widening from x + 4 to x + 9 over 12 rows; the brush
    // is reset so later rectangles stay outlines.
    p.fillRect(x, y + 4, 4, 5, Qt::black);
    QPolygon cone;
    cone << QPoint(x + 4, y + 4) << QPoint(x + 9, y) << QPoint(x + 9, y + 12)
         << QPoint(x + 4, y + 8);
    p.setBrush(Qt::black);
    p.drawPolygon(cone);
    p.setBrush(Qt::NoBrush);
}

// Arrow to the right from (x0, y) to (x1, y) with a 4-pixel head.
void arrow(QPainter& p, int x0, int x1, int y) {
    // The shaft ends at x1, and the head is stacked on top of it.
    p.drawLine(x0, y, x1, y);
    // For k = 1..4 a vertical line of half-height k at x1 - k builds a solid triangle whose point
    // is the shaft's end at x1.
    for (int k = 1; k <= 4; ++k) p.drawLine(x1 - k, y - k, x1 - k, y + k);
}

QImage icons() {
    // The icons sit in cells on a 27-pixel pitch across (x = 1, 28, 55, 82) and 17 pixels down (y
    // = 27, 44, 61, 78) below the two 25-pixel-high signal icons.
    QImage img(125, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    ink_pen(p);

    // (0,0) 70 x 25: signal into the DSP. A dotted input line, an arrow, the framed letters.
    for (int x = 1; x < 8; x += 2) p.drawPoint(x, 12);
    arrow(p, 9, 25, 12);
    // Two nested one-pixel rectangles form a two-pixel frame from x = 27 to 68.
    p.drawRect(27, 2, 41, 20);
    p.drawRect(28, 3, 39, 18);
    // At scale 2 "DSP" is (6 * 3 - 1) * 2 = 34 pixels wide, so starting at 31 it ends at 64,
    // inside the inner frame.
    pixel_text(p, 31, 6, "DSP", 2);
    // (70,0) 55 x 25: the processed signal to the loudspeaker.
    arrow(p, 72, 96, 12);
    p.fillRect(100, 9, 5, 7, Qt::black);
    QPolygon cone;
    cone << QPoint(105, 9) << QPoint(112, 3) << QPoint(112, 21) << QPoint(105, 15);
    p.setBrush(Qt::black);
    p.drawPolygon(cone);
    p.setBrush(Qt::NoBrush);
    // Arc angles are in sixteenths of a degree: a span of 100 degrees from -50 gives a sound wave
    // opening to the right; the second, larger arc lies outside it.
    p.drawArc(109, 6, 8, 12, -50 * 16, 100 * 16);
    p.drawArc(110, 3, 12, 18, -55 * 16, 110 * 16);

    // Filter shapes: frequency to the right, gain up; a base line marks the axis.
    auto axis = [&](int ox, int oy) { p.drawLine(ox + 1, oy + 14, ox + 24, oy + 14); };
    // (1,27) low-pass
    axis(1, 27);
    // Flat pass band along row 3, then a fall to row 13 just above the axis at row 14.
    polyline(p, 1, 27, {{2, 3}, {12, 3}, {14, 4}, {16, 6}, {18, 9}, {20, 12}, {21, 13}});
    // (28,27) high-pass
    axis(28, 27);
    polyline(p, 28, 27, {{3, 13}, {4, 12}, {6, 9}, {8, 6}, {10, 4}, {12, 3}, {23, 3}});
    // (55,27) band-pass
    axis(55, 27);
    polyline(p, 55, 27,
             {{2, 13},
              {6, 13},
              {8, 11},
              {9, 7},
              {10, 4},
              {11, 3},
              {14, 3},
              {15, 4},
              {16, 7},
              {17, 11},
              {19, 13},
              {23, 13}});
    // (82,27) band-stop
    axis(82, 27);
    polyline(p, 82, 27,
             {{2, 3},
              {7, 3},
              {9, 5},
              {10, 8},
              {11, 12},
              {12, 13},
              {13, 13},
              {14, 12},
              {15, 8},
              {16, 5},
              {18, 3},
              {23, 3}});
    // (1,44) comb: notches at the hum and its harmonics.
    p.drawLine(2, 44 + 3, 23, 44 + 3);
    // Four notches at x = 6, 11, 16, 21, each hanging from the top line down to row 13.
    for (int k = 0; k < 4; ++k) {
        int x = 1 + 5 + 5 * k;
        p.drawLine(x, 44 + 3, x, 44 + 13);
        // The dots on either side of each notch's top widen it into a small V.
        p.drawPoint(x - 1, 44 + 4);
        p.drawPoint(x + 1, 44 + 4);
    }
    p.drawLine(2, 44 + 14, 23, 44 + 14);
    // (28,44) shift: the band moved to the right.
    polyline(p, 28, 44, {{1, 13}, {3, 11}, {4, 6}, {5, 3}, {8, 3}, {9, 6}, {10, 11}, {12, 13}});
    // The arrow from x = 41 to 52 shows the direction of the shift.
    arrow(p, 28 + 13, 28 + 24, 44 + 8);
    p.drawLine(28 + 1, 44 + 14, 28 + 24, 44 + 14);
    // (55,44) NP
    pixel_text(p, 55 + (26 - pixel_width("NP")) / 2, 44 + 4, "NP");
    // With "NP" from x = 62 to 72 and rows 48 to 54, this rectangle (60..75, 45..57) frames it
    // with a two-pixel margin.
    p.drawRect(55 + 5, 44 + 1, 15, 12);
    // (82,44) peak with arrow: a click and the arrow pressing it down.
    p.drawLine(82 + 1, 44 + 14, 82 + 24, 44 + 14);
    // The click: a tall spike at x = 90 with shorter lines beside it from row 52.
    p.drawLine(82 + 8, 44 + 1, 82 + 8, 44 + 13);
    p.drawLine(82 + 7, 44 + 8, 82 + 7, 44 + 13);
    p.drawLine(82 + 9, 44 + 8, 82 + 9, 44 + 13);
    p.drawLine(82 + 18, 44 + 1, 82 + 18, 44 + 11);
    // Lines at rows 54, 53, 52 with half-widths 1, 2, 3 make a head pointing down onto the shaft's
    // tip.
    for (int k = 1; k <= 3; ++k) p.drawLine(82 + 18 - k, 44 + 11 - k, 82 + 18 + k, 44 + 11 - k);
    // (1,61) FIR, (28,61) IIR, (55,61) OTH: view labels in a frame.
    const char* views[] = {"FIR", "IIR", "OTH"};
    // Frames at ox = 1, 28, 55, each 25 x 15 pixels, with the label centred by pixel_width.
    for (int k = 0; k < 3; ++k) {
        int ox = 1 + 27 * k, oy = 61;
        p.drawRect(ox + 1, oy + 1, 23, 13);
        pixel_text(p, ox + (26 - pixel_width(views[k])) / 2, oy + 4, views[k]);
    }
    // (1,78) loudspeaker crossed out.
    speaker(p, 1 + 3, 78 + 2);
    // The two diagonals right of the speaker form an X over its sound.
    p.drawLine(1 + 15, 78 + 4, 1 + 22, 78 + 11);
    p.drawLine(1 + 15, 78 + 11, 1 + 22, 78 + 4);
    // (28,78) DSP off
    pixel_text(p, 28 + (26 - pixel_width("DSP")) / 2, 78 + 0, "DSP");
    pixel_text(p, 28 + (26 - pixel_width("OFF")) / 2, 78 + 9, "OFF");
    return img;
}

QImage farewell() {
    // The picture is white with black ink like the icons, filled before any drawing.
    QImage img(230, 60, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    ink_pen(p);
    QFont f("DejaVu Sans");
    f.setPixelSize(22);
    f.setBold(true);
    // ink_pen turns off shape antialiasing only; text has its own hint, so the font itself asks
    // for no antialiasing.
    f.setStyleStrategy(QFont::NoAntialias);
    p.setFont(f);
    // The title takes rows 2 to 35; the rule at 36 separates it from the smaller line in rows 38
    // to 53.
    p.drawText(QRect(0, 2, 230, 34), Qt::AlignCenter, "Auf Wiedersehen");
    QFont s("DejaVu Sans");
    s.setPixelSize(11);
    s.setStyleStrategy(QFont::NoAntialias);
    p.setFont(s);
    p.drawText(QRect(0, 38, 230, 16), Qt::AlignCenter, "Sonavik-Klangsieb speichert ...");
    p.drawLine(20, 36, 209, 36);
    return img;
}

// One 26 x 16 button: raised (pressed false) or sunk, with its label drawn by `label`.
template <class F>
void button(QPainter& p, int x, int y, bool pressed, F label) {
    // Everything the face changes is restored before the label runs, so the caller's pen and hints
    // survive.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    QLinearGradient face(x, y, x, y + 16);
    if (pressed) {
        face.setColorAt(0, QColor(118, 122, 128));
        face.setColorAt(1, QColor(150, 154, 160));
    } else {
        face.setColorAt(0, QColor(214, 217, 221));
        face.setColorAt(0.5, QColor(184, 188, 193));
        face.setColorAt(1, QColor(150, 154, 160));
    }
    // The 26 x 16 dark fill leaves a one-pixel gap around the 24 x 14 face drawn next.
    p.fillRect(x, y, 26, 16, QColor(14, 15, 17));  // the gap around the key
    p.fillRect(x + 1, y + 1, 24, 14, face);
    // A pressed key gets its dark edge on the top and left, a raised one gets light top-left and
    // dark bottom-right edges.
    if (pressed) {
        p.setPen(QColor(70, 73, 78));
        p.drawLine(x + 1, y + 1, x + 24, y + 1);
        p.drawLine(x + 1, y + 1, x + 1, y + 14);
        p.setPen(QColor(96, 99, 104));
        p.drawLine(x + 2, y + 2, x + 23, y + 2);
    } else {
        p.setPen(QColor(246, 247, 248));
        p.drawLine(x + 1, y + 1, x + 24, y + 1);
        p.drawLine(x + 1, y + 1, x + 1, y + 14);
        p.setPen(QColor(92, 95, 100));
        p.drawLine(x + 2, y + 14, x + 24, y + 14);
        p.drawLine(x + 24, y + 2, x + 24, y + 14);
    }
    p.restore();
    p.save();
    // The label moves one pixel right and down when pressed so it looks pushed in.
    label(p, x + (pressed ? 1 : 0), y + (pressed ? 1 : 0));
    p.restore();
}

QImage buttons() {
    // Two columns of nine 26 x 16 buttons, 52 x 144 in all: the left column raised, the right one
    // pressed.
    QImage img(52, 144, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    QColor ink(28, 30, 34);
    for (int row = 0; row < 9; ++row) {
        for (int col = 0; col < 2; ++col) {
            // The lambda captures row by reference; button calls it at once, so the reference is
            // still valid.
            button(p, 26 * col, 16 * row, col == 1, [&](QPainter& q, int x, int y) {
                q.setRenderHint(QPainter::Antialiasing, false);
                // Row 0 is a minus bar, row 1 a plus, rows 2 to 7 show the digits 1 to 6 (row -
                // 1), and row 8 stays blank.
                if (row == 0) {
                    q.fillRect(x + 8, y + 7, 10, 2, ink);
                } else if (row == 1) {
                    q.fillRect(x + 8, y + 7, 10, 2, ink);
                    q.fillRect(x + 12, y + 3, 2, 10, ink);
                } else if (row <= 7) {
                    // These buttons are shaded artwork, not black on white, so their digits may be
                    // antialiased.
                    q.setRenderHint(QPainter::TextAntialiasing, true);
                    QFont f("DejaVu Sans");
                    f.setPixelSize(11);
                    f.setBold(true);
                    q.setFont(f);
                    q.setPen(ink);
                    q.drawText(QRect(x, y, 26, 16), Qt::AlignCenter, QString::number(row - 1));
                }
            });
        }
    }
    return img;
}

// Top-left corner of a 26 x 16 button on the skin and the caption drawn above it; an empty caption
// leaves the button unlabelled.
struct Place {
    int x, y;
    const char* label;
};
// Three columns 37 pixels apart (x = 430, 467, 504) and rows at y = 30, 50, 85, 120, 155; the
// fifteenth slot at (504, 155) stays free for the lamp.
const Place places[14] = {
    {430, 30, ""},       {467, 30, ""},        {504, 30, ""},      {430, 50, ""},
    {467, 50, ""},       {504, 50, ""},        {430, 85, "VM1"},   {467, 85, "VM2"},
    {504, 85, "DSPoff"}, {430, 120, "Vol+"},   {467, 120, "Vol−"}, {504, 120, "Mute"},
    {430, 155, "END"},   {467, 155, "2ndOPT"},
};

// The highlight of the radial gradient sits up and to the left of the centre, so the screw head
// looks lit from the top left.
void screw(QPainter& p, int cx, int cy) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QRadialGradient g(cx - 1.5, cy - 1.5, 5);
    g.setColorAt(0, QColor(200, 203, 207));
    g.setColorAt(1, QColor(88, 91, 96));
    p.setPen(QPen(QColor(20, 21, 23), 1));
    p.setBrush(g);
    p.drawEllipse(QPointF(cx + 0.5, cy + 0.5), 3.6, 3.6);
    p.setPen(QPen(QColor(40, 42, 46), 1.2));
    p.drawLine(QPointF(cx - 1.8, cy + 2.6), QPointF(cx + 2.8, cy - 1.8));
    p.restore();
}

QImage skin() {
    // The background gradient fills every pixel, so the image is not filled first.
    QImage img(540, 184, QImage::Format_RGB32);
    QPainter p(&img);
    // Anodised graphite with a fine brushed grain.
    QLinearGradient bg(0, 0, 0, 184);
    bg.setColorAt(0, QColor(66, 70, 76));
    bg.setColorAt(0.55, QColor(48, 51, 56));
    bg.setColorAt(1, QColor(36, 38, 42));
    p.fillRect(img.rect(), bg);
    // A fixed seed draws the same grain on every run, so the picture changes only when the drawing
    // code does.
    std::mt19937 rng(1701);
    // Streaks start anywhere in the image and run 20 to 160 pixels right; parts past the right
    // edge are clipped.
    std::uniform_int_distribution<int> ry(0, 183), rx(0, 539), rl(20, 160), ra(0, 1);
    for (int k = 0; k < 700; ++k) {
        int y = ry(rng), x = rx(rng);
        // Alpha 9 and 14 keep each streak barely visible; ra picks light or dark.
        p.setPen(ra(rng) != 0 ? QColor(255, 255, 255, 9) : QColor(0, 0, 0, 14));
        p.drawLine(x, y, x + rl(rng), y);
    }
    // Outer bevel of the case.
    p.setPen(QColor(112, 117, 124));
    p.drawLine(0, 0, 539, 0);
    p.drawLine(0, 0, 0, 183);
    p.setPen(QColor(12, 13, 15));
    p.drawLine(0, 183, 539, 183);
    p.drawLine(539, 0, 539, 183);
    p.setPen(QColor(88, 93, 99));
    p.drawLine(1, 1, 538, 1);
    p.drawLine(1, 1, 1, 182);

    // The LCD window: a recessed bezel, a black frame, the glass.
    QRect bezel(23, 7, 394, 149);
    p.fillRect(bezel, QColor(20, 22, 25));
    p.setPen(QColor(10, 11, 12));
    p.drawLine(bezel.topLeft(), bezel.topRight());
    p.drawLine(bezel.topLeft(), bezel.bottomLeft());
    p.setPen(QColor(98, 103, 110));
    p.drawLine(bezel.bottomLeft() + QPoint(0, 1), bezel.bottomRight() + QPoint(1, 1));
    p.drawLine(bezel.topRight() + QPoint(1, 0), bezel.bottomRight() + QPoint(1, 1));
    p.fillRect(27, 10, 386, 142, QColor(34, 37, 41));
    p.setPen(Qt::black);
    // An aliased one-pixel pen draws this rectangle on x = 30..409 and y = 13..148.
    p.drawRect(30, 13, 379, 135);  // frame around {31,14,409,148}
    // The glass spans 31..408 by 14..147, inside the frame, in the same green the app icon uses
    // for its screen.
    p.fillRect(QRect(QPoint(31, 14), QPoint(408, 147)), QColor(104, 144, 120));

    // Title line below the LCD.
    p.setRenderHint(QPainter::TextAntialiasing, true);
    QFont title("DejaVu Sans");
    title.setPixelSize(11);
    title.setBold(true);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 2.0);
    p.setFont(title);
    p.setPen(QColor(226, 229, 233));
    p.drawText(QRect(31, 161, 200, 16), Qt::AlignLeft | Qt::AlignVCenter, "SONAVIK");
    // The width includes the trailing space and the title's letter spacing, so "KLANGSIEB" follows
    // after one space in the other colour.
    int w = QFontMetrics(title).horizontalAdvance("SONAVIK ");
    p.setPen(QColor(236, 168, 58));
    p.drawText(QRect(31 + w, 161, 200, 16), Qt::AlignLeft | Qt::AlignVCenter, "KLANGSIEB");
    QFont small("DejaVu Sans");
    small.setPixelSize(9);
    small.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    p.setFont(small);
    p.setPen(QColor(160, 165, 172));
    // The rectangle ends at x = 408, so this line ends flush with the right edge of the glass.
    p.drawText(QRect(200, 161, 209, 16), Qt::AlignRight | Qt::AlignVCenter,
               "DIGITAL AUDIO FILTER  11025 Hz");

    // Control plate on the right with its engraved groove.
    QRect plate(422, 17, 115, 157);
    p.setPen(QColor(18, 19, 21));
    p.drawRect(plate);
    p.setPen(QColor(96, 101, 108));
    p.drawRect(plate.adjusted(1, 1, 1, 1));

    // Grille: the drag strip at the top right.
    p.fillRect(426, 0, 84, 15, QColor(22, 23, 26));
    for (int y = 2; y < 14; y += 3) {
        p.setPen(QColor(8, 9, 10));
        p.drawLine(428, y, 507, y);
        p.setPen(QColor(92, 97, 104));
        p.drawLine(428, y + 1, 507, y + 1);
    }

    // Button labels.
    QFont lf("DejaVu Sans Condensed");
    lf.setPixelSize(8);
    lf.setBold(true);
    p.setFont(lf);
    for (const Place& b : places) {
        // The memory buttons have empty captions and are skipped.
        if (b.label[0] == 0) continue;
        // Only the END caption gets the warm red colour.
        bool end = QString(b.label) == "END";
        p.setPen(end ? QColor(240, 110, 80) : QColor(214, 218, 223));
        // A 34-pixel box starting 4 pixels left of the button centres the caption over it; it ends
        // one pixel above the button. "Vol−" holds a non-ASCII minus, hence fromUtf8.
        p.drawText(QRect(b.x - 4, b.y - 11, 34, 10), Qt::AlignHCenter | Qt::AlignBottom,
                   QString::fromUtf8(b.label));
    }
    p.setPen(QColor(214, 218, 223));
    // "MEMORY" is centred over the three columns (430 to 529), with a short rule on each side at y
    // = 24.
    p.drawText(QRect(430, 19, 100, 10), Qt::AlignHCenter | Qt::AlignBottom, "MEMORY");
    p.setPen(QColor(120, 125, 132));
    p.drawLine(432, 24, 458, 24);
    p.drawLine(502, 24, 527, 24);

    // Blank buttons at every place; the memory buttons get their digits when the window
    // paints.
    for (const Place& b : places) button(p, b.x, b.y, false, [](QPainter&, int, int) {});

    // The free place beside 2ndOPT: a power lamp.
    p.setRenderHint(QPainter::Antialiasing, true);
    // (517, 163) is the centre of the free slot at (504, 155): 504 + 13 and 155 + 8.
    QRadialGradient lamp(516, 163, 5);
    lamp.setColorAt(0, QColor(255, 214, 120));
    lamp.setColorAt(0.6, QColor(236, 150, 40));
    lamp.setColorAt(1, QColor(120, 60, 10));
    p.setPen(QPen(QColor(12, 12, 14), 1));
    p.setBrush(lamp);
    p.drawEllipse(QPointF(517, 163), 4, 4);
    p.setRenderHint(QPainter::Antialiasing, false);

    // One screw near each corner of the case.
    screw(p, 9, 9);
    screw(p, 9, 174);
    screw(p, 529, 8);
    screw(p, 529, 179);
    return img;
}

// Drawn in 64 x 64 units and scaled, so size 128 doubles every coordinate; the transparent fill
// leaves the corners outside the rounded case clear.
QImage app_icon(int size) {
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(size / 64.0, size / 64.0);
    QLinearGradient bg(0, 0, 0, 64);
    bg.setColorAt(0, QColor(70, 74, 80));
    bg.setColorAt(1, QColor(34, 36, 40));
    p.setPen(QPen(QColor(14, 15, 17), 1.5));
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(2, 6, 60, 52), 7, 7);
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(QColor(104, 144, 120));
    p.drawRect(QRectF(8, 12, 48, 32));
    // A noisy trace turning clean.
    QPainterPath path;
    path.moveTo(10, 28);
    // Ten jagged offsets from the centre line y = 28, drawn at x = 11 to 29.
    const double noisy[] = {-7, 5, -3, 8, -6, 2, -8, 6, -2, 7};
    for (int k = 0; k < 10; ++k) path.lineTo(11 + 2 * k, 28 + noisy[k]);
    // A sine of amplitude 8 from x = 31 to 55; k * 0.52 reaches about 12.5 radians, roughly two
    // full periods.
    for (int k = 0; k <= 24; ++k) path.lineTo(31 + k, 28 - 8 * std::sin(k * 0.52));
    p.setPen(QPen(Qt::black, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    // Four keys 9 pixels wide at x = 9, 21, 33, 45, with the orange lamp right of them.
    for (int k = 0; k < 4; ++k) {
        p.setPen(QPen(QColor(14, 15, 17), 1));
        p.setBrush(QColor(196, 199, 204));
        p.drawRect(QRectF(9 + 12 * k, 48, 9, 5));
    }
    p.setBrush(QColor(236, 150, 40));
    p.drawEllipse(QPointF(56, 50.5), 2.5, 2.5);
    return img;
}

// QImage::save takes the format from the suffix; a failure is reported on stderr and returned as
// false.
bool save(const QImage& img, const QString& path) {
    if (img.save(path)) return true;
    std::fprintf(stderr, "klangsieb-skingen: cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Fonts and text drawing need a QGuiApplication even though no window opens.
    QGuiApplication app(argc, argv);
    // The output directories default to "skin" and "desktop" relative to the working directory.
    QString skin_dir = argc > 1 ? argv[1] : "skin";
    QString icon_dir = argc > 2 ? argv[2] : "desktop";
    // mkpath also creates missing parents; its result is not checked, so a failure shows up when
    // saving.
    QDir().mkpath(skin_dir);
    QDir().mkpath(icon_dir);
    // The && chain stops at the first failed save, so the pictures after it are not written and
    // the program exits with 1.
    bool ok = save(skin(), skin_dir + "/skin.png") && save(buttons(), skin_dir + "/tasten.png") &&
              save(icons(), skin_dir + "/icons.png") && save(farewell(), skin_dir + "/end.png") &&
              save(app_icon(128), icon_dir + "/klangsieb.png");
    return ok ? 0 : 1;
}
