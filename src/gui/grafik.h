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

class klangcore;
class tspectrumanalyser;

// Colour values as stored in "config.dat": 0x00BBGGRR.
uint32_t colourvalue(QRgb c);
QRgb rgbof(uint32_t colourvalue);

// The LCD colour for a bgfarbe item; other items keep `current`.
QRgb lcdcolourfor(int bgfarbe, bool hell, uint32_t usercolour, QRgb current);

// One entry of the button table: top-left corner and the cell row drawn there.
struct tbutton {
    int x, y, row;
};
constexpr tbutton buttontable[14] = {
    {430, 30, 2},  {467, 30, 3},  {504, 30, 4},  {430, 50, 5},  {467, 50, 6},
    {504, 50, 7},  {430, 85, 8},  {467, 85, 8},  {504, 85, 8},  {430, 120, 8},
    {467, 120, 8}, {504, 120, 8}, {430, 155, 8}, {467, 155, 8},
};

class tgrafik {
  public:
    tgrafik(klangcore& k, tspectrumanalyser& d);

    void grafikinit();
    void drawskin();
    void drawbutton(int state, int row, int x, int y);
    void drawpresetname(int number, const std::string& name);
    // The output volume in the preset line, for a moment after Vol+ or Vol-.
    void drawvolume(int db);
    void drawflowicons();
    void lcdclear();
    void scaletime();
    void scalespectrum();
    void scalesnr();
    void showpanels();
    void drawstatusicons();
    void drawstatusvalues();
    void tracetime();
    void tracespectrum();
    void tracepoints();
    void drawtraces();
    void drawsnrbars();
    void drawgoodbye();
    // A plain message in place of the traces and their scales (a failed sound device).
    void drawmessage(const std::vector<std::string>& lines);
    // The small mark beside the output icon: audio was repeated, dropped or missing lately.
    void drawglitchmark(bool shown);

    QImage skin;    // Imageskin: 540 x 184
    QImage tasten;  // Imagetasten: 52 x 144
    QImage icons;   // Imageicons: 125 x 100
    QImage end;     // Imageend: 230 x 60
    QImage window;  // what the window shows
    QImage gridtemplate, inputpanel, processedpanel;
    QRgb lcdcolour = qRgb(104, 144, 120);

    int inputtrace[300] = {};
    int processedtrace[300] = {};
    QPoint inputpolyline[255];
    QPoint processedpolyline[255];

    // Name of preset n for the preset line (the preset table).
    std::function<std::string(int)> presetname;
    // Told of every rectangle copied to the window.
    std::function<void(const QRect&)> changed;

  private:
    void towindow(const QImage& src, const QRect& srcrect, QPoint dst);
    void toskin(const QRect& r) { towindow(skin, r, r.topLeft()); }
    void andicon(QImage& dst, const QRect& cell, QPoint at);
    void text(QImage& dst, int x, int y, const QString& s);
    void scaletext(QImage& dst, int x, int y, const QString& s);
    void scalestart();
    void panelframe();
    void dot(int x, int y);
    void copygrid();
    void snrside(QImage& panel, double& level, double& snr, double peakhz);

    klangcore& k_;
    tspectrumanalyser& d_;
};

}  // namespace ks
