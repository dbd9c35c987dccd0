// Writes the screenshots shown in the README: the main window in its three view modes and
// each tab of the options dialog in English, with a receiver-like test signal running through
// the chain, the first and the third tab in German, the panel while the sound device is gone,
// the other filters' status column with the mains hum remover and the automatic notch, and the
// panel of a German desktop (its S/N view and the lines of a failed device).
//   QT_QPA_PLATFORM=offscreen build/tests/gui/klangsieb-screenshots docs/screenshots
#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cmath>
#include <numbers>
#include <random>

#include "controller/program_core.h"
#include "gui/language_choice.h"
#include "gui/main_window.h"
#include "gui/options_dialog.h"
#include "support/core_inside.h"
#include "support/simulated_device.h"

namespace {

// The program's two windows on one core, the dialog known to the panel.
struct ShownProgram {
    ks::ProgramCore core;
    ks::MainWindow form{core};
    ks::OptionsDialog options{core, form};
    ShownProgram() { form.set_options(&options); }
    // The panel shown and its start-up step run, as at a program start.
    void start() {
        form.show();
        form.on_status_tick();
    }
};

// The filters shown: a voice channel with band filter 1 on a CW tone.
void settings(ks::ProgramCore& core) {
    core.set_control(ks::iir_highpass_on, 1);
    core.set_control(ks::iir_highpass_hz, 300);
    core.set_control(ks::iir_lowpass_on, 1);
    core.set_control(ks::iir_lowpass_hz, 1300);
    core.set_control(ks::iir_band1_on, 1);
    core.set_control(ks::iir_band1_hz, 750);
}

// A tab of the dialog as a German desktop shows it, the new stages on where `stages_on`.
void german_dialog(const QString& file, int tab, bool stages_on = false) {
    qputenv("LC_ALL", "de_DE.UTF-8");
    ShownProgram program;
    auto& [core, form, options] = program;
    settings(core);
    options.show();
    options.pages()->setCurrentIndex(tab);
    if (stages_on)
        core.set_extended(ks::mains_hum_mode, 1), core.set_extended(ks::auto_notch_on, 1);
    QApplication::processEvents();
    options.grab().save(file);
    core.set_extended(ks::mains_hum_mode, 0);
    core.set_extended(ks::auto_notch_on, 0);
    options.hide();
}

// The panel as a German desktop shows it: the S/N view's legend, then the lines of a sound
// device that failed.
void german_panel(const QString& dir) {
    qputenv("LC_ALL", "de_DE.UTF-8");
    ShownProgram program;
    auto& [core, form, options] = program;
    program.start();
    settings(core);
    core.set_view_mode(2);
    form.update_panel();
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1800.0);
    double block[ks::block_size];
    for (int k = 0, t = 0; k < 6; ++k) {
        for (int i = 0; i < ks::block_size; ++i, ++t)
            block[i] =
                9000.0 * std::sin(2 * std::numbers::pi * 750 * t / ks::sample_rate) + noise(rng);
        core.filter_block(block);
        form.on_display_tick();
    }
    form.lcd().window.save(dir + "/main-snr-de.png");
    ks::SimulatedDevice device;
    device.capture_names = {"Testserver"};
    core.use_sound_device(&device);
    core.list_devices();
    core.open_chosen_devices();
    device.lose();
    device.fail_capture = true;
    ks::CoreInside::check_devices(core, ks::StreamEngine::clock::now() + std::chrono::seconds(2));
    form.on_display_tick();
    form.lcd().window.save(dir + "/main-nosound-de.png");
    core.stop_audio();
    core.use_sound_device(nullptr);
}

