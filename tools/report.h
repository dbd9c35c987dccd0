// The analysis report of klangsieb-file: what the S/N view's meters show, one CSV row per
// second of audio.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "display/fft.h"
#include "display/pegel.h"

namespace ks {

class klangcore;

class treport {
  public:
    // Puts the core into the S/N view with the level meter in peak mode, so that the chain
    // measures every block from now on. The CSV starts with its header line.
    explicit treport(klangcore& k);

    // After each block through the chain. samplesdone counts the recording's samples so far;
    // real is how many of the block's samples are the recording's (fewer only in the last
    // block, whose rest is padding).
    void afterblock(size_t samplesdone, int real);

    // The CSV lines made since the last call, taken out.
    std::string take() { return std::move(csv_); }

    static const char* header();

  private:
    void row(size_t seconds, double inlevel, double outlevel);
    void levelsatend(int real, double& inlevel, double& outlevel);

    klangcore& k_;
    std::unique_ptr<tspectrumanalyser> analyser_ = std::make_unique<tspectrumanalyser>();
    std::unique_ptr<tlevelmeter> tail_ = std::make_unique<tlevelmeter>();
    double lastin_ = 0.0, lastout_ = 0.0;  // the levels after the block before
    long blocks_ = 0;
    size_t nextsecond_ = 1;
    std::string csv_;
};

}  // namespace ks
