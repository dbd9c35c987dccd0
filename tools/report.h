// The analysis report of klangsieb-file: what the S/N view's meters show, one CSV row per
// second of audio.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "display/fft.h"

namespace ks {

class klangcore;

class treport {
  public:
    // Puts the core into the S/N view with the level meter in peak mode, so that the chain
    // measures every block from now on.
    explicit treport(klangcore& k);

    // After each block through the chain. samplesdone counts the recording's samples so far
    // (the padding of a short last block excluded).
    void afterblock(size_t samplesdone);

    // The CSV: a header line and one row per whole second of audio.
    const std::string& csv() const { return csv_; }

    static const char* header();

  private:
    void row(size_t seconds);

    klangcore& k_;
    std::unique_ptr<tspectrumanalyser> analyser_ = std::make_unique<tspectrumanalyser>();
    long blocks_ = 0;
    size_t nextsecond_ = 1;
    std::string csv_;
};

// Writes text to path, or to standard output for "-". A file is written beside its target and
// renamed over it, so a failure leaves no half-written report. Returns an error, or "".
std::string writetext(const std::string& path, const std::string& text);

}  // namespace ks