// The other filters' status column while the mains hum remover finds the mains by itself and
// the automatic notch takes two whistles: hum, steady whistles and a keyed carrier.
void hum_and_notch_panel(const QString& file) {
    ShownProgram program;
    auto& [core, form, options] = program;
    program.start();
    // The voice channel's filters (from the files the earlier screenshots left) off, so that
    // hum and whistles reach the two stages.
    for (int id : {ks::iir_highpass_on, ks::iir_lowpass_on, ks::iir_band1_on})
        core.set_control(id, 0);
    core.set_extended(ks::mains_hum_mode, 1);
    core.set_extended(ks::auto_notch_on, 1);
    core.set_filter_view(2);
    core.set_view_mode(1);
    form.update_panel();
    core.set_extended(ks::spectral_on, 1);
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 600.0);
    double block[ks::block_size];
    for (long k = 0, t = 0; k < 70; ++k) {
        for (int i = 0; i < ks::block_size; ++i, ++t) {
            const double s = t / double(ks::sample_rate);
            const double key = std::fmod(s, 0.5) < 0.3 ? 1.0 : 0.0;
            block[i] = 6000.0 * key * std::sin(2 * std::numbers::pi * 750 * s) +
                       3000.0 * std::sin(2 * std::numbers::pi * 50 * s) +
                       1200.0 * std::sin(2 * std::numbers::pi * 150 * s + 1.0) +
                       3000.0 * std::sin(2 * std::numbers::pi * 1870 * s) +
                       2000.0 * std::sin(2 * std::numbers::pi * 2640 * s) + noise(rng);
        }
        core.filter_block(block);
        form.on_display_tick();
    }
    form.lcd().window.save(file);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString dir = QDir(argc > 1 ? argv[1] : "docs/screenshots").absolutePath();
    QDir().mkpath(dir);
    // An empty working folder: no "config.dat" or "*.lng" of the user's is read.
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    ks::set_language_folders({KLANGSIEB_SOURCE_LANGUAGES});
    qputenv("LC_ALL", "en_US.UTF-8");

    ShownProgram program;
    auto& [core, form, options] = program;
    program.start();

    // A receiver's audio: a 750 Hz carrier keyed in Morse rhythm, 50 Hz hum and noise.
    settings(core);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1800.0);
    double block[ks::block_size];
    long t = 0;
    auto run = [&](int ticks) {
        for (int k = 0; k < ticks; ++k) {
            for (int i = 0; i < ks::block_size; ++i, ++t) {
                double s = t / double(ks::sample_rate);
                double key = std::fmod(s, 0.5) < 0.3 ? 1.0 : 0.0;
                block[i] = 9000.0 * key * std::sin(2 * std::numbers::pi * 750 * s) +
                           4000.0 * std::sin(2 * std::numbers::pi * 50 * s) + noise(rng);
            }
            core.filter_block(block);
            form.on_display_tick();
        }
    };
    const char* names[] = {"main-time.png", "main-spectrum.png", "main-snr.png"};
    for (int mode = 0; mode < 3; ++mode) {
        core.set_view_mode(mode);
        form.update_panel();
        run(6);
        form.lcd().window.save(dir + "/" + names[mode]);
    }
    // Vol- pressed: the volume in dB for a moment where the memory's name stands.
    form.button_action(ks::vol_minus);
    form.on_mouse_up();
    form.lcd().window.save(dir + "/main-volume.png");
    form.volume_timer.start(0);  // the moment over: the memory line comes back
    while (form.volume_timer.isActive()) QApplication::processEvents();
    // The sound server gone: the message in place of the traces, a repeat's mark beside it.
    {
        ks::SimulatedDevice device;
        device.capture_names = {"Test sound server"};
        core.use_sound_device(&device);
        core.list_devices();
        core.set_view_mode(0);
        form.update_panel();
        core.open_chosen_devices();
        device.play(7);
        device.deliver(int16_t{0});
        device.play(device.playback_queued());
        device.deliver(int16_t{0});  // a repeat
        device.lose();
        device.fail_capture = true;
        ks::CoreInside::check_devices(core,
                                      ks::StreamEngine::clock::now() + std::chrono::seconds(2));
        form.on_display_tick();
        form.lcd().window.save(dir + "/main-nosound.png");
        core.stop_audio();
        core.use_sound_device(nullptr);
        core.list_devices();  // the dialog's device lists as they were before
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
    german_dialog(dir + "/options-iir-de.png", 0);
    german_dialog(dir + "/options-extended-de.png", 2, true);
    german_panel(dir);
    // Last: its exit leaves its view and stages in the working folder's files.
    hum_and_notch_panel(dir + "/main-hum-notch.png");
    return 0;
}
