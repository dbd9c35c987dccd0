// Level meter: the loudness of the input and the processed signal for the bars of the S/N
// view, measured on every sample of every block (not only on the display's snapshots).
//
// Threading: levelupdate() runs on the notification thread inside the chain lock, after the
// stages, also while the chain is bypassed; it measures only while the S/N view (view mode 2)
// is shown, otherwise the levels stay as they are. The two levels are atomics that the main
// thread reads (and may raise to their drawing floor) without a lock. Everything else is
// state of the audio thread; tests read it between blocks.
//
// The GUI's display tick in the S/N view:
//
//     core.chain.levels.raisefloor();              // 0.0001, before any logarithm
//     double in = core.chain.levels.inputlevel;    // in the unit of the meter mode:
//     double out = core.chain.levels.processedlevel;
//     // Radiolevel 0 "Spitze", 1 "Effektiv": sample units, full scale 32768;
//     // Radiolevel 2 "Dynamik": envelope over its floor, a ratio, never below 0.001.
#pragma once

#include <atomic>

namespace ks {

class tsettings;

// Item indexes of the radio group Radiolevel ("Levelmeter").
enum levelmode : int { levelpeak = 0, levelrms = 1, leveldynamics = 2 };

constexpr int levelblock = 1024;           // samples per half of the block buffer
constexpr double leveldrawfloor = 0.0001;  // raised to before a logarithm
constexpr double dynamicsfloor = 0.001;    // the dynamics level is never less
constexpr double fullscale = 32768.0;      // sample units

class tlevelmeter {
  public:
    // block is the whole block buffer: 1024 input samples, then 1024 processed ones. Runs
    // levelmeter with the item index of Radiolevel when viewmode is 2; otherwise nothing.
    void levelupdate(const double* block, int viewmode, const tsettings& s) noexcept;

    // One block: updates the envelope followers, the four arrays and, by mode (0 peak,
    // 1 rms, 2 dynamics; any other value leaves them), the two levels.
    void levelmeter(const double* block, int mode) noexcept;

    // Raises either level below `floor` to it, in place, without losing a value that the
    // audio thread writes at the same moment. Main thread, before taking a logarithm.
    void raisefloor(double floor = leveldrawfloor) noexcept;

    // A level of mode 0 or 1 in dB relative to full scale (32768), raised to 0.0001 first.
    static double leveldbfs(double level) noexcept;

    std::atomic<double> inputlevel{0.0};
    std::atomic<double> processedlevel{0.0};

    // The envelope (peak value) and its floor after each sample of the last measured block.
    double inputenvelope[levelblock] = {};
    double processedenvelope[levelblock] = {};
    double inputenvelopefloor[levelblock] = {};
    double processedenvelopefloor[levelblock] = {};

  private:
    // Envelope followers, carried from block to block; never reset.
    double inpeak_ = 0.0, infloor_ = 0.0;
    double outpeak_ = 0.0, outfloor_ = 0.0;
};

}  // namespace ks
