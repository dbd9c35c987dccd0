/*
 * Draws the main window from skin pictures. Two images carry the state: skin is a working copy
 * where the LCD's contents are composed, and window is what the widget paints; towindow copies a
 * region of any image into window and reports it through the changed callback. Each LCD panel
 * starts from gridtemplate, which the scale functions build once per view mode; copygrid resets
 * both panels to it before the traces or bars of each tick are drawn over it. Text and icons are
 * drawn over lcdcolour fills, and icons are ANDed in, so redrawing a field fully replaces what was
 * there. grafikinit creates the panel images in the current lcdcolour and has to run before
 * anything draws into them.
 */
#include "gui/grafik.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "audio/klangcore.h"
#include "display/fft.h"

// The skin pictures live in a static library; their resources must be registered by hand.
static void initskinresources() {
    // Qt requires Q_INIT_RESOURCE outside any namespace, hence this function sits outside ks.
    Q_INIT_RESOURCE(skin);
}

namespace ks {
namespace {

// Rectangles {l,t,r,b} with r and b excluded.
QRect lr(int l, int t, int r, int b) {
    // lr(31, 14, 409, 148) gives a rectangle at (31, 14) that is 378 wide and 134 high.
    return QRect(l, t, r - l, b - t);
}

const QRect lcdarea = lr(31, 14, 409, 148);
const QRect flowband(31, 14, 378, 34);
const QRect presetfield = lr(130, 25, 240, 40);
const QRect scalearea = lr(31, 42, 340, 148);
const QRect iconstrip = lr(320, 16, 409, 40);
const QRect statuscolumn = lr(345, 42, 409, 148);
const QRect statusvalues = lr(375, 42, 409, 148);
const QRect goodbyearea = lr(31, 15, 408, 147);
const QRect glitchmark = lr(307, 19, 318, 38);
const QPoint inputat(40, 50);
const QPoint processedat(200, 50);
constexpr int panelw = 128, panelh = 80;

// Rounds half to even, as the display's arithmetic does.
int rnd(double v) {
    // Finite values are rounded and clamped to ±1e6; infinities become ±2^20 and NaN becomes
    // −2^20. Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    if (!std::isfinite(v)) return v > 0 ? 1 << 20 : -(1 << 20);
    return static_cast<int>(std::clamp(std::nearbyint(v), -1e6, 1e6));
}

QImage loadskin(const char* name) {
    QImage img(QString(":/skin/") + name);
    return img.convertToFormat(QImage::Format_RGB32);
}

// Advance widths of the classic 8-point UI font that the scale strings were spaced for; each
// word of a scale text is centred where that font would put it, so the numbers stay under
// their grid lines whatever face the platform uses.
int classicadvance(QChar c) {
    switch (c.unicode()) {
        case ' ':
            return 3;
        case '-':
            return 4;
        case '/':
        case 'l':
        case 'i':
            return 3;
        case 'm':
            return 9;
        case 'N':
        case 'H':
            return 8;
        case 'S':
        case 'B':
            return 7;
        case 'k':
        case 's':
        // Example: "ms" is 9 + 5 = 14 pixels wide in these advances.
        case 'z':
        case 'v':
        case 'y':
        case 'c':
            return 5;
        case 'r':
        case 't':
            return 4;
        default:
            return 6;
    }
}

QFont lcdfont() {
    QFont f = QGuiApplication::font();
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(8);
    return f;
}

}  // namespace

uint32_t colourvalue(QRgb c) {
    // Red goes in the low byte and blue in bits 16 to 23: qRgb(0x12, 0x34, 0x56) gives 0x563412.
    // rgbof undoes this.
    return static_cast<uint32_t>(qRed(c)) | static_cast<uint32_t>(qGreen(c)) << 8 |
           static_cast<uint32_t>(qBlue(c)) << 16;
}
QRgb rgbof(uint32_t v) {
    return qRgb(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

QRgb lcdcolourfor(int bgfarbe, bool hell, uint32_t usercolour, QRgb current) {
    QRgb c = current;
    // Indices 0 to 2 pick a fixed colour and 3 the user's colour; any other index keeps current.
    switch (bgfarbe) {
        case 0:
            c = qRgb(104, 144, 120);
            break;
        case 1:
            c = qRgb(104, 148, 174);
            break;
        case 2:
            c = qRgb(217, 109, 13);
            break;
        case 3:
            c = rgbof(usercolour);
            break;
        default:
            break;
    }
    if (hell) {
        // Brightening adds 32 to each channel, capped at 255: (217, 109, 13) becomes (249, 141,
        // 45).
        auto up = [](int v) { return std::min(v + 32, 255); };
        c = qRgb(up(qRed(c)), up(qGreen(c)), up(qBlue(c)));
    }
    return c;
}

tgrafik::tgrafik(klangcore& k, tspectrumanalyser& d) : k_(k), d_(d) {
    initskinresources();
    skin = loadskin("skin.png");
    tasten = loadskin("tasten.png");
    icons = loadskin("icons.png");
    end = loadskin("end.png");
    // window starts as a copy of skin; after that, skin changes reach the window only through
    // towindow.
    window = skin.copy();
}

void tgrafik::grafikinit() {
    gridtemplate = QImage(panelw, panelh, QImage::Format_RGB32);
    // The grid background takes whatever lcdcolour holds at this call.
    gridtemplate.fill(lcdcolour);
    inputpanel = gridtemplate.copy();
    processedpanel = gridtemplate.copy();
}

void tgrafik::towindow(const QImage& src, const QRect& srcrect, QPoint dst) {
    {
        QPainter p(&window);
        // Source mode replaces pixels rather than blending them, so the copy is exact.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(dst, src, srcrect);
    }
    // The reported rectangle is clipped to the window, since dst plus the size can reach past its
    // edge.
    if (changed) changed(QRect(dst, srcrect.size()) & window.rect());
}

void tgrafik::andicon(QImage& dst, const QRect& cell, QPoint at) {
    QPainter p(&dst);
    // AND with the destination: black icon pixels darken the LCD and white ones leave its colour
    // as it was.
    p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    p.drawImage(at, icons, cell);
}

void tgrafik::text(QImage& dst, int x, int y, const QString& s) {
    QPainter p(&dst);
    QFont f = lcdfont();
    p.setFont(f);
    QFontMetrics fm(f);
    // The background box is as wide as the text and as high as the font, so old text under it
    // disappears.
    p.fillRect(QRect(x, y, fm.horizontalAdvance(s), fm.height()), lcdcolour);
    p.setPen(Qt::black);
    p.drawText(x, y + fm.ascent(), s);
}

void tgrafik::scaletext(QImage& dst, int x, int y, const QString& s) {
    QFont f = lcdfont();
    QFontMetrics fm(f);
    int total = 0;
    for (QChar c : s) total += classicadvance(c);
    {
        // The whole string's box, blanks included, is opaque: a shorter text written over a
        // longer one hides it.
        QPainter p(&dst);
        p.fillRect(QRect(x, y, total, fm.height()), lcdcolour);
    }
    int cx = x;
    for (int i = 0; i < s.size();) {
        if (s[i] == ' ') {
            cx += classicadvance(s[i++]);
            continue;
        }
        int j = i, w = 0;
        while (j < s.size() && s[j] != ' ') w += classicadvance(s[j++]);
        QString word = s.mid(i, j - i);
        // Each word is centred in its classic width: a word with classic width 14 that measures 12
        // in the real font starts 1 pixel in.
        text(dst, cx + (w - fm.horizontalAdvance(word)) / 2, y, word);
        cx += w;
        i = j;
    }
}

void tgrafik::drawskin() {
    towindow(skin, skin.rect(), QPoint(0, 0));
}

void tgrafik::drawbutton(int state, int row, int x, int y) {
    if (state != 1 && state != 2) return;
    // State 1 takes the tasten column at x 26 and state 2 the one at x 0; row picks a 16-pixel
    // strip.
    towindow(tasten, QRect(state == 1 ? 26 : 0, 16 * row, 26, 16), QPoint(x, y));
}

void tgrafik::drawpresetname(int number, const std::string& name) {
    {
        QPainter p(&skin);
        p.fillRect(presetfield, lcdcolour);
    }
    // The name goes into skin first, so later copies of larger skin regions keep it; then only the
    // 110 × 20 field is sent to the window.
    text(skin, 130, 25, QString::number(number) + ": " + QString::fromStdString(name));
    towindow(skin, QRect(130, 25, 110, 20), QPoint(130, 25));
}

void tgrafik::drawvolume(int db) {
    {
        QPainter p(&skin);
        p.fillRect(presetfield, lcdcolour);
    }
    // Only positive values get a sign: 0 shows as "Vol 0 dB" and negatives carry their own minus.
    const QString sign = db > 0 ? "+" : "";
    text(skin, 130, 25, "Vol " + sign + QString::number(db) + " dB");
    towindow(skin, QRect(130, 25, 110, 20), QPoint(130, 25));
}

void tgrafik::drawflowicons() {
    andicon(skin, QRect(0, 0, 70, 25), QPoint(50, 18));
    andicon(skin, QRect(70, 0, 55, 25), QPoint(250, 18));
    toskin(flowband);
}

void tgrafik::lcdclear() {
    {
        QPainter p(&skin);
        p.fillRect(lcdarea, lcdcolour);
    }
    drawflowicons();
    int n = k_.view.currentpreset.load();
    // With no presetname callback set, the field shows only the number.
    drawpresetname(n, presetname ? presetname(n) : std::string());
}

void tgrafik::dot(int x, int y) {
    // Points outside the panel are dropped.
    if (gridtemplate.rect().contains(x, y)) gridtemplate.setPixel(x, y, qRgb(0, 0, 0));
}

void tgrafik::scalestart() {
    QPainter p(&skin);
    p.fillRect(scalearea, lcdcolour);
}

void tgrafik::panelframe() {
    QPainter p(&gridtemplate);
    // The panel is cleared to lcdcolour and framed by a 1-pixel line along its outer edge, 0 to
    // 127 by 0 to 79.
    p.fillRect(QRect(0, 0, 130, 80), lcdcolour);
    p.setPen(QPen(Qt::black, 1));
    const QPoint frame[] = {{0, 0}, {0, 79}, {127, 79}, {127, 0}, {0, 0}};
    p.drawPolyline(frame, 5);
}

void tgrafik::scaletime() {
    scalestart();
    scaletext(skin, 35, 130, "ms      20       40      60       80");
    scaletext(skin, 200, 130, "0       20       40      60       80");
    panelframe();
    // Time grid: dotted verticals at x 32, 64 and 96, dots every 4 pixels, and a dotted centre
    // line at y 39.
    for (int k = 1; k <= 3; ++k)
        for (int j = 1; j <= 19; ++j) dot(32 * k, 4 * j);
    for (int i = 1; i <= 31; ++i) dot(4 * i, 39);
    showpanels();
}

void tgrafik::scalespectrum() {
    scalestart();
    scaletext(skin, 35, 130, "kHz  1      2     3      4      5      ");
    scaletext(skin, 200, 130, "       1     2      3      4      5     ");
    scaletext(skin, 177, 42, " dB");
    scaletext(skin, 177, 62, "-20");
    scaletext(skin, 177, 82, "-40");
    scaletext(skin, 177, 102, "-60");
    scaletext(skin, 177, 122, "-80");
    panelframe();
    for (int i = 1; i <= 27; ++i)
        for (int j = 1; j <= 3; ++j) dot(rnd(i * 23.2 / 5), 20 * j);
    for (int k = 1; k <= 5; ++k)
        for (int j = 1; j <= 19; ++j) dot(rnd(k * 23.2), 4 * j);
    showpanels();
}

void tgrafik::scalesnr() {
    scalestart();
    const char* legend = nullptr;
    switch (k_.settings.itemindex(Radiolevel)) {
        case 0:
            legend = "S/N      peaklevel   kHz";
            break;
        case 1:
            legend = "S/N      rmsvalue    kHz";
            break;
        case 2:
            legend = "S/N      dynamic     kHz";
            break;
        default:
            break;
    }
    if (legend != nullptr) {
        scaletext(skin, 50, 130, legend);
        scaletext(skin, 220, 130, legend);
    }
    panelframe();
    {
        QPainter p(&gridtemplate);
        p.setPen(QPen(Qt::black, 1));
        for (int s = 1; s <= 3; ++s) {
            // Three scale columns at x 18, 61 and 104, with short ticks every 5 pixels and longer
            // ones every 20.
            int a = 43 * s - 25;
            for (int j = 1; j <= 15; ++j) p.drawLine(a, 5 * j, a + 2, 5 * j);
            for (int j = 1; j <= 3; ++j) p.drawLine(a, 20 * j, a + 5, 20 * j);
        }
        p.drawLine(40, 0, 40, 78);
        p.drawLine(83, 0, 83, 78);
    }
    scaletext(gridtemplate, 1, 15, " 20");
    scaletext(gridtemplate, 1, 35, "  0");
    scaletext(gridtemplate, 1, 55, "-20");
    scaletext(gridtemplate, 44, 15, "-20");
    scaletext(gridtemplate, 44, 35, "-40");
    scaletext(gridtemplate, 44, 55, "-60");
    if (k_.settings.itemindex(Radiolevel) == 2) {
        // These overwrite the middle column's labels; the opaque boxes of scaletext hide the old
        // text.
        scaletext(gridtemplate, 44, 55, " 25");
        scaletext(gridtemplate, 44, 35, " 50");
        scaletext(gridtemplate, 44, 15, " 75");
    }
    scaletext(gridtemplate, 90, 15, "1");
    scaletext(gridtemplate, 90, 35, "2");
    scaletext(gridtemplate, 90, 55, "3");
    showpanels();
}

void tgrafik::showpanels() {
    {
        QPainter p(&skin);
        // Both panels get the same grid, copied in without blending.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(inputat, gridtemplate);
        p.drawImage(processedat, gridtemplate);
    }
    toskin(lcdarea);
}

void tgrafik::drawstatusicons() {
    {
        QPainter p(&skin);
        p.fillRect(iconstrip, lcdcolour);
        p.fillRect(statuscolumn, lcdcolour);
    }
    const tsettings& s = k_.settings;
    // The strip is cleared first, so an icon shows only while its flag is set.
    if (k_.engine.mute.load()) andicon(skin, QRect(1, 78, 26, 16), QPoint(320, 20));
    if (k_.chain.bypass.load()) andicon(skin, QRect(28, 78, 26, 16), QPoint(350, 20));
    auto icon = [&](int cx, int cy, int y) {
        andicon(skin, QRect(cx, cy, 26, 16), QPoint(345, y));
    };
    auto band = [&](int on, int stop, int y) {
        // A band shows icon 82 when its stop option is checked, else icon 55.
        if (s.checked(on)) icon(s.checked(stop) ? 82 : 55, 27, y);
    };
    switch (k_.view.filterview.load()) {
        case 0:
            andicon(skin, QRect(28, 61, 26, 16), QPoint(380, 20));
            if (s.checked(hpein)) icon(28, 27, 45);
            if (s.checked(Tpein)) icon(1, 27, 70);
            band(bf1ein, bf1sperr, 95);
            band(bf2ein, bf2sperr, 120);
            break;
        case 1:
            andicon(skin, QRect(1, 61, 26, 16), QPoint(380, 20));
            if (s.checked(CheckBox4)) icon(28, 27, 45);
            if (s.checked(CheckBox8)) icon(1, 27, 70);
            band(CheckBox9, CheckBox11, 95);
            band(CheckBox12, CheckBox14, 120);
            break;
        case 2:
            andicon(skin, QRect(55, 61, 26, 16), QPoint(380, 20));
            if (s.checked(rauschein)) icon(55, 44, 45);
            if (s.checked(CheckBox6)) icon(28, 44, 70);
            if (s.checked(CheckBox7)) icon(82, 44, 95);
            if (s.itemindex(RadioGroup1) > 0) icon(1, 44, 120);
            break;
        default:
            break;
    }
    towindow(skin, QRect(309, 16, 100, 24), QPoint(309, 16));
    drawstatusvalues();
}

void tgrafik::drawstatusvalues() {
    {
        QPainter p(&skin);
        p.fillRect(statusvalues, lcdcolour);
    }
    const tsettings& s = k_.settings;
    auto value = [&](int y, long v) { text(skin, 375, y, QString::number(v)); };
    auto when = [&](int on, int bar, int y) {
        if (s.checked(on)) value(y, s.pos(bar));
    };
    switch (k_.view.filterview.load()) {
        case 0:
            when(hpein, hpfreq, 45);
            when(Tpein, tpfreq, 70);
            when(bf1ein, bf1freq, 95);
            when(bf2ein, bf2freq, 120);
            break;
        case 1:
            when(CheckBox4, TrackBar5, 45);
            when(CheckBox8, TrackBar8, 70);
            when(CheckBox9, TrackBar4, 95);
            when(CheckBox12, TrackBar2, 120);
            break;
        case 2:
            // In this view the values are live frequencies read from the filters' atomics and
            // rounded.
            if (s.checked(CheckBox6)) value(70, rnd(k_.chain.shift.shiftfrequency.load()));
            if (s.checked(CheckBox7)) value(95, k_.chain.peak.peakcount.load());
            if (s.itemindex(RadioGroup1) > 0) value(120, rnd(k_.chain.hum.humfrequency.load()));
            break;
        default:
            break;
    }
    towindow(skin, QRect(340, 45, 70, 95), QPoint(340, 45));
}

void tgrafik::tracetime() {
    auto fill = [](const double* x, int* trace) {
        for (int c = 0; c < panelw; ++c) {
            // Each of the 128 columns covers 7 samples, 896 in all, drawn as their minimum and
            // maximum.
            double mx = x[7 * c], mn = x[7 * c];
            for (int i = 7 * c + 1; i < 7 * c + 7; ++i) {
                if (x[i] > mx) mx = x[i];
                if (x[i] < mn) mn = x[i];
            }
            // y = 39 − value/800: a sample of 8000 plots at 29 and −8000 at 49.
            trace[2 * c] = 39 + rnd(-mn / 800.0);
            trace[2 * c + 1] = 39 + rnd(-mx / 800.0);
        }
    };
    fill(d_.inputsnapshot, inputtrace);
    fill(d_.processedsnapshot, processedtrace);
}

void tgrafik::tracespectrum() {
    auto fill = [](const double* x, int* trace) {
        for (int c = 0; c < panelw; ++c) {
            double mx = x[4 * c], mn = x[4 * c];
            for (int i = 4 * c + 1; i < 4 * c + 4; ++i) {
                if (x[i] > mx) mx = x[i];
                if (x[i] < mn) mn = x[i];
            }
            // Zero, negative or NaN values become 1.0 so the logarithm stays finite.
            if (!(mn > 0.0)) mn = 1.0;
            if (!(mx > 0.0)) mx = 1.0;
            // 20·ln(v/3.2)/2.3 is about 20·log10(v/3.2) dB: v = 320 gives 40, plotted at y 40; v =
            // 3.2 sits on the bottom line, y 80.
            trace[2 * c] = 80 - rnd(20.0 * std::log(mn / 3.2) / 2.3);
            trace[2 * c + 1] = 80 - rnd(20.0 * std::log(mx / 3.2) / 2.3);
        }
    };
    fill(d_.inputspectrum, inputtrace);
    fill(d_.processedspectrum, processedtrace);
}

void tgrafik::tracepoints() {
    for (int i = 0; i < 255; ++i) {
        // x = i/2 gives each column two points, its minimum then its maximum, so the polyline
        // draws a vertical stroke per column joined to the next.
        inputpolyline[i] = QPoint(i / 2, inputtrace[i]);
        processedpolyline[i] = QPoint(i / 2, processedtrace[i]);
    }
}

void tgrafik::copygrid() {
    QPainter a(&inputpanel);
    a.setCompositionMode(QPainter::CompositionMode_Source);
    a.drawImage(0, 0, gridtemplate);
    QPainter b(&processedpanel);
    b.setCompositionMode(QPainter::CompositionMode_Source);
    b.drawImage(0, 0, gridtemplate);
}

void tgrafik::drawtraces() {
    copygrid();
    {
        QPainter a(&inputpanel);
        a.setPen(QPen(Qt::black, 1));
        a.drawPolyline(inputpolyline, 255);
        QPainter b(&processedpanel);
        b.setPen(QPen(Qt::black, 1));
        b.drawPolyline(processedpolyline, 255);
    }
    towindow(inputpanel, inputpanel.rect(), inputat);
    towindow(processedpanel, processedpanel.rect(), processedat);
}

void tgrafik::snrside(QImage& panel, double& level, double& snr, double peakhz) {
    // The floors keep the logarithms finite; both values are references, so the caller sees them.
    if (level < 0.0001) level = 0.0001;
    if (snr < 0.001) snr = 0.001;
    QPainter p(&panel);
    p.setPen(QPen(Qt::black, 1));
    // Bars above k = 40 lie above the panel; the limit only bounds the loop.
    double d = k_.settings.itemindex(Radiolevel) == 2 ? 3.16 : 3.2;
    // Rungs every 2 pixels up from y 80: level 320 with d = 3.2 gives h = 20, drawing up to y 40;
    // h below 0 draws no rung.
    int h = rnd(10.0 * std::log(level / d) / 2.3);
    for (int k = 0; k <= std::min(h, 60); ++k) p.drawLine(70, 80 - 2 * k, 79, 80 - 2 * k);
    // S/N bar of 10·log10(snr) + 20 rungs: snr 1 gives 20 and snr 100 gives 40.
    h = rnd(std::log(snr) / 2.3 * 20.0 / 2.0 + 20.0);
    for (int k = 0; k <= std::min(h, 60); ++k) p.drawLine(27, 80 - 2 * k, 36, 80 - 2 * k);
    // Peak marker at one pixel per 50 Hz: 1000 Hz draws at y 20.
    int y = rnd(peakhz / 50.0);
    p.drawLine(113, y, 122, y);
}

void tgrafik::drawsnrbars() {
    copygrid();
    double inlevel = k_.chain.levels.inputlevel.load();
    double outlevel = k_.chain.levels.processedlevel.load();
    snrside(inputpanel, inlevel, d_.inputsnr, d_.inputpeakfrequency);
    snrside(processedpanel, outlevel, d_.processedsnr, d_.processedpeakfrequency);
    // The floors are kept, as the next tick's logarithm expects.
    if (k_.chain.levels.inputlevel.load() < 0.0001) k_.chain.levels.inputlevel.store(inlevel);
    if (k_.chain.levels.processedlevel.load() < 0.0001)
        k_.chain.levels.processedlevel.store(outlevel);
    towindow(inputpanel, inputpanel.rect(), inputat);
    towindow(processedpanel, processedpanel.rect(), processedat);
}

void tgrafik::drawmessage(const std::vector<std::string>& lines) {
    {
        QPainter p(&skin);
        p.fillRect(scalearea, lcdcolour);
    }
    const QFontMetrics fm(lcdfont());
    const int step = fm.height() + 4;
    // The block of lines is centred vertically, each line font height plus 4 pixels below the
    // last.
    int y = scalearea.center().y() - step * static_cast<int>(lines.size()) / 2;
    for (const auto& l : lines) {
        const QString s = QString::fromStdString(l);
        text(skin, scalearea.center().x() - fm.horizontalAdvance(s) / 2, y, s);
        y += step;
    }
    toskin(scalearea);
}

void tgrafik::drawglitchmark(bool shown) {
    {
        QPainter p(&skin);
        p.fillRect(glitchmark, lcdcolour);
        if (shown) {
            // An exclamation mark drawn as bar and dot, the same on every font.
            p.fillRect(QRect(311, 21, 3, 10), Qt::black);
            p.fillRect(QRect(311, 33, 3, 3), Qt::black);
        }
    }
    toskin(glitchmark);
}

void tgrafik::drawgoodbye() {
    {
        QPainter p(&skin);
        // The goodbye area is cleared before the picture is ANDed in, so only its dark pixels mark
        // the LCD.
        p.fillRect(goodbyearea, lcdcolour);
    }
    {
        QPainter p(&skin);
        p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        p.drawImage(QPoint(90, 45), end);
    }
    toskin(goodbyearea);
}

}  // namespace ks
