// The program's core: settings, view state, chain, engine, mixer and presets, and the
// change handler that rebuilds the stages. The windows and the tools change them only through
// its operations and read them through const views.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/stream_engine.h"
#include "controller/mixer_control.h"
#include "settings/config_file.h"
#include "settings/extended_settings.h"
#include "settings/settings_model.h"
#include "settings/view_state.h"

namespace ks {

// What the core asks of the windows. Main thread, never under the chain lock; each call does
// nothing until a window installs its own. The status redraws read only the settings and the
// values the stages publish as atomics (peak count, shift, hum and mains frequency, notches).
class DisplayHooks {
  public:
    virtual ~DisplayHooks() = default;
    virtual void draw_status_icons() {}
    virtual void draw_status_values() {}
    virtual void update_panel() {}
};

class ProgramCore {
  public:
    ProgramCore();
    ProgramCore(const ProgramCore&) = delete;
    ProgramCore& operator=(const ProgramCore&) = delete;

    // Turns the settings into every stage's parameters and designs them outside the chain
    // lock, publishes the designs under it in the fixed order, then redraws the status
    // column; sender is the component whose change fired it, or -1.
    void apply_filter_settings(int sender);

    // Runs edit (controls set, a memory or a file read) with the rebuilds held, then rebuilds
    // every stage once, so that no stage is designed from half the new settings.
    template <class Edit>
    void change_settings(Edit&& edit) {
        settings_.set_ready(false);
        edit();
        settings_.set_ready(true);
        apply_filter_settings(-1);
    }
    // Holds the rebuilds (and the change handlers) while a start reads its files; releasing
    // them rebuilds nothing by itself.
    void hold_rebuilds(bool held) { settings_.set_ready(!held); }

    // A memory button: the memory's controls, shift and extended settings, then one rebuild.
    void recall_memory(int slot);
    // Keeps the present controls, shift and extended settings in memory slot 0..6.
    void store_memory(int slot);
    // DSPoff: the chain bypassed or not, with the mixer's switches and the gains to match.
    void set_bypass(bool on);
    // The output volume louder (steps > 0) or quieter in steps of 6 dB, within its range.
    void step_volume(int steps);
    void set_mute(bool on);
    // The frequency shifter's shift in Hz, limited to -4000..4000, heard from the next block.
    void set_shift(double hz);
    // The capture and playback devices chosen in input_device and output_device opened, and
    // the engine restarted on them.
    void open_chosen_devices();

    // ---- The controls, as the dialog and the tools change them --------------------------
    // A control set to value (limited to its range); a change fires its handler.
    void set_control(int id, int value, Origin origin = Origin::code) {
        settings_.set(id, value, origin);
    }
    // A button pressed (or a step button, arg the direction).
    void click_control(int id, int arg = 0) { settings_.click(id, arg); }
    void set_control_text(int id, std::string text) { settings_.set_text(id, std::move(text)); }
    void set_control_caption(int id, std::string text) {
        settings_.set_caption(id, std::move(text));
    }
    void set_control_items(int id, std::vector<std::string> items) {
        settings_.set_items(id, std::move(items));
    }
    void set_control_item(int id, int index, std::string text) {
        settings_.set_item(id, index, std::move(text));
    }
    // One of the settings beside the dialog's controls (the newer stages'), by its row.
    void set_extended(int id, int value) { settings_.extended.set(id, value); }
    // The FIR width bars' ranges after their "absolute" boxes changed, the values kept.
    void update_fir_width_scales();
    // The mixer's own lines shown again after a source list changed, as a change of that
    // list would (input_source or output_source).
    void show_mixer_source(int list_id);
    // Reads a language file's texts over the dialog's. False with a reason on failure.
    bool read_language(const std::filesystem::path& file, std::string* error = nullptr);

    // A window's own handlers and observers of the controls; main thread.
    void set_window_handler(ChangeHandler h, SettingsModel::HandlerFn fn) {
        settings_.set_handler(h, std::move(fn));
    }
    int add_control_observer(SettingsModel::ObserverFn fn) {
        return settings_.add_observer(std::move(fn));
    }
    void remove_control_observer(int token) { settings_.remove_observer(token); }
    void set_extended_observer(ExtendedSettings::ChangedFn fn) {
        settings_.extended.set_observer(std::move(fn));
    }

    // ---- The view the panel shows -------------------------------------------------------
    void set_view_mode(int mode) { view_.view_mode.store(mode); }
    void set_filter_view(int view) { view_.filter_view.store(view); }
    void set_current_preset(int slot) { view_.current_preset.store(slot); }
    void set_user_colour(uint32_t bgr) { view_.user_colour.store(bgr); }
    void set_display_enabled(bool on) { view_.display_enabled.store(on); }
    // Where the panel stands and which page the dialog shows, as config.dat keeps them.
    void set_window_place(int left, int top) {
        view_.window_left = left;
        view_.window_top = top;
    }
    void set_open_tab(int tab) { view_.open_tab = tab; }

    // ---- The memories' settings file and the view's file access --------------------------
    // The settings beside config.dat read into the memories; as load_settings_file.
    ConfigStatus load_extended_settings(const std::filesystem::path& file,
                                        std::vector<std::string>& notes);
    bool save_extended_settings(const std::filesystem::path& file,
                                std::string* error = nullptr) const;
    // How config.dat's view record is read and written (the live tool keeps its own view).
    void set_view_io(ViewIo* io) { presets_.set_view_io(io); }

