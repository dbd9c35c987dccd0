/*
 * Renders the LCD and buttons: each routine paints into skin, the persistent off-screen copy, or
 * into the 128 x 80 panel images, then copies the touched rectangle into window and passes it to
 * the changed callback. The scale routines rebuild grid_template, stamp it into skin at both panel
 * positions and show the whole LCD. draw_traces and draw_snr_bars reset the panels from that
 * template each tick and draw over them. Traces need trace_time or trace_spectrum, then
 * trace_points, before draw_traces. init_lcd must run after lcd_colour is set and before any scale
 * or trace drawing.
 */
#include "gui/lcd_renderer.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "controller/program_core.h"
#include "display/spectrum_analyser.h"

// The skin pictures live in a static library; their resources must be registered by hand.
static void init_skin_resources() {
    Q_INIT_RESOURCE(skin);
}

namespace ks {
namespace {

// Rectangles {l,t,r,b} with r and b excluded.
QRect lr(int l, int t, int r, int b) {
    // Converts the exclusive right and bottom to width and height: lr(31, 14, 409, 148) is
    // QRect(31, 14, 378, 134).
    return QRect(l, t, r - l, b - t);
}

const QRect lcd_area = lr(31, 14, 409, 148);
// Given as width and height, not as an lr pair: 378 x 34 from (31, 14).
const QRect flow_band(31, 14, 378, 34);
const QRect preset_field = lr(130, 25, 240, 40);
const QRect scale_area = lr(31, 42, 340, 148);
const QRect icon_strip = lr(320, 16, 409, 40);
const QRect status_column = lr(345, 42, 409, 148);
const QRect status_values = lr(375, 42, 409, 148);
const QRect goodbye_area = lr(31, 15, 408, 147);
const QRect glitch_mark = lr(307, 19, 318, 38);
// Top-left corners of the input and processed panels in the skin; both panels share one grid
// template.
const QPoint input_at(40, 50);
const QPoint processed_at(200, 50);
constexpr int panel_width = 128, panel_height = 80;

// The status column beside the traces: a title icon above four lines, each an icon and a value.
const QPoint status_title_at(380, 20);
constexpr int status_x = 345;
constexpr int status_lines = 4;
constexpr int status_line_y[status_lines] = {45, 70, 95, 120};

// Filter icons: cells of 26 x 16 in the icons picture.
constexpr QPoint highpass_icon(28, 27), lowpass_icon(1, 27), bandpass_icon(55, 27),
    bandstop_icon(82, 27);
constexpr int no_control = -1;

// One line of the IIR or FIR status column: shown while `on` is checked, with the filter's icon
// and its frequency slider's position. A band shows the notch icon while its stop switch is on;
// the pass filters have no such switch.
struct FilterStatusLine {
    int on;
    int hz;
    QPoint icon;
    // no_control marks a line without a stop switch, so the notch test in draw_status_icons never
    // reads a setting for it.
    int stop = no_control;
};
struct FilterStatusColumn {
    QPoint title_icon;
    FilterStatusLine lines[status_lines];
};
const FilterStatusColumn filter_status_columns[] = {
    {QPoint(28, 61),
     {{iir_highpass_on, iir_highpass_hz, highpass_icon},
      {iir_lowpass_on, iir_lowpass_hz, lowpass_icon},
      {iir_band1_on, iir_band1_hz, bandpass_icon, iir_band1_stop_on},
      {iir_band2_on, iir_band2_hz, bandpass_icon, iir_band2_stop_on}}},
    {QPoint(1, 61),
     {{fir_highpass_on, fir_highpass_hz, highpass_icon},
      {fir_lowpass_on, fir_lowpass_hz, lowpass_icon},
      {fir_band1_on, fir_band1_hz, bandpass_icon, fir_band1_stop_on},
      {fir_band2_on, fir_band2_hz, bandpass_icon, fir_band2_stop_on}}},
};

// The column of filter view 0 (IIR) or 1 (FIR); nullptr for the other views.
const FilterStatusColumn* filter_status_column(int view) {
    if (view == 0 || view == 1) return &filter_status_columns[view];
    return nullptr;
}

// The other filters' column (view 2): noise, shift, clicks, hum, and while the automatic
// notch is on a fifth line for it, the five then closer together in the same column.
constexpr int notch_line = 4;
int other_line_y(const SettingsModel& s, int line) {
    return s.extended.on(auto_notch_on) ? 45 + 20 * line : status_line_y[line];
}
// What the status values copy to the window: room for the fifth line, too.
const QRect status_copy = lr(340, 42, 409, 148);

// Rounds half to even, as the display's arithmetic does.
int rnd(double v) {
    // Infinities, and NaN (which fails v > 0 and gets the negative limit), become plus or minus 1
    // << 20; finite values are clamped to plus or minus 1e6 so the cast cannot overflow.
    if (!std::isfinite(v)) return v > 0 ? 1 << 20 : -(1 << 20);
    return static_cast<int>(std::clamp(std::nearbyint(v), -1e6, 1e6));
}

QImage load_skin(const char* name) {
    QImage img(QString(":/skin/") + name);
    // Every picture is brought to the RGB32 format that the panels and fills also use.
    return img.convertToFormat(QImage::Format_RGB32);
}

// Advance widths of the classic 8-point UI font that the scale strings were spaced for; each
// word of a scale text is centred where that font would put it, so the numbers stay under
// their grid lines whatever face the platform uses.
int classic_advance(QChar c) {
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

// The application font at 8 points with a sans-serif hint; text() and scale_text() both measure
// with it.
QFont lcd_font() {
    QFont f = QGuiApplication::font();
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(8);
    return f;
}

}  // namespace

// Red goes to the low byte: qRgb(0x12, 0x34, 0x56) gives 0x563412. rgb_of reverses this and
// ignores the top byte.
uint32_t colour_value(QRgb c) {
    return static_cast<uint32_t>(qRed(c)) | static_cast<uint32_t>(qGreen(c)) << 8 |
           static_cast<uint32_t>(qBlue(c)) << 16;
}
QRgb rgb_of(uint32_t v) {
    return qRgb(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

QRgb lcd_colour_for(int lcd_colour, bool hell, uint32_t user_colour, QRgb current) {
    QRgb c = current;
    // Items 0 to 2 are fixed colours and 3 is the user's stored colour; any other item keeps
    // current.
    switch (lcd_colour) {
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
            c = rgb_of(user_colour);
            break;
        default:
            break;
    }
    // The light variant adds 32 to each channel, capped at 255: (104, 144, 120) becomes (136, 176,
    // 152), and 240 becomes 255.
    if (hell) {
        auto up = [](int v) { return std::min(v + 32, 255); };
        c = qRgb(up(qRed(c)), up(qGreen(c)), up(qBlue(c)));
    }
    return c;
}

LcdRenderer::LcdRenderer(ProgramCore& k, SpectrumAnalyser& d) : k_(k), d_(d) {
    // The resources must be registered before the first ":/skin/" load below.
    init_skin_resources();
    skin = load_skin("skin.png");
    key_strip = load_skin("tasten.png");
    icons = load_skin("icons.png");
    end = load_skin("end.png");
    // window starts as a full copy of the skin, so later routines need only copy the rectangles
    // they change.
    window = skin.copy();
}

void LcdRenderer::init_lcd() {
    // The panels are panel_width x panel_height and are filled with lcd_colour, so that colour
    // must already be set.
    grid_template = QImage(panel_width, panel_height, QImage::Format_RGB32);
    grid_template.fill(lcd_colour);
    input_panel = grid_template.copy();
    processed_panel = grid_template.copy();
}

void LcdRenderer::to_window(const QImage& src, const QRect& srcrect, QPoint dst) {
    {
        QPainter p(&window);
        // Source mode replaces the destination pixels outright instead of blending them.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(dst, src, srcrect);
    }
    // The reported rectangle is clipped to the window, so a copy that reaches past the edge
    // reports only its visible part.
    if (changed) changed(QRect(dst, srcrect.size()) & window.rect());
}

void LcdRenderer::and_icon(QImage& dst, const QRect& cell, QPoint at) {
    QPainter p(&dst);
    // Each pixel is ANDed with what is already there: white in the icon leaves the LCD colour,
    // black stays black, and drawing the same icon twice changes nothing.
    p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    p.drawImage(at, icons, cell);
}

void LcdRenderer::text(QImage& dst, int x, int y, const QString& s) {
    QPainter p(&dst);
    QFont f = lcd_font();
    p.setFont(f);
    QFontMetrics fm(f);
    // The text's own box is filled first so older glyphs beneath it vanish; y is the top of the
    // box and the baseline is y + ascent.
    p.fillRect(QRect(x, y, fm.horizontalAdvance(s), fm.height()), lcd_colour);
    p.setPen(Qt::black);
    p.drawText(x, y + fm.ascent(), s);
}

void LcdRenderer::scale_text(QImage& dst, int x, int y, const QString& s) {
    QFont f = lcd_font();
    QFontMetrics fm(f);
    int total = 0;
    // The box width comes from the classic advances, not from the real font.
    for (QChar c : s) total += classic_advance(c);
    {
        // The whole string's box, blanks included, is opaque: a shorter text written over a
        // longer one hides it.
        QPainter p(&dst);
        p.fillRect(QRect(x, y, total, fm.height()), lcd_colour);
    }
    int cx = x;
    for (int i = 0; i < s.size();) {
        if (s[i] == ' ') {
            cx += classic_advance(s[i++]);
            continue;
        }
        int j = i, w = 0;
        while (j < s.size() && s[j] != ' ') w += classic_advance(s[j++]);
        QString word = s.mid(i, j - i);
        text(dst, cx + (w - fm.horizontalAdvance(word)) / 2, y, word);
        cx += w;
        i = j;
    }
}

void LcdRenderer::draw_skin() {
    to_window(skin, skin.rect(), QPoint(0, 0));
}

void LcdRenderer::draw_button(int state, int row, int x, int y) {
    // Only states 1 and 2 have a picture; any other state leaves the window unchanged. State 1
    // takes the right 26 px column of the key strip, state 2 the left one, and row picks the 16 px
    // band.
    if (state != 1 && state != 2) return;
    to_window(key_strip, QRect(state == 1 ? 26 : 0, 16 * row, 26, 16), QPoint(x, y));
}

void LcdRenderer::draw_preset_name(int number, const std::string& name) {
    {
        QPainter p(&skin);
        // Drawn into the skin so the name survives later copies of the LCD area; the 110 x 20 copy
        // matches preset_field.
        p.fillRect(preset_field, lcd_colour);
    }
    text(skin, 130, 25, QString::number(number) + ": " + QString::fromStdString(name));
    to_window(skin, QRect(130, 25, 110, 20), QPoint(130, 25));
}

void LcdRenderer::draw_volume(int db) {
    {
        QPainter p(&skin);
        p.fillRect(preset_field, lcd_colour);
    }
    // Only positive values get a plus; QString::number supplies the minus, and 0 dB shows without
    // a sign.
    const QString sign = db > 0 ? "+" : "";
    text(skin, 130, 25,
         QString::fromStdString(k_.settings().panel.text(lcd_volume)) + " " + sign +
             QString::number(db) + " dB");
    to_window(skin, QRect(130, 25, 110, 20), QPoint(130, 25));
}

void LcdRenderer::draw_flow_icons() {
    and_icon(skin, QRect(0, 0, 70, 25), QPoint(50, 18));
    and_icon(skin, QRect(70, 0, 55, 25), QPoint(250, 18));
    to_skin(flow_band);
}

void LcdRenderer::lcd_clear() {
    {
        QPainter p(&skin);
        p.fillRect(lcd_area, lcd_colour);
    }
    draw_flow_icons();
    // With no preset_name callback the number is shown with an empty name.
    int n = k_.view().current_preset.load();
    draw_preset_name(n, preset_name ? preset_name(n) : std::string());
}

void LcdRenderer::dot(int x, int y) {
    // Points outside the template are ignored, so the grid loops need no bounds checks.
    if (grid_template.rect().contains(x, y)) grid_template.setPixel(x, y, qRgb(0, 0, 0));
}

void LcdRenderer::scale_start() {
    QPainter p(&skin);
    p.fillRect(scale_area, lcd_colour);
}

void LcdRenderer::panel_frame() {
    QPainter p(&grid_template);
    // Resets the template to plain LCD colour (the 130 px width is clipped to the 128 px image)
    // and draws the frame on its outermost pixels.
    p.fillRect(QRect(0, 0, 130, 80), lcd_colour);
    p.setPen(QPen(Qt::black, 1));
    const QPoint frame[] = {{0, 0}, {0, 79}, {127, 79}, {127, 0}, {0, 0}};
    p.drawPolyline(frame, 5);
}

void LcdRenderer::scale_time() {
    scale_start();
    scale_text(skin, 35, 130, "ms      20       40      60       80");
    scale_text(skin, 200, 130, "0       20       40      60       80");
    panel_frame();
    // Dotted vertical lines at x = 32, 64 and 96, one dot every 4 px, and a dotted centre line at
    // y = 39, the zero line that trace_time uses.
    for (int k = 1; k <= 3; ++k)
        for (int j = 1; j <= 19; ++j) dot(32 * k, 4 * j);
    for (int i = 1; i <= 31; ++i) dot(4 * i, 39);
    show_panels();
}

void LcdRenderer::scale_spectrum() {
    scale_start();
    scale_text(skin, 35, 130, "kHz  1      2     3      4      5      ");
    scale_text(skin, 200, 130, "       1     2      3      4      5     ");
    scale_text(skin, 177, 42, " dB");
    scale_text(skin, 177, 62, "-20");
    scale_text(skin, 177, 82, "-40");
    scale_text(skin, 177, 102, "-60");
    scale_text(skin, 177, 122, "-80");
    panel_frame();
    // Three dotted horizontal lines at y = 20, 40 and 60 with dots every 4.64 px (i = 27 lands at
    // x 125), then dotted verticals at rnd(23.2 k): 23, 46, 70, 93 and 116.
    for (int i = 1; i <= 27; ++i)
        for (int j = 1; j <= 3; ++j) dot(rnd(i * 23.2 / 5), 20 * j);
    for (int k = 1; k <= 5; ++k)
        for (int j = 1; j <= 19; ++j) dot(rnd(k * 23.2), 4 * j);
    show_panels();
}

void LcdRenderer::scale_snr() {
    scale_start();
    // The level's word between S/N and kHz, in a field of eleven letters and a blank.
    const int mode = k_.settings().item_index(level_meter_mode);
    // A mode outside 0 to 2 leaves the legend area blank.
    if (mode >= 0 && mode <= 2) {
        const PanelText word[] = {lcd_peak_level, lcd_rms_level, lcd_level_range};
        const QString legend =
            "S/N      " +
            QString::fromStdString(k_.settings().panel.text(word[mode])).leftJustified(11) + " kHz";
        scale_text(skin, 50, 130, legend);
        scale_text(skin, 220, 130, legend);
    }
    panel_frame();
    {
        QPainter p(&grid_template);
        p.setPen(QPen(Qt::black, 1));
        for (int s = 1; s <= 3; ++s) {
            // The tick columns start at x = 18, 61 and 104: short 3 px ticks every 5 px and longer
            // 6 px ticks at 20, 40 and 60.
            int a = 43 * s - 25;
            for (int j = 1; j <= 15; ++j) p.drawLine(a, 5 * j, a + 2, 5 * j);
            for (int j = 1; j <= 3; ++j) p.drawLine(a, 20 * j, a + 5, 20 * j);
        }
        p.drawLine(40, 0, 40, 78);
        p.drawLine(83, 0, 83, 78);
    }
    scale_text(grid_template, 1, 15, " 20");
    scale_text(grid_template, 1, 35, "  0");
    scale_text(grid_template, 1, 55, "-20");
    scale_text(grid_template, 44, 15, "-20");
    scale_text(grid_template, 44, 35, "-40");
    scale_text(grid_template, 44, 55, "-60");
    // In mode 2 the level labels are written at the same spots as the dB labels, over them.
    if (k_.settings().item_index(level_meter_mode) == 2) {
        scale_text(grid_template, 44, 55, " 25");
        scale_text(grid_template, 44, 35, " 50");
        scale_text(grid_template, 44, 15, " 75");
    }
    scale_text(grid_template, 90, 15, "1");
    scale_text(grid_template, 90, 35, "2");
    scale_text(grid_template, 90, 55, "3");
    show_panels();
}

void LcdRenderer::show_panels() {
    {
        QPainter p(&skin);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // The template goes into the skin itself, so the grid stays under every later LCD copy
        // until the next scale call.
        p.drawImage(input_at, grid_template);
        p.drawImage(processed_at, grid_template);
    }
    to_skin(lcd_area);
}

void LcdRenderer::draw_status_icons() {
    {
        QPainter p(&skin);
        p.fillRect(icon_strip, lcd_colour);
        p.fillRect(status_column, lcd_colour);
    }
    const SettingsModel& s = k_.settings();
    // The mute and bypass icons sit side by side at x 320 and 350 in the top strip.
    if (k_.engine().mute.load()) and_icon(skin, QRect(1, 78, 26, 16), QPoint(320, 20));
    if (k_.bypassed()) and_icon(skin, QRect(28, 78, 26, 16), QPoint(350, 20));
    auto icon = [&](QPoint cell, QPoint at) { and_icon(skin, QRect(cell, QSize(26, 16)), at); };
    const int view = k_.view().filter_view.load();
    if (const FilterStatusColumn* column = filter_status_column(view)) {
        icon(column->title_icon, status_title_at);
        for (int i = 0; i < status_lines; ++i) {
            const FilterStatusLine& line = column->lines[i];
            if (!s.checked(line.on)) continue;
            // A band whose stop switch is on shows the bandstop icon instead of its own.
            const bool notch = line.stop != no_control && s.checked(line.stop);
            icon(notch ? bandstop_icon : line.icon, QPoint(status_x, status_line_y[i]));
        }
    } else if (view == 2) {
        icon(QPoint(55, 61), status_title_at);
        auto line_icon = [&](QPoint cell, int line) {
            icon(cell, QPoint(status_x, other_line_y(s, line)));
        };
        if (s.checked(noise_gate_on) || s.extended.on(spectral_on)) line_icon(QPoint(55, 44), 0);
        if (s.checked(shift_on)) line_icon(QPoint(28, 44), 1);
        if (s.checked(click_remover_on)) line_icon(QPoint(82, 44), 2);
        // Either hum stage shows the comb.
        if (s.item_index(hum_mode) > 0 || s.extended.value(mains_hum_mode) > 0)
            line_icon(QPoint(1, 44), 3);
        if (s.extended.on(auto_notch_on)) line_icon(bandstop_icon, notch_line);
    }
    // Only the top strip is copied here; the status column reaches the window through
    // draw_status_values, which copies status_copy.
    to_window(skin, QRect(309, 16, 100, 24), QPoint(309, 16));
    draw_status_values();
}

void LcdRenderer::draw_status_values() {
    {
        QPainter p(&skin);
        p.fillRect(status_values, lcd_colour);
    }
    const SettingsModel& s = k_.settings();
    // Values are drawn at x 375, to the right of the icons at x 345.
    auto value_at = [&](int y, long v) { text(skin, status_values.left(), y, QString::number(v)); };
    const int view = k_.view().filter_view.load();
    if (const FilterStatusColumn* column = filter_status_column(view)) {
        for (int i = 0; i < status_lines; ++i) {
            const FilterStatusLine& line = column->lines[i];
            if (s.checked(line.on)) value_at(status_line_y[i], s.pos(line.hz));
        }
    } else if (view == 2) {
        auto value = [&](int line, long v) { value_at(other_line_y(s, line), v); };
        // The spectral noise reduction's depth beside the noise icon.
        if (s.extended.on(spectral_on)) value(0, s.extended.value(spectral_reduction_db));
        if (s.checked(shift_on)) value(1, rnd(k_.shift()));
        if (s.checked(click_remover_on)) value(2, k_.peak_count());
        // The hum filter's frequency where it is on, else the mains the remover has found
        // (nothing before it has heard a block).
        if (s.item_index(hum_mode) > 0)
            value(3, rnd(k_.hum_frequency()));
        else if (s.extended.value(mains_hum_mode) > 0 && k_.mains_frequency() > 0.0)
            value(3, rnd(k_.mains_frequency()));
        if (s.extended.on(auto_notch_on)) value(notch_line, k_.automatic_notches());
    }
    to_window(skin, status_copy, status_copy.topLeft());
}

void LcdRenderer::trace_time() {
    auto fill = [](const double* x, int* trace) {
        for (int c = 0; c < panel_width; ++c) {
            double mx = x[7 * c], mn = x[7 * c];
            for (int i = 7 * c + 1; i < 7 * c + 7; ++i) {
                if (x[i] > mx) mx = x[i];
                if (x[i] < mn) mn = x[i];
            }
            trace[2 * c] = 39 + rnd(-mn / 800.0);
            trace[2 * c + 1] = 39 + rnd(-mx / 800.0);
        }
    };
    fill(d_.input_snapshot, input_trace);
    fill(d_.processed_snapshot, processed_trace);
}

void LcdRenderer::trace_spectrum() {
    auto fill = [](const double* x, int* trace) {
        for (int c = 0; c < panel_width; ++c) {
            double mx = x[4 * c], mn = x[4 * c];
            for (int i = 4 * c + 1; i < 4 * c + 4; ++i) {
                if (x[i] > mx) mx = x[i];
                if (x[i] < mn) mn = x[i];
            }
            // Non-positive or NaN values are treated as 1.0 so the logarithm stays finite.
            if (!(mn > 0.0)) mn = 1.0;
            if (!(mx > 0.0)) mx = 1.0;
            // Dividing ln by 2.3 approximates log10, giving 20 px per decade with 3.2 at the
            // bottom: 320 gives 80 - rnd(40.04) = 40.
            trace[2 * c] = 80 - rnd(20.0 * std::log(mn / 3.2) / 2.3);
            trace[2 * c + 1] = 80 - rnd(20.0 * std::log(mx / 3.2) / 2.3);
        }
    };
    fill(d_.input_spectrum, input_trace);
    fill(d_.processed_spectrum, processed_trace);
}

void LcdRenderer::trace_points() {
    // x = i / 2 gives each column two points, the minimum then the maximum, so every column is
    // drawn as a vertical stroke joined to the next one; 255 points cover x 0 to 127.
    for (int i = 0; i < 255; ++i) {
        input_polyline[i] = QPoint(i / 2, input_trace[i]);
        processed_polyline[i] = QPoint(i / 2, processed_trace[i]);
    }
}

void LcdRenderer::copy_grid() {
    QPainter a(&input_panel);
    a.setCompositionMode(QPainter::CompositionMode_Source);
    a.drawImage(0, 0, grid_template);
    QPainter b(&processed_panel);
    b.setCompositionMode(QPainter::CompositionMode_Source);
    b.drawImage(0, 0, grid_template);
}

void LcdRenderer::draw_traces() {
    // Resetting the panels from the template first wipes the previous tick's traces.
    copy_grid();
    {
        QPainter a(&input_panel);
        a.setPen(QPen(Qt::black, 1));
        a.drawPolyline(input_polyline, 255);
        QPainter b(&processed_panel);
        b.setPen(QPen(Qt::black, 1));
        b.drawPolyline(processed_polyline, 255);
    }
    to_window(input_panel, input_panel.rect(), input_at);
    to_window(processed_panel, processed_panel.rect(), processed_at);
}

void LcdRenderer::snr_side(QImage& panel, double& level, double& snr, double peakhz) {
    // The floors are written back through the references, so the caller's variables, and d_'s SNR
    // fields passed in directly, keep them.
    if (level < 0.0001) level = 0.0001;
    if (snr < 0.001) snr = 0.001;
    QPainter p(&panel);
    p.setPen(QPen(Qt::black, 1));
    // Bars above k = 40 lie above the panel; the limit only bounds the loop.
    double d = k_.settings().item_index(level_meter_mode) == 2 ? 3.16 : 3.2;
    // Level bar at x 70 to 79, in 2 px steps up from y 80: with d = 3.2 a level of 320 gives h =
    // 20 and lines from y 80 up to 40. A negative h draws nothing.
    int h = rnd(10.0 * std::log(level / d) / 2.3);
    for (int k = 0; k <= std::min(h, 60); ++k) p.drawLine(70, 80 - 2 * k, 79, 80 - 2 * k);
    // SNR bar at x 27 to 36: an SNR of 1 gives h = 20, and an SNR of 10 gives h = 30 with its top
    // at y 20.
    h = rnd(std::log(snr) / 2.3 * 20.0 / 2.0 + 20.0);
    for (int k = 0; k <= std::min(h, 60); ++k) p.drawLine(27, 80 - 2 * k, 36, 80 - 2 * k);
    // Peak marker, at 50 Hz per pixel down from the top: 1000 Hz lands at y 20, beside the long
    // tick labelled 1.
    int y = rnd(peakhz / 50.0);
    p.drawLine(113, y, 122, y);
}

void LcdRenderer::draw_snr_bars() {
    copy_grid();
    double in_level = k_.levels().input_level.load();
    double out_level = k_.levels().processed_level.load();
    snr_side(input_panel, in_level, d_.input_snr, d_.input_peak_frequency);
    snr_side(processed_panel, out_level, d_.processed_snr, d_.processed_peak_frequency);
    // The floors are kept, as the next tick's logarithm expects.
    if (k_.levels().input_level.load() < 0.0001) k_.levels().input_level.store(in_level);
    if (k_.levels().processed_level.load() < 0.0001) k_.levels().processed_level.store(out_level);
    to_window(input_panel, input_panel.rect(), input_at);
    to_window(processed_panel, processed_panel.rect(), processed_at);
}

void LcdRenderer::draw_message(const std::vector<std::string>& lines) {
    {
        QPainter p(&skin);
        p.fillRect(scale_area, lcd_colour);
    }
    const QFontMetrics fm(lcd_font());
    const int step = fm.height() + 4;
    // Centres the block vertically: with two lines and a step of 17, the first line's top is 17 px
    // above the area's centre. Each line is also centred horizontally.
    int y = scale_area.center().y() - step * static_cast<int>(lines.size()) / 2;
    for (const auto& l : lines) {
        const QString s = QString::fromStdString(l);
        text(skin, scale_area.center().x() - fm.horizontalAdvance(s) / 2, y, s);
        y += step;
    }
    to_skin(scale_area);
}

void LcdRenderer::draw_glitch_mark(bool shown) {
    {
        QPainter p(&skin);
        p.fillRect(glitch_mark, lcd_colour);
        if (shown) {
            // An exclamation mark drawn as bar and dot, the same on every font.
            p.fillRect(QRect(311, 21, 3, 10), Qt::black);
            p.fillRect(QRect(311, 33, 3, 3), Qt::black);
        }
    }
    // The mark's rectangle is cleared first, so hiding the mark erases the last one.
    to_skin(glitch_mark);
}

void LcdRenderer::draw_goodbye() {
    {
        QPainter p(&skin);
        p.fillRect(goodbye_area, lcd_colour);
    }
    {
        QPainter p(&skin);
        p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        // The farewell picture is ANDed onto the cleared area at (90, 45); at 230 x 60 it fits
        // inside goodbye_area.
        p.drawImage(QPoint(90, 45), end);
    }
    to_skin(goodbye_area);
}

}  // namespace ks
