// Level meter: the loudness of the input and the processed signal for the bars of the S/N
// view, measured on every sample of every block (not only on the display's snapshots).
//
// Threading: level_update() runs on the notification thread inside the chain lock, after the
// stages, also while the chain is bypassed; it measures only while the S/N view (view mode 2)
// is shown, otherwise the levels stay as they are. The two levels are atomics that the main
// thread reads (and may raise to their drawing floor) without a lock. Everything else is
// state of the audio thread; tests read it between blocks.
//
// The GUI's display tick in the S/N view:
//
//     core.levels().raise_floor();               // 0.0001, before any logarithm
//     double in = core.levels().input_level;     // in the unit of the meter mode:
//     double out = core.levels().processed_level;
//     // level_meter_mode 0 "Spitze", 1 "Effektiv": sample units, full scale 32768;
//     // level_meter_mode 2 "Dynamik": envelope over its floor, a ratio, never below 0.001.
#pragma once

#include <atomic>

namespace ks {

// Item indexes of the radio group level_meter_mode ("Levelmeter").
enum LevelMode : int { level_peak = 0, level_rms = 1, level_dynamics = 2 };

constexpr int level_block = 1024;            // samples per half of the block buffer
constexpr double level_draw_floor = 0.0001;  // raised to before a logarithm
constexpr double dynamics_floor = 0.001;     // the dynamics level is never less
constexpr double fullscale = 32768.0;        // sample units

class LevelMeter {
  public:
    // block is the whole block buffer: 1024 input samples, then 1024 processed ones. Runs
    // level_meter with `mode` (the item index of level_meter_mode) over the `count` samples
    // of each half from `first` on when view_mode is 2; otherwise nothing.
    void level_update(const double* block, int view_mode, int mode, int first = 0,
                      int count = level_block) noexcept;

    // One block, or the `count` samples of each half from `first` on: updates the envelope
    // followers, the four arrays at those places and, by mode (0 peak, 1 rms, 2 dynamics; any
    // other value leaves them), the two levels.
    void level_meter(const double* block, int mode, int first = 0,
                     int count = level_block) noexcept;

    // Raises either level below `floor` to it, in place, without losing a value that the
    // audio thread writes at the same moment. Main thread, before taking a logarithm.
    void raise_floor(double floor = level_draw_floor) noexcept;

    // A level of mode 0 or 1 in dB relative to full scale (32768), raised to 0.0001 first.
    static double level_dbfs(double level) noexcept;

    std::atomic<double> input_level{0.0};
    std::atomic<double> processed_level{0.0};

    // The envelope (peak value) and its floor after each sample of the last measured block,
    // each at its sample's place in the halves.
    double input_envelope[level_block] = {};
    double processed_envelope[level_block] = {};
    double input_envelope_floor[level_block] = {};
    double processed_envelope_floor[level_block] = {};

  private:
    template <bool measure, class Next>
    void follow_and_measure(const double* block, int first, int count, Next next) noexcept;

    // Envelope followers, carried from block to block; never reset.
    double in_peak_ = 0.0, in_floor_ = 0.0;
    double out_peak_ = 0.0, out_floor_ = 0.0;
};

}  // namespace ks
