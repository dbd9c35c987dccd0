/*
 * TForm1 shows the skin through the window image that tgrafik keeps: paintEvent only copies the
 * damaged rectangle out of it, and tgrafik reports each change through the changed callback set in
 * the constructor. Mouse presses are hit-tested against buttontable and handed to buttonaction,
 * which draws the button down, changes the shared state and then asks the mixer, settings or
 * display to follow. Timer2 fires once for the start-up step and hands over to Timer1, the 200 ms
 * display tick; after END, Timer2 runs again to show the goodbye, call wavestop and close.
 * closeEvent accepts only once that sequence has set closing_.
 */
#include "gui/dsp.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "audio/mixer.h"
#include "gui/optionen.h"
#include "settings/inifile.h"

namespace ks {

TForm1::TForm1(klangcore& k, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), k_(k), grafik_(k, data_) {
    setObjectName("Form1");
    setWindowTitle("Sonavik-Klangsieb");
    setWindowIcon(QIcon(":/skin/klangsieb.png"));
    // FormCreate: the client area takes the size of the skin.
    setFixedSize(grafik_.skin.size());
    setAttribute(Qt::WA_OpaquePaintEvent);
    // tgrafik calls back through these two: presetname to fetch a preset's name, changed to
    // schedule a repaint of just the rectangle it redrew in the window image.
    grafik_.presetname = [this](int n) { return k_.presets.name(n); };
    grafik_.changed = [this](const QRect& r) { update(r); };
    // Registered here and cleared in the destructor, so calls through the hooks only reach a
    // living window.
    k_.sethooks(this);

    Timer1.setInterval(200);
    Timer2.setInterval(200);
    connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(&Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    // Only Timer2 runs at first; its first tick, 200 ms later, does the start-up step and then
    // starts Timer1.
    Timer2.start();
    volumetimer.setInterval(1500);
    volumetimer.setSingleShot(true);
    connect(&volumetimer, &QTimer::timeout, this, [this] {
        // When the volume has been on the LCD for 1.5 s, the current preset's name is drawn back
        // over it.
        const int n = k_.view.currentpreset.load();
        grafik_.drawpresetname(n, k_.presets.name(n));
    });
}

TForm1::~TForm1() {
    k_.sethooks(nullptr);
}

void TForm1::FormPaint() {
    grafik_.drawskin();
    for (int i = memory1; i <= memory6; ++i)
        grafik_.drawbutton(2, buttontable[i].row, buttontable[i].x, buttontable[i].y);
}

void TForm1::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    // Only the exposed rectangle is copied, pixel for pixel, from the window image, which already
    // holds everything drawn.
    p.drawImage(e->rect(), grafik_.window, e->rect());
}

void TForm1::showEvent(QShowEvent* e) {
    // The window image keeps what was drawn, so covering the window loses nothing; the skin
    // is copied in once, when the window first appears.
    if (!painted_) {
        painted_ = true;
        FormPaint();
    }
    QWidget::showEvent(e);
}

void TForm1::mousePressEvent(QMouseEvent* e) {
    ImageskinMouseDown(e->position().toPoint().x(), e->position().toPoint().y());
}

void TForm1::mouseMoveEvent(QMouseEvent* e) {
    ImageskinMouseMove(e->buttons(), e->modifiers(), e->position().toPoint().x(),
                       e->position().toPoint().y());
}

void TForm1::mouseReleaseEvent(QMouseEvent*) {
    ImageskinMouseUp();
}

void TForm1::ImageskinMouseDown(int x, int y) {
    dragorigin = QPoint(x, y);
    // The order in which the buttons are tested.
    static constexpr int order[] = {memory1,       memory2,   memory3,  memory4,   memory5,
                                    memory6,       endbutton, vm1,      vm2,       dspoff,
                                    optionsbutton, volplus,   volminus, mutebutton};
    for (int i : order) {
        const tbutton& b = buttontable[i];
        // Strict bounds: a button at (x, y) answers to presses from x+1 to x+24 and from y+1 to
        // y+14.
        if (b.x < x && x < b.x + 25 && b.y < y && y < b.y + 15) buttonaction(i);
    }
    // A press in the strip from x 426 to 509 and above y 15 starts a drag, which
    // ImageskinMouseMove follows while the left button alone is held.
    if (425 < x && x < 510 && y < 15) dragflag = true;
}

void TForm1::ImageskinMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods, int x,
                                int y) {
    if (buttons != Qt::LeftButton || mods != Qt::NoModifier || !dragflag) return;
    // The move keeps the press point under the cursor: pressed at (430, 5) and now at (440, 8),
    // the window moves 10 right and 3 down.
    move(pos().x(), pos().y() + y - dragorigin.y());
    move(pos().x() + x - dragorigin.x(), pos().y());
}

