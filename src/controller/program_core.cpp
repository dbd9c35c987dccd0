#include "controller/program_core.h"

#include <cstdio>
#include <string>

#include "settings/language_file.h"

namespace ks {

ProgramCore::ProgramCore() {
    settings.set_handler(ChangeHandler::apply_filter_settings,
                         [this](int sender, int) { apply_filter_settings(sender); });
    settings.set_handler(ChangeHandler::update_fir_width_mode,
                         [this](int sender, int) { update_fir_width_mode(*this, sender); });
    settings.set_handler(ChangeHandler::shift_step_clicked,
                         [this](int sender, int dir) { step_shift(*this, sender, dir); });
    settings.set_handler(ChangeHandler::mixer_changed,
                         [this](int sender, int) { mixer_changed(*this, sender); });
    settings.set_handler(ChangeHandler::create_language_file_clicked, [this](int, int) {
        std::string why;
        if (!save_language_template(settings, ".", &why))
            std::fprintf(stderr, "klangsieb: %s\n", why.c_str());
    });
}

void ProgramCore::apply_filter_settings(int sender) {
    if (!settings.ready()) return;
    // The FIR design is long; made before the lock is taken, the audio thread does not wait
    // for it.
    chain.fir.prepare(settings);
    {
        std::lock_guard<std::mutex> g(chain.lock);
        chain.iir.rebuild(settings);
        chain.fir.rebuild(settings);
        chain.tone.rebuild(settings);
        chain.hum.rebuild(settings);
        chain.shift.rebuild(settings);
        chain.peak.rebuild(settings);
        chain.noise.rebuild(settings);
        ++rebuilds;
    }
    // The status column shows settings and the values the stages publish as atomics, so it
    // needs no lock, and the audio thread never waits for the painting.
    hooks().draw_status_icons();
    hooks().draw_status_values();
    if (sender == level_meter_mode) hooks().update_panel();
}

}  // namespace ks
