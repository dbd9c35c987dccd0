// The analysis report of klangsieb-file: what the S/N view's meters show, one CSV row per
// second of audio.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "display/level_meter.h"
#include "display/spectrum_analyser.h"

namespace ks {

class ProgramCore;

class Report {
  public:
    // Puts the core into the S/N view with the level meter in peak mode, so that the chain
    // measures every block from now on. The CSV starts with its header line.
    explicit Report(ProgramCore& k);

    // After each block through the chain. samples_done counts the recording's samples so far;
    // real is how many of the block's samples are the recording's (fewer only in the last
    // block, whose rest is padding).
    void after_block(size_t samples_done, int real);

    // The CSV lines made since the last call, taken out.
    std::string take() { return std::move(csv_); }

    static const char* header();

  private:
    void row(size_t seconds, double in_level, double out_level);
    void levels_at_end(int real, double& in_level, double& out_level);

    ProgramCore& k_;
    std::unique_ptr<SpectrumAnalyser> analyser_ = std::make_unique<SpectrumAnalyser>();
    std::unique_ptr<LevelMeter> tail_ = std::make_unique<LevelMeter>();
    double last_in_ = 0.0, last_out_ = 0.0;  // the levels after the block before
    long blocks_ = 0;
    size_t next_second_ = 1;
    std::string csv_;
};

}  // namespace ks