void TForm1::ImageskinMouseUp() {
    // pressedbutton stays {0, 0, 0} until the first press, so a release before any button press
    // redraws nothing.
    if (pressedbutton.x != 0)
        grafik_.drawbutton(2, pressedbutton.row, pressedbutton.x, pressedbutton.y);
    dragflag = false;
}

void TForm1::presetbutton(int n) {
    volumetimer.stop();
    k_.view.currentpreset.store(n);
    // The settings are marked not ready while presetrecall writes them and ready again once it has
    // finished.
    k_.settings.setready(false);
    presetrecall(k_, n);
    k_.settings.setready(true);
    k_.filtmodusupdate(-1);
    grafik_.drawpresetname(n, k_.presets.name(n));
}

void TForm1::buttonaction(int index) {
    const tbutton& b = buttontable[index];
    grafik_.drawbutton(1, b.row, b.x, b.y);
    k_.engine.clickpending.store(true);
    pressedbutton = b;
    tsettings& s = k_.settings;
    switch (index) {
        case memory1:
        case memory2:
        case memory3:
        case memory4:
        case memory5:
        case memory6:
            // memory1 to memory6 recall presets 1 to 6: memory3 gives preset 3.
            presetbutton(index - memory1 + 1);
            break;
        case vm1:
            // Steps through the three view modes, 0, 1, 2, then back to 0; oberflupdate redraws
            // the matching scale.
            k_.view.viewmode.store((k_.view.viewmode.load() + 1) % 3);
            oberflupdate();
            break;
        case vm2:
            k_.view.filterview.store((k_.view.filterview.load() + 1) % 3);
            grafik_.drawstatusicons();
            break;
        case dspoff:
            k_.chain.bypass.store(!k_.chain.bypass.load());
            grafik_.drawstatusicons();
            mixerupdate(k_, sender_mainwindow);
            grafik_.drawstatusicons();
            break;
        case volplus:
            // A lower position is louder (see showvolume), so volplus steps the position down and
            // volminus steps it up.
            s.set(TrackBardigaus, s.pos(TrackBardigaus) - 1);
            mixerupdate(k_, TrackBardigaus);
            showvolume();
            break;
        case volminus:
            s.set(TrackBardigaus, s.pos(TrackBardigaus) + 1);
            mixerupdate(k_, TrackBardigaus);
            showvolume();
            break;
        case mutebutton:
            k_.engine.mute.store(!k_.engine.mute.load());
            grafik_.drawstatusicons();
            mixerupdate(k_, TrackBardigaus);
            break;
        case endbutton:
            startshutdown();
            break;
        case optionsbutton:
            if (options_ != nullptr) {
                // The options window opens 186 pixels below the main window's top edge.
                options_->move(x(), y() + 186);
                options_->show();
                options_->raise();
                options_->activateWindow();
            }
            break;
        default:
            break;
    }
}

// The output volume in dB (each step of "Digaus" is 6 dB, 0 dB at position 1).
void TForm1::showvolume() {
    const int p = k_.settings.pos(TrackBardigaus);
    // 20·log10(2^(1−p)) is about 6.02·(1−p) dB, rounded: p = 3 gives −12, p = 0 gives +6.
    grafik_.drawvolume(static_cast<int>(std::lround(20.0 * std::log10(std::exp2(1.0 - p)))));
    volumetimer.start();
}

