// Sonavik-Klangsieb: the panel program. No command-line options; "config.dat" and the
// language files are read from and written to the current working directory.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <memory>

#include "audio/klangcore.h"
#ifdef KLANGSIEB_WITH_ALSA
#include "backends/alsadevice.h"
#include "backends/alsamixer.h"
#endif
#include "gui/dsp.h"
#include "gui/optionen.h"
#include "settings/inifile.h"
#include "settings/lngfile.h"

namespace {

int signalpipe[2] = {-1, -1};

void onsignal(int) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(signalpipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Sonavik-Klangsieb");
    QApplication::setApplicationDisplayName("Sonavik-Klangsieb");
    QApplication::setDesktopFileName("klangsieb");
    QApplication::setQuitOnLastWindowClosed(false);

#ifdef KLANGSIEB_WITH_ALSA
    ks::talsadevice sound;  // outlives the core, which stops it
    ks::talsamixer mixer(sound);
#endif
    // A save that was killed half-way leaves its temporary file; it is of no use to anyone.
    for (const char* name : {ks::configfilename, ks::lngtemplatename})
        ks::removestaletemps(".", name);

    auto core = std::make_unique<ks::klangcore>();
#ifdef KLANGSIEB_WITH_ALSA
    core->engine.setdevice(&sound);
    core->mixer.setdevice(&mixer);
#endif
    // A sound device that fails (the sound server restarts, a card is unplugged) is reopened
    // by itself about once a second, off the main thread.
    ks::tretrier retrier(core->engine);
    ks::TForm1 form(*core);
    auto options = std::make_unique<ks::Toptions>(*core, form);
    form.setoptions(options.get());

    // SIGTERM and SIGINT end the program the way END does, settings saved.
    std::unique_ptr<QSocketNotifier> notifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalpipe) == 0) {
        notifier = std::make_unique<QSocketNotifier>(signalpipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&form] {
            char c;
            [[maybe_unused]] ssize_t n = ::read(signalpipe[0], &c, 1);
            form.startshutdown();
        });
        struct sigaction sa {};
        sa.sa_handler = onsignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }

    form.show();
    int rc = QApplication::exec();
    core->engine.wavestop();
    // Stores preset 0 and writes "config.dat"; a session manager or script learns of a
    // failure from the exit status.
    const bool saved = options->FormDestroy();
    options.reset();
    return saved ? rc : 1;
}
