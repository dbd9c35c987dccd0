// Spectrum analyser: the display snapshot, the smoothed spectra of both signals, and the peak
// frequencies and S/N values of the S/N view.
//
// Threading: main thread only, driven by the display tick. The audio thread never calls it;
// the tick takes the block buffer the chain published after its last block, whole, without
// the chain lock. Nothing here allocates.
//
// The GUI's display tick, per view mode:
//
//     an.take_published(core.published_block());        // every tick, all views
//     an.analyse(core.view().view_mode, core.settings().item_index(spectrum_smoothing));
//     // view 0: draw an.input_snapshot / an.processed_snapshot
//     // view 1: draw an.input_spectrum / an.processed_spectrum (bins 0..511)
//     // view 2: draw an.input_snr / an.processed_snr, an.input_peak_frequency /
//     //         an.processed_peak_frequency and the levels of the level meter (level_meter.h)
//
// analyse() makes exactly the calls of the tick; the single operations are public as well.
#pragma once

namespace ks {

constexpr int fft_size = 1024;                 // transform length
constexpr int spectrum_bins = fft_size / 2;    // bins 0..511 are used
constexpr double bin_hz = 11025.0 / fft_size;  // 10.7666015625 Hz per bin
constexpr double magnitude_floor = 0.1;        // a spectrum value is never less
constexpr double instant_snr_floor = 0.01;     // one tick's ratio is never less
constexpr double snr_draw_floor = 0.001;       // raised to before a logarithm

// Item indexes of the radio group spectrum_smoothing ("FFT-Glättung").
enum smoothing : int { smooth_none = 0, smooth_medium = 1, smooth_high = 2, smooth_peaks = 3 };

class SpectrumAnalyser {
  public:
    SpectrumAnalyser() noexcept { fft_init(); }

    // Builds the bit-reversal table. The constructor has already called it.
    void fft_init() noexcept;

    // Copies both halves of the block buffer (2048 doubles: input, then processed) into the
    // display snapshot.
    void take_snapshot(const double* block_buffer) noexcept;

    // The same from a block buffer that another thread publishes: anything with
    // `bool read(double* into)` that copies 2048 doubles and says whether the copy is whole. A
    // copy that is not keeps the last snapshot; false then.
    template <class Published>
    bool take_published(const Published& block) noexcept {
        if (!block.read(scratch_)) return false;
        take_snapshot(scratch_);
        return true;
    }

    // The analysis of one display tick on the current snapshot:
    //   view 1: compute_spectrum, then the smoothing chosen by spectrum_smoothing (0..3; any other
    //   value
    //           leaves both spectra as they are);
    //   view 2: compute_spectrum, spectrum_medium whatever spectrum_smoothing says, snr_update;
    //   view 0 and any other: nothing.
    void analyse(int view_mode, int spectrum_smoothing) noexcept;

    // Windows both snapshots (periodic Hann, peak 2, times 2/N) and transforms them into the
    // work arrays. A sine of amplitude A on a bin then reads A in that bin.
    void compute_spectrum() noexcept;

    // The four smoothing modes: each turns the work arrays into new spectra, carrying the old
    // spectra over. After any of them every spectrum value is above zero: a scaled magnitude
    // that is zero (or not a finite number) is stored as 0.1.
    void spectrum_none() noexcept;    // "Keine":   S = m
    void spectrum_medium() noexcept;  // "Mittel":  S = 0.25 m + 0.74 S
    void spectrum_high() noexcept;    // "Hoch":    S = 0.1 m + 0.9 S
    void spectrum_peaks() noexcept;   // "Spitzen": S = m if m > S, else 0.8 S
    // By item index of spectrum_smoothing; any other value does nothing.
    void smooth(int spectrum_smoothing) noexcept;

    // Peak frequencies and S/N of both spectra. Call it after a smoothing pass.
    void snr_update() noexcept;

    // S/N as the bars show it: 20 log10 of the ratio, raised to 0.001 (-60 dB) first.
    static double snr_db(double ratio) noexcept;

    // The display snapshot, sample units (full scale 32768).
    double input_snapshot[fft_size] = {};
    double processed_snapshot[fft_size] = {};

    // Magnitude spectra, sample units, bin k at k * bin_hz (bin 0 is DC). They keep their
    // values from tick to tick and across view and smoothing changes; never reset.
    double input_spectrum[spectrum_bins] = {};
    double processed_spectrum[spectrum_bins] = {};

    // Frequency of the strongest bin 1..511 (the lowest of equal ones), Hz; from snr_update.
    double input_peak_frequency = 0.0;
    double processed_peak_frequency = 0.0;

    // Signal-to-noise as a linear amplitude ratio, smoothed over ticks; 0 until the first
    // snr_update. The noise bins are chosen from the input spectrum for both signals.
    double input_snr = 0.0;
    double processed_snr = 0.0;

    // Ticks that ran snr_update so far (the S/N values mean something from the first on).
    long snr_ticks = 0;

  private:
    template <class F>
    void smooth_with(F f) noexcept;

    int bit_reverse_[fft_size] = {};
    double scratch_[2 * fft_size] = {};  // a published block buffer being read
    // The transform of the current tick: input real, processed real, input and processed
    // imaginary parts.
    double in_real_[fft_size] = {};
    double out_real_[fft_size] = {};
    double in_imag_[fft_size] = {};
    double out_imag_[fft_size] = {};
};

}  // namespace ks
