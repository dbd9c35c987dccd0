// What the display tick hands to the renderer: the display snapshot and what the spectrum
// analyser makes of it. Main thread only.
#pragma once

#include "audio/waveiounit.h"

namespace ks {

constexpr int spectrumbins = blocksize / 2;

struct tdisplaydata {
    double inputsnapshot[blocksize] = {};
    double processedsnapshot[blocksize] = {};
    double inputspectrum[spectrumbins] = {};
    double processedspectrum[spectrumbins] = {};
    double inputsnr = 0.0;
    double processedsnr = 0.0;
    double inputpeakfrequency = 0.0;
    double processedpeakfrequency = 0.0;
};

// The spectrum analyser's operations as the display tick calls them.
// STUB until the analyser unit (display/fft) is merged: a plain windowed transform without
// its smoothing modes, so that the views show something meaningful meanwhile.
void fftinit();
void fftcalc(tdisplaydata& d);
void spectrumsmooth(tdisplaydata& d, int mode);  // fftglatt 0..3; other values: none
void snrupdate(tdisplaydata& d);

}  // namespace ks
