// The main window: a borderless panel drawn from the skin, with the LCD and fourteen buttons.
// It refreshes the display five times a second (Timer1), runs the start-up step and the timed
// shutdown (Timer2), turns presses on the skin into button actions and lets the user drag it
// by the grille.
//
// Threading: main thread only. It shares with the audio thread only single values (flags,
// gains, the settings) and the block buffer, which the display tick copies without a lock.
#pragma once

#include <QTimer>
#include <QWidget>

#include "audio/klangcore.h"
#include "display/fft.h"
#include "gui/grafik.h"

namespace ks {

class Toptions;

// Button table entries by name (index into buttontable).
enum tbuttonindex : int {
    memory1,
    memory2,
    memory3,
    memory4,
    memory5,
    memory6,
    vm1,
    vm2,
    dspoff,
    volplus,
    volminus,
    mutebutton,
    endbutton,
    optionsbutton,
};

class TForm1 : public QWidget, public tdisplayhooks {
    Q_OBJECT
  public:
    explicit TForm1(klangcore& k, QWidget* parent = nullptr);
    ~TForm1() override;

    void setoptions(Toptions* o) { options_ = o; }
    tgrafik& grafik() { return grafik_; }
    tspectrumanalyser& displaydata() { return data_; }

    void FormPaint();
    void ImageskinMouseDown(int x, int y);
    void ImageskinMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods, int x, int y);
    void ImageskinMouseUp();
    void presetbutton(int n);
    void buttonaction(int index);
    void Timer1Timer();
    void Timer2Timer();
    // Starts the shutdown sequence, as END does; also used when the window is closed another
    // way or the program is asked to end by a signal.
    void startshutdown();

    // tdisplayhooks
    void drawstatusicons() override { grafik_.drawstatusicons(); }
    void drawstatusvalues() override { grafik_.drawstatusvalues(); }
    void oberflupdate() override;

    QTimer Timer1;
    QTimer Timer2;
    // Ends the volume's moment on the LCD: the preset line comes back.
    QTimer volumetimer;
    bool shutdownflag = false;
    int shutdowncounter = 0;
    tbutton pressedbutton{0, 0, 0};
    bool dragflag = false;
    QPoint dragorigin;

  protected:
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    void showvolume();

    klangcore& k_;
    tspectrumanalyser data_;
    tgrafik grafik_;
    Toptions* options_ = nullptr;
    bool painted_ = false;
    bool closing_ = false;
    bool messageshown_ = false;  // the LCD shows a device fault instead of the traces
    uint64_t glitchesseen_ = 0;  // repeats, drops and gaps at the last tick
    int markticks_ = 0;          // ticks the glitch mark stays on
};

}  // namespace ks
