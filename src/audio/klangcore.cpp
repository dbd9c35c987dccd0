/*
 * Wires the settings' change handlers to the core. Filter-mode changes rebuild the chain here,
 * while FIR, up-down and mixer changes go to free functions that take the whole core. The save
 * button runs lngsave on the current folder and reports a failure on standard error.
 */
#include "audio/klangcore.h"

#include <cstdio>
#include <string>

#include "settings/lngfile.h"

namespace ks {

klangcore::klangcore() {
    settings.sethandler(chandler::filtmodusupdate,
                        [this](int sender, int) { filtmodusupdate(sender); });
    settings.sethandler(chandler::firupdate, [this](int sender, int) { firupdate(*this, sender); });
    settings.sethandler(chandler::updown1click,
                        [this](int sender, int dir) { UpDown1Click(*this, sender, dir); });
    settings.sethandler(chandler::mixerupdate,
                        [this](int sender, int) { mixerupdate(*this, sender); });
    settings.sethandler(chandler::button3click, [this](int, int) {
        std::string why;
        if (!lngsave(settings, ".", &why)) std::fprintf(stderr, "klangsieb: %s\n", why.c_str());
    });
}

void klangcore::filtmodusupdate(int sender) {
    if (!settings.ready()) return;
    // The FIR design is long; made before the lock is taken, the audio thread does not wait
    // for it.
    chain.fir.prepare(settings);
    {
        // Every stage is rebuilt under chain.lock, so the audio thread sees either all old stages
        // or all new ones, never a mix.
        std::lock_guard<std::mutex> g(chain.lock);
        chain.iir.rebuild(settings);
        hooks().drawstatusicons();
        chain.fir.rebuild(settings);
        hooks().drawstatusvalues();
        chain.tone.rebuild(settings);
        chain.hum.rebuild(settings);
        chain.shift.rebuild(settings);
        chain.peak.rebuild(settings);
        chain.noise.rebuild(settings);
        ++rebuilds;
    }
    // Only a change from Radiolevel asks the windows to refresh the interface.
    if (sender == Radiolevel) hooks().oberflupdate();
}

}  // namespace ks
