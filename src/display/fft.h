// Spectrum analyser: the display snapshot, the smoothed spectra of both signals, and the peak
// frequencies and S/N values of the S/N view.
//
// Threading: main thread only, driven by the display tick. The audio thread never calls it;
// the tick copies the block buffer into the snapshot without the chain lock (a copy may hold
// parts of two consecutive blocks, which the display accepts). Nothing here allocates.
//
// The GUI's display tick, per view mode:
//
//     an.takesnapshot(core.chain.blockbuffer);        // every tick, all views
//     an.analyse(core.view.viewmode, core.settings.itemindex(fftglatt));
//     // view 0: draw an.inputsnapshot / an.processedsnapshot
//     // view 1: draw an.inputspectrum / an.processedspectrum (bins 0..511)
//     // view 2: draw an.inputsnr / an.processedsnr, an.inputpeakfrequency /
//     //         an.processedpeakfrequency and the levels of the level meter (pegel.h)
//
// analyse() makes exactly the calls of the tick; the single operations are public as well.
#pragma once

namespace ks {

constexpr int fftsize = 1024;                // transform length
constexpr int spectrumbins = fftsize / 2;    // bins 0..511 are used
constexpr double binhz = 11025.0 / fftsize;  // 10.7666015625 Hz per bin
constexpr double magnitudefloor = 0.1;       // a spectrum value is never less
constexpr double instantsnrfloor = 0.01;     // one tick's ratio is never less
constexpr double snrdrawfloor = 0.001;       // raised to before a logarithm

// Item indexes of the radio group fftglatt ("FFT-Glättung").
enum smoothing : int { smoothnone = 0, smoothmedium = 1, smoothhigh = 2, smoothpeaks = 3 };

class tspectrumanalyser {
  public:
    tspectrumanalyser() noexcept { fftinit(); }

    // Builds the bit-reversal table. The constructor has already called it.
    void fftinit() noexcept;

    // Copies both halves of the block buffer (2048 doubles: input, then processed) into the
    // display snapshot.
    void takesnapshot(const double* blockbuffer) noexcept;

    // The analysis of one display tick on the current snapshot:
    //   view 1: fftcalc, then the smoothing chosen by fftglatt (0..3; any other value
    //           leaves both spectra as they are);
    //   view 2: fftcalc, spectrummedium whatever fftglatt says, snrupdate;
    //   view 0 and any other: nothing.
    void analyse(int viewmode, int fftglatt) noexcept;

    // Windows both snapshots (periodic Hann, peak 2, times 2/N) and transforms them into the
    // work arrays. A sine of amplitude A on a bin then reads A in that bin.
    void fftcalc() noexcept;

    // The four smoothing modes: each turns the work arrays into new spectra, carrying the old
    // spectra over. After any of them every spectrum value is above zero: a scaled magnitude
    // that is zero (or not a finite number) is stored as 0.1.
    void spectrumnone() noexcept;    // "Keine":   S = m
    void spectrummedium() noexcept;  // "Mittel":  S = 0.25 m + 0.74 S
    void spectrumhigh() noexcept;    // "Hoch":    S = 0.1 m + 0.9 S
    void spectrumpeaks() noexcept;   // "Spitzen": S = m if m > S, else 0.8 S
    // By item index of fftglatt; any other value does nothing.
    void smooth(int fftglatt) noexcept;

    // Peak frequencies and S/N of both spectra. Call it after a smoothing pass.
    void snrupdate() noexcept;

    // S/N as the bars show it: 20 log10 of the ratio, raised to 0.001 (-60 dB) first.
    static double snrdb(double ratio) noexcept;

    // The display snapshot, sample units (full scale 32768).
    double inputsnapshot[fftsize] = {};
    double processedsnapshot[fftsize] = {};

    // Magnitude spectra, sample units, bin k at k * binhz (bin 0 is DC). They keep their
    // values from tick to tick and across view and smoothing changes; never reset.
    double inputspectrum[spectrumbins] = {};
    double processedspectrum[spectrumbins] = {};

    // Frequency of the strongest bin 1..511 (the lowest of equal ones), Hz; from snrupdate.
    double inputpeakfrequency = 0.0;
    double processedpeakfrequency = 0.0;

    // Signal-to-noise as a linear amplitude ratio, smoothed over ticks; 0 until the first
    // snrupdate. The noise bins are chosen from the input spectrum for both signals.
    double inputsnr = 0.0;
    double processedsnr = 0.0;

    // Ticks that ran snrupdate so far (the S/N values mean something from the first on).
    long snrticks = 0;

  private:
    template <class F>
    void smoothwith(F f) noexcept;

    int bitreverse_[fftsize] = {};
    // The transform of the current tick: input real, processed real, input and processed
    // imaginary parts.
    double inre_[fftsize] = {};
    double outre_[fftsize] = {};
    double inim_[fftsize] = {};
    double outim_[fftsize] = {};
};

}  // namespace ks
