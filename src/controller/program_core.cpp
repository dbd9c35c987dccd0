/*
 * Implements the core's operations. The constructor ties the settings model's change handlers to
 * the controller's functions. Most operations forward to those friend functions, the engine, or
 * the file formats working on stored_parts(). Setting changes reach the stages only through
 * apply_filter_settings, which returns early while the settings are not ready; this lets
 * change_settings and hold_rebuilds batch edits into one rebuild.
 */
#include "controller/program_core.h"

#include <cstdio>
#include <optional>
#include <string>

#include "controller/click_remover_settings.h"
#include "controller/fir_settings.h"
#include "controller/hum_settings.h"
#include "controller/iir_settings.h"
#include "controller/mains_hum_settings.h"
#include "controller/noise_settings.h"
#include "controller/shift_settings.h"
#include "controller/spectral_settings.h"
#include "controller/tone_settings.h"
#include "settings/language_file.h"
#include "settings/settings_file.h"

namespace ks {

// The handlers capture this, so the core can be neither copied nor assigned.
ProgramCore::ProgramCore() {
    settings_.set_handler(ChangeHandler::apply_filter_settings,
                          [this](int sender, int) { apply_filter_settings(sender); });
    settings_.set_handler(ChangeHandler::update_fir_width_mode,
                          [this](int sender, int) { update_fir_width_mode(*this, sender); });
    settings_.set_handler(ChangeHandler::shift_step_clicked,
                          [this](int sender, int dir) { step_shift(*this, sender, dir); });
    settings_.set_handler(ChangeHandler::mixer_changed,
                          [this](int sender, int) { mixer_changed(*this, sender); });
    settings_.set_handler(ChangeHandler::block_length_changed, [this](int, int) {
        // Before the first start (the settings being read) the start takes the new length.
        if (settings_.ready() && engine_.running()) reopen_devices();
    });
    settings_.set_handler(ChangeHandler::create_language_file_clicked, [this](int, int) {
        std::string why;
        // The template is written into the current directory; a failure only prints its reason to
        // standard error.
        if (!save_language_template(settings_, ".", &why))
            std::fprintf(stderr, "klangsieb: %s\n", why.c_str());
    });
}

void ProgramCore::recall_memory(int slot) {
    // While the edit runs the settings are not ready, so set_shift_frequency only stores the
    // recalled shift, and the single rebuild afterwards hands it to the shifter.
    change_settings([this, slot] { recall_preset(*this, slot); });
}

void ProgramCore::store_memory(int slot) {
    store_preset(stored_parts(), slot);
}

void ProgramCore::set_bypass(bool on) {
    chain_.bypass.store(on);
    bypass_changed(*this);
}

// With position 5 and steps 2 the new position is 3, louder by two steps; the output_attenuation
// handler then runs as it would after a change in the dialog.
void ProgramCore::step_volume(int steps) {
    // The loudest position is the smallest.
    settings_.set(output_attenuation, settings_.pos(output_attenuation) - steps);
    mixer_changed(*this, output_attenuation);
}

void ProgramCore::set_mute(bool on) {
    engine_.mute.store(on);
    mixer_changed(*this, output_attenuation);
}

void ProgramCore::set_shift(double hz) {
    set_shift_frequency(*this, hz);
}

void ProgramCore::open_chosen_devices() {
    // The devices are opened through the mixer's change handler for each list, as if the user had
    // chosen them.
    mixer_changed(*this, input_device);
    mixer_changed(*this, output_device);
}

void ProgramCore::reopen_devices() {
    // The engine is stopped first, then started on the chosen list entries, the open order from
    // input_opens_first_on, and the block length the low-delay setting gives.
    engine_.stop_audio();
    engine_.start_audio(settings_.item_index(input_device), settings_.item_index(output_device),
                        settings_.checked(input_opens_first_on), audio_block_length());
}

void ProgramCore::update_fir_width_scales() {
    ks::update_fir_width_scales(settings_);
}

void ProgramCore::show_mixer_source(int list_id) {
    mixer_changed(*this, list_id);
}

bool ProgramCore::read_language(const std::filesystem::path& file, std::string* error) {
    return read_language_file(settings_, file, error);
}

ConfigStatus ProgramCore::load_extended_settings(const std::filesystem::path& file,
                                                 std::vector<std::string>& notes) {
    return load_settings_file(presets_, file, notes);
}

bool ProgramCore::save_extended_settings(const std::filesystem::path& file,
                                         std::string* error) const {
    return save_settings_file(presets_, file, error);
}

void ProgramCore::list_devices() {
    fill_device_lists(*this);
}

void ProgramCore::silence_for_ending() {
    // Unlike set_mute, this skips mixer_changed and calls the gain update directly.
    engine_.mute.store(true);
    update_output_gains(*this);
}

void ProgramCore::update_gains() {
    update_output_gains(*this);
}

int ProgramCore::peak_count() const noexcept {
    // Each read-out is a single atomic load, so any thread may call it while audio runs.
    return chain_.stage<ClickRemover>().peak_count.load();
}

double ProgramCore::hum_frequency() const noexcept {
    return chain_.stage<HumCanceller>().hum_frequency.load();
}

double ProgramCore::mains_frequency() const noexcept {
    return chain_.stage<MainsHumRemover>().mains_hz.load();
}

int ProgramCore::automatic_notches() const noexcept {
    return chain_.stage<AutomaticNotch>().notches.load();
}

void store_preset(ProgramCore& k, int slot) {
    // Goes through store_memory, which hands the stored parts to the ConfigParts overload.
    k.store_memory(slot);
}

void recall_preset(ProgramCore& k, int slot) {
    // A slot that yields no shift leaves the present shift unchanged.
    if (const std::optional<double> hz = recall_preset(k.stored_parts(), slot))
        set_shift_frequency(k, *hz);
}

std::array<uint8_t, config_size> encode_config(ProgramCore& k) {
    return encode_config(k.stored_parts());
}

ConfigStatus decode_config(ProgramCore& k, int cls, std::span<const uint8_t> file) {
    return decode_config(k.stored_parts(), cls, file);
}

bool save_config(ProgramCore& k, const std::filesystem::path& file, std::string* error) {
    return save_config(k.stored_parts(), file, error);
}

ConfigStatus load_config(ProgramCore& k, int cls, const std::filesystem::path& file) {
    return load_config(k.stored_parts(), cls, file);
}

void fill_example_presets(ProgramCore& k) {
    fill_example_presets(k.stored_parts());
}

void ProgramCore::apply_filter_settings(int sender) {
    // Not ready means change_settings or hold_rebuilds is batching edits; those edits stay
    // unapplied until a call made with the settings ready.
    if (!settings_.ready()) return;
    // Designs are made before the lock is taken, so the audio thread does not wait for them;
    // under the lock they are only made current.
    // Every stage's parameters_for() (beside its parameters in the controller) turns the
    // settings into the parameters of that stage's type.
    chain_.for_each_stage(
        [this](auto& stage) { stage.set_parameters(parameters_for(stage, settings_, shift_hz_)); });
    chain_.meter_mode.store(settings_.item_index(level_meter_mode));
    {
        std::lock_guard<std::mutex> g(chain_.lock);
        // Publishing every stage within one hold of the lock keeps the block work, which the lock
        // stalls, from running on a mix of old and new designs.
        chain_.for_each_stage([](auto& stage) { stage.publish(); });
        ++rebuilds_;
    }
    // The status column shows settings and the values the stages publish as atomics, so it
    // needs no lock, and the audio thread never waits for the painting.
    hooks().draw_status_icons();
    hooks().draw_status_values();
    // Only a change of the meter mode redraws the panel; a batched rebuild, which passes sender
    // -1, does not.
    if (sender == level_meter_mode) hooks().update_panel();
}

}  // namespace ks
