// The program's core: settings, view state, chain, engine, mixer and presets, and the
// change handler that rebuilds the stages. The windows reach everything through this.
#pragma once

#include "audio/stream_engine.h"
#include "controller/mixer_control.h"
#include "settings/config_file.h"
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
        settings.set_ready(false);
        edit();
        settings.set_ready(true);
        apply_filter_settings(-1);
    }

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

    // What the stages measured, for the status column and the tools' reports; any thread.
    int peak_count() const noexcept;
    double hum_frequency() const noexcept;
    // The mains frequency the mains hum remover tracks (Hz), 0 before it has run.
    double mains_frequency() const noexcept;
    // Notches the automatic notch has in place.
    int automatic_notches() const noexcept;
    LevelMeter& levels() noexcept { return chain.levels; }
    bool bypassed() const noexcept { return chain.bypass.load(); }
    // The last block, unfiltered half then filtered half, for the spectrum and the traces.
    BlockSnapshot<2 * block_size>& published_block() noexcept { return chain.display_block; }

    // One block of `count` samples (see chain_takes_blocks_of) through the chain without a
    // sound device (the offline tool): returns the filtered block, valid until the next call.
    // The thread that calls is the audio thread.
    const double* filter_block(const double* block, int count = block_size) noexcept {
        chain.process_block(block, count);
        return chain.last_processed();
    }
    // Both halves of the block last filtered, on the thread that filters.
    const double* last_block() const noexcept { return chain.block_buffer; }

    // The parts "config.dat" and the memories keep, for the file formats.
    ConfigParts stored_parts() { return {settings, presets, view, shift_hz}; }

    void set_hooks(DisplayHooks* h) { hooks_ = h != nullptr ? h : &no_hooks_; }
    DisplayHooks& hooks() { return *hooks_; }

    SettingsModel settings;
    ViewState view;
    ProcessingChain chain{view};
    StreamEngine engine{chain};
    MixerControl mixer{settings};
    Presets presets;
    // The frequency shifter's shift in Hz, -4000..4000 in steps of 0.1; stored with each
    // preset. Main thread; changed through set_shift_frequency().
    double shift_hz = 0.0;

    // Rebuilds done so far, for tests that count them.
    int rebuilds = 0;

  private:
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
