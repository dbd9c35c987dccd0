// Sonavik-Klangsieb: the panel program. No command-line options; "config.dat" and the
// language files are read from and written to the current working directory.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "audio/finish_within.h"
#include "controller/program_core.h"
#include "files/pending_file.h"
#ifdef KLANGSIEB_WITH_ALSA
#include "backends/alsa_device.h"
#include "backends/alsa_mixer.h"
#endif
#include "gui/main_window.h"
#include "gui/options_dialog.h"
#include "settings/config_file.h"
#include "settings/language_file.h"
#include "settings/settings_file.h"

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(signal_pipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Sonavik-Klangsieb");
    QApplication::setApplicationDisplayName("Sonavik-Klangsieb");
    QApplication::setDesktopFileName("klangsieb");
    QApplication::setQuitOnLastWindowClosed(false);

#ifdef KLANGSIEB_WITH_ALSA
    ks::AlsaDevice sound;  // outlives the core, which stops it
    ks::AlsaMixer mixer(sound);
#endif
    // A save that was killed half-way leaves its temporary file; it is of no use to anyone.
    for (const char* name :
         {ks::config_file_name, ks::settings_file_name, ks::language_template_name})
        ks::remove_stale_temps(".", name);

    auto core = std::make_unique<ks::ProgramCore>();
#ifdef KLANGSIEB_WITH_ALSA
    core->engine.set_device(&sound);
    core->mixer.set_device(&mixer);
#endif
    // A sound device that fails (the sound server restarts, a card is unplugged) is reopened
    // by itself about once a second, off the main thread.
    auto retrier = std::make_unique<ks::DeviceRetrier>(core->engine);
    ks::MainWindow form(*core);
    auto options = std::make_unique<ks::OptionsDialog>(*core, form);
    form.set_options(options.get());

    // SIGTERM and SIGINT end the program as closing the window does: at once, settings saved.
    std::unique_ptr<QSocketNotifier> signal_notifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) == 0) {
        signal_notifier = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
        QObject::connect(signal_notifier.get(), &QSocketNotifier::activated, [&form] {
            char c;
            [[maybe_unused]] ssize_t n = ::read(signal_pipe[0], &c, 1);
            form.start_shutdown(true);
        });
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }

    form.show();
    int rc = QApplication::exec();
    // Stores preset 0 and writes "config.dat"; a session manager or script learns of a
    // failure from the exit status. Saved first: nothing below may keep it from the disk.
    const bool saved = options->shut_down();
    const int status = saved ? rc : 1;
    // A sound server that hangs can keep a device from closing for good; the program then
    // ends without closing it rather than wait.
    if (!form.audio_stopped() || !ks::finish_within(ks::audio_stop_limit, [&] {
            retrier.reset();
            core->engine.stop_audio();
        })) {
        std::fprintf(stderr,
                     "klangsieb: the sound server does not answer; ending without closing the "
                     "sound devices\n");
        std::fflush(stderr);
        std::_Exit(status);
    }
    options.reset();
    return status;
}