void TForm1::startshutdown() {
    // A second END, or a close request during the goodbye, does not restart the sequence.
    if (shutdownflag) return;
    shutdownflag = true;
    volumetimer.stop();  // the goodbye picture stays
    Timer1.stop();
    // Timer2 restarts with shutdownflag set, so its ticks now take the goodbye branch.
    Timer2.start();
}

void TForm1::oberflupdate() {
    // Nothing is drawn until the start-up tick has set displayenabled.
    if (!k_.view.displayenabled.load()) return;
    switch (k_.view.viewmode.load()) {
        case 0:
            grafik_.scaletime();
            break;
        case 1:
            grafik_.scalespectrum();
            break;
        case 2:
            grafik_.scalesnr();
            break;
        default:
            break;
    }
}

void TForm1::Timer1Timer() {
    // A repeat, drop or gap in the last second (five ticks) shows as a mark.
    const uint64_t glitches = k_.engine.glitches();
    if (glitches != glitchesseen_) {
        glitchesseen_ = glitches;
        // At 200 ms per tick, five ticks keep the mark on for one second after the last change of
        // the count.
        markticks_ = 5;
    } else if (markticks_ > 0) {
        --markticks_;
    }
    grafik_.drawglitchmark(markticks_ > 0);
    // While a sound device fails the traces would only freeze: say so instead.
    if (k_.engine.fault() != 0) {
        grafik_.drawmessage(k_.engine.faultmessage());
        messageshown_ = true;
        // The return skips the snapshot and traces, so the message stays until the fault clears.
        return;
    }
    if (messageshown_) {
        messageshown_ = false;
        // The message covered the scale, so it is redrawn for the current mode once the fault has
        // gone.
        oberflupdate();
    }
    // A copy without the lock: a torn block shows for one tick at most.
    data_.takesnapshot(k_.chain.blockbuffer);
    grafik_.drawstatusvalues();
    const int mode = k_.view.viewmode.load();
    // fftglatt's item index chooses how the spectrum is smoothed.
    data_.analyse(mode, k_.settings.itemindex(fftglatt));
    switch (mode) {
        case 0:
            grafik_.tracetime();
            grafik_.tracepoints();
            grafik_.drawtraces();
            break;
        case 1:
            grafik_.tracespectrum();
            grafik_.tracepoints();
            grafik_.drawtraces();
            break;
        case 2:
            grafik_.drawsnrbars();
            break;
        default:
            break;
    }
}

void TForm1::Timer2Timer() {
    if (!shutdownflag) {
        Timer2.stop();
        // The start-up step: from now on Timer1 drives the display, and Timer2 runs again only
        // after startshutdown.
        Timer1.start();
        mixerupdate(k_, ComboBox1);
        mixerupdate(k_, ComboBox2);
        configload(k_, tag_mixersel);
        mixerupdate(k_, ComboBoxmixereingang);
        mixerupdate(k_, ComboBox3);
        k_.view.displayenabled.store(true);
        oberflupdate();
        return;
    }
    grafik_.drawgoodbye();
    ++shutdowncounter;
    // On the second goodbye tick, about 400 ms after END, wavestop is called; the goodbye keeps
    // being redrawn meanwhile.
    if (shutdowncounter == 2) k_.engine.wavestop();
    // The eighth goodbye tick, about 1.6 s after END, closes the window with closing_ set, so
    // closeEvent lets it go.
    if (shutdowncounter > 7) {
        Timer2.stop();
        closing_ = true;
        close();
    }
}

void TForm1::closeEvent(QCloseEvent* e) {
    // closing_ is set only by Timer2Timer, so every other close request is refused here and turned
    // into the goodbye sequence.
    if (closing_) {
        if (options_ != nullptr) options_->hide();
        e->accept();
        QApplication::quit();
        return;
    }
    // Closed by the window manager or the session: the same goodbye as END, so the settings
    // are saved on the way out.
    e->ignore();
    startshutdown();
}

}  // namespace ks