    // ---- The sound devices -------------------------------------------------------------
    void use_sound_device(SoundDevice* device) { engine_.set_device(device); }
    void use_mixer_device(MixerDevice* device) { mixer_.set_device(device); }
    // The mixer views back to their empty start, before the devices are listed.
    void reset_mixer_views() { mixer_.init_mixer_views(); }
    // Reads the sound devices and lists them in input_device and output_device, entry 0
    // chosen.
    void list_devices();
    // The volume and the key click from their track bars onto the engine, with mute and
    // bypass.
    void update_gains();
    void stop_audio() { engine_.stop_audio(); }
    // Silence from the next block on, before an ending: the mute on and the gains made
    // current at once, without the mixer's change handler (whatever state the controls are in).
    void silence_for_ending();
    // The key click mixed into the next block played.
    void play_key_click() { engine_.click_pending.store(true); }
    // A thread that reopens the devices after a fault, for as long as it lives.
    std::unique_ptr<DeviceRetrier> start_device_retrier() {
        return std::make_unique<DeviceRetrier>(engine_);
    }

    // ---- Read-outs -----------------------------------------------------------------------
    const SettingsModel& settings() const noexcept { return settings_; }
    const ViewState& view() const noexcept { return view_; }
    const Presets& presets() const noexcept { return presets_; }
    // The engine's counters, fault, device names and mute.
    const StreamEngine& engine() const noexcept { return engine_; }
    const MixerControl& mixer() const noexcept { return mixer_; }
    // The frequency shifter's shift in Hz.
    double shift() const noexcept { return shift_hz_; }
    // Rebuilds done so far, for tests that count them.
    int rebuilds() const noexcept { return rebuilds_; }

    // What the stages measured, for the status column and the tools' reports; any thread.
    int peak_count() const noexcept;
    double hum_frequency() const noexcept;
    // The mains frequency the mains hum remover tracks (Hz), 0 before it has run.
    double mains_frequency() const noexcept;
    // Notches the automatic notch has in place.
    int automatic_notches() const noexcept;
    // The chain and its stages as they stand, for read-outs of a stage's state.
    const ProcessingChain& chain() const noexcept { return chain_; }
    LevelMeter& levels() noexcept { return chain_.levels; }
    bool bypassed() const noexcept { return chain_.bypass.load(); }
    // The last block, unfiltered half then filtered half, for the spectrum and the traces.
    BlockSnapshot<2 * block_size>& published_block() noexcept { return chain_.display_block; }

    // One block of `count` samples (see chain_takes_blocks_of) through the chain without a
    // sound device (the offline tool): returns the filtered block, valid until the next call.
    // The thread that calls is the audio thread.
    const double* filter_block(const double* block, int count = block_size) noexcept {
        chain_.process_block(block, count);
        return chain_.last_processed();
    }
    // Both halves of the block last filtered, on the thread that filters.
    const double* last_block() const noexcept { return chain_.block_buffer; }
    // The filtered half alone.
    const double* last_filtered() const noexcept { return chain_.block_buffer + block_size; }

    void set_hooks(DisplayHooks* h) { hooks_ = h != nullptr ? h : &no_hooks_; }
    DisplayHooks& hooks() { return *hooks_; }

  private:
    // The parts "config.dat" and the memories keep, for the file formats.
    ConfigParts stored_parts() { return {settings_, presets_, view_, shift_hz_}; }
    // The engine stopped and started again on the devices chosen in the lists.
    void reopen_devices();
    // The block length the live audio runs at: low_delay_block in the low-delay mode, else
    // block_size.
    int audio_block_length() const {
        return settings_.extended.on(audio_low_delay) ? low_delay_block : block_size;
    }

    // The controller's change handlers and the file formats work on the parts.
    friend void mixer_changed(ProgramCore& k, int sender);
    friend void fill_device_lists(ProgramCore& k);
    friend void update_output_gains(ProgramCore& k);
    friend void bypass_changed(ProgramCore& k);
    friend void set_shift_frequency(ProgramCore& k, double hz);
    friend void step_shift(ProgramCore& k, int sender, int dir);
    friend void update_fir_width_mode(ProgramCore& k, int sender);
    friend void recall_preset(ProgramCore& k, int slot);
    friend std::array<uint8_t, config_size> encode_config(ProgramCore& k);
    friend ConfigStatus decode_config(ProgramCore& k, int cls, std::span<const uint8_t> file);
    friend bool save_config(ProgramCore& k, const std::filesystem::path& file, std::string* error);
    friend ConfigStatus load_config(ProgramCore& k, int cls, const std::filesystem::path& file);
    friend void fill_example_presets(ProgramCore& k);
    // Tests that try the chain lock, hold it to stall the block work, or check the devices on
    // a clock of their own.
    friend struct CoreInside;

    SettingsModel settings_;
    ViewState view_;
    ProcessingChain chain_{view_};
    StreamEngine engine_{chain_};
    MixerControl mixer_{settings_};
    Presets presets_;
    // The frequency shifter's shift in Hz, -4000..4000 in steps of 0.1; stored with each
    // preset. Main thread; changed through set_shift_frequency().
    double shift_hz_ = 0.0;
    int rebuilds_ = 0;

    DisplayHooks no_hooks_;
    DisplayHooks* hooks_ = &no_hooks_;
};

// The file formats on a whole core: the memories carry the core's shift, which a recall hands
// to the shifter as set_shift_frequency does; otherwise as in settings/config_file.h.
void store_preset(ProgramCore& k, int slot);
void recall_preset(ProgramCore& k, int slot);
std::array<uint8_t, config_size> encode_config(ProgramCore& k);
ConfigStatus decode_config(ProgramCore& k, int cls, std::span<const uint8_t> file);
bool save_config(ProgramCore& k, const std::filesystem::path& file = config_file_name,
                 std::string* error = nullptr);
ConfigStatus load_config(ProgramCore& k, int cls,
                         const std::filesystem::path& file = config_file_name);
void fill_example_presets(ProgramCore& k);

}  // namespace ks
