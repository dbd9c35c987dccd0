// Writes the screenshots shown in the README: the main window in its three view modes and
// each tab of the options dialog in English, with a receiver-like test signal running through
// the chain, the first tab in German, and the panel while the sound device is gone.
//   QT_QPA_PLATFORM=offscreen build/tests/gui/klangsieb-screenshots docs/screenshots
#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cmath>
#include <numbers>
#include <random>

#include "audio/klangcore.h"
#include "audio/simdevice.h"
#include "gui/dsp.h"
#include "gui/optionen.h"
#include "gui/sprachwahl.h"

namespace {

// The filters shown: a voice channel with band filter 1 on a CW tone.
void settings(ks::klangcore& core) {
    core.settings.set(ks::hpein, 1);
    core.settings.set(ks::hpfreq, 300);
    core.settings.set(ks::Tpein, 1);
    core.settings.set(ks::tpfreq, 1300);
    core.settings.set(ks::bf1ein, 1);
    core.settings.set(ks::bf1freq, 750);
}

// The IIR tab of the dialog as a German desktop shows it.
void germandialog(const QString& file) {
    qputenv("LC_ALL", "de_DE.UTF-8");
    ks::klangcore core;
    ks::TForm1 form(core);
    ks::Toptions options(core, form);
    form.setoptions(&options);
    settings(core);
    options.show();
    options.pages()->setCurrentIndex(0);
    QApplication::processEvents();
    options.grab().save(file);
    options.hide();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString dir = QDir(argc > 1 ? argv[1] : "docs/screenshots").absolutePath();
    QDir().mkpath(dir);
    // An empty working folder: no "config.dat" or "*.lng" of the user's is read.
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    ks::setlanguagefolders({KLANGSIEB_SOURCE_LANGUAGES});
    qputenv("LC_ALL", "en_US.UTF-8");

    ks::klangcore core;
    ks::TForm1 form(core);
    ks::Toptions options(core, form);
    form.setoptions(&options);
    form.show();
    form.Timer2Timer();  // the start-up step

    // A receiver's audio: a 750 Hz carrier keyed in Morse rhythm, 50 Hz hum and noise.
    settings(core);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1800.0);
    double block[ks::blocksize];
    long t = 0;
    auto run = [&](int ticks) {
        for (int k = 0; k < ticks; ++k) {
            for (int i = 0; i < ks::blocksize; ++i, ++t) {
                double s = t / double(ks::samplerate);
                double key = std::fmod(s, 0.5) < 0.3 ? 1.0 : 0.0;
                block[i] = 9000.0 * key * std::sin(2 * std::numbers::pi * 750 * s) +
                           4000.0 * std::sin(2 * std::numbers::pi * 50 * s) + noise(rng);
            }
            core.chain.processblock(block);
            form.Timer1Timer();
        }
    };
    const char* names[] = {"main-time.png", "main-spectrum.png", "main-snr.png"};
    for (int mode = 0; mode < 3; ++mode) {
        core.view.viewmode.store(mode);
        form.oberflupdate();
        run(6);
        form.grafik().window.save(dir + "/" + names[mode]);
    }
    // Vol- pressed: the volume in dB for a moment where the memory's name stands.
    form.buttonaction(ks::volminus);
    form.ImageskinMouseUp();
    form.grafik().window.save(dir + "/main-volume.png");
    // The sound server gone: the message in place of the traces, a repeat's mark beside it.
    {
        ks::tsimdevice device;
        device.capturenames = {"Test sound server"};
        core.engine.setdevice(&device);
        core.engine.wavedevices();
        core.view.viewmode.store(0);
        form.oberflupdate();
        core.engine.wavestart(0, 0, false);
        device.play(7);
        device.deliver(int16_t{0});
        device.play(device.playbackqueued());
        device.deliver(int16_t{0});  // a repeat
        device.lose();
        device.failcapture = true;
        core.engine.wavecheck(ks::tengine::clock::now() + std::chrono::seconds(2));
        form.Timer1Timer();
        form.grafik().window.save(dir + "/main-nosound.png");
        core.engine.wavestop();
        core.engine.setdevice(nullptr);
    }
    const char* tabs[] = {"options-iir.png", "options-fir.png", "options-extended.png",
                          "options-options.png"};
    options.show();
    for (int i = 0; i < 4; ++i) {
        options.pages()->setCurrentIndex(i);
        QApplication::processEvents();
        options.grab().save(dir + "/" + tabs[i]);
    }
    options.hide();
    germandialog(dir + "/options-iir-de.png");
    return 0;
}
