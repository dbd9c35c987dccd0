// The LCD renderer: draws the skin, the buttons and everything the LCD shows.
//
// `skin` is the window's complete off-screen copy (artwork plus the static LCD content);
// three small bitmaps hold the view's grid and the two signal panels. Every routine draws
// into these and then copies only the changed rectangle to `window`, the image the main
// window shows, and reports that rectangle through `changed`.
//
// Threading: main thread only. It reads what the stages publish (atomics) and the levels.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ks {

class ProgramCore;
class SpectrumAnalyser;

// Colour values as stored in "config.dat": 0x00BBGGRR.
uint32_t colour_value(QRgb c);
QRgb rgb_of(uint32_t colour_value);

// The LCD colour for a lcd_colour item; other items keep `current`.
QRgb lcd_colour_for(int lcd_colour, bool hell, uint32_t user_colour, QRgb current);

// One entry of the button table: top-left corner and the cell row drawn there.
struct SkinButton {
    int x, y, row;
};
constexpr SkinButton button_table[14] = {
    {430, 30, 2},  {467, 30, 3},  {504, 30, 4},  {430, 50, 5},  {467, 50, 6},
    {504, 50, 7},  {430, 85, 8},  {467, 85, 8},  {504, 85, 8},  {430, 120, 8},
    {467, 120, 8}, {504, 120, 8}, {430, 155, 8}, {467, 155, 8},
};

class LcdRenderer {
  public:
    LcdRenderer(ProgramCore& k, SpectrumAnalyser& d);

    void init_lcd();
    void draw_skin();
    void draw_button(int state, int row, int x, int y);
    void draw_preset_name(int number, const std::string& name);
    // The output volume in the preset line, for a moment after Vol+ or Vol-.
    void draw_volume(int db);
    void draw_flow_icons();
    void lcd_clear();
    void scale_time();
    void scale_spectrum();
    void scale_snr();
    void show_panels();
    void draw_status_icons();
    void draw_status_values();
    void trace_time();
    void trace_spectrum();
    void trace_points();
    void draw_traces();
    void draw_snr_bars();
    void draw_goodbye();
    // A plain message in place of the traces and their scales (a failed sound device).
    void draw_message(const std::vector<std::string>& lines);
    // The small mark beside the output icon: audio was repeated, dropped or missing lately.
    void draw_glitch_mark(bool shown);

    QImage skin;       // Imageskin: 540 x 184
    QImage key_strip;  // Imagetasten: 52 x 144
    QImage icons;      // Imageicons: 125 x 100
    QImage end;        // Imageend: 230 x 60
    QImage window;     // what the window shows
    QImage grid_template, input_panel, processed_panel;
    QRgb lcd_colour = qRgb(104, 144, 120);

    int input_trace[300] = {};
    int processed_trace[300] = {};
    QPoint input_polyline[255];
    QPoint processed_polyline[255];

    // Name of preset n for the preset line (the preset table).
    std::function<std::string(int)> preset_name;
    // Told of every rectangle copied to the window.
    std::function<void(const QRect&)> changed;

  private:
    void to_window(const QImage& src, const QRect& srcrect, QPoint dst);
    void to_skin(const QRect& r) { to_window(skin, r, r.topLeft()); }
    void and_icon(QImage& dst, const QRect& cell, QPoint at);
    void text(QImage& dst, int x, int y, const QString& s);
    void scale_text(QImage& dst, int x, int y, const QString& s);
    void scale_start();
    void panel_frame();
    void dot(int x, int y);
    void copy_grid();
    void snr_side(QImage& panel, double& level, double& snr, double peakhz);

    ProgramCore& k_;
    SpectrumAnalyser& d_;
};

}  // namespace ks
