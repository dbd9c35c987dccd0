#include "report.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "controller/program_core.h"
#include "settings/config_file.h"

namespace ks {

Report::Report(ProgramCore& k) : k_(k) {
    k_.set_control(level_meter_mode, level_peak);
    k_.set_view_mode(2);
    csv_ = std::string(header()) + "\n";
}

const char* Report::header() {
    return "time_s,input_level_dbfs,processed_level_dbfs,input_snr_db,processed_snr_db,"
           "input_peak_hz,processed_peak_hz,hum_hz,peak_count";
}

// The meters measure whole blocks, and the padding of the last one would read as a drop in
// level. The levels right after the last real sample come from a meter of the same kind that
// starts where the chain's stood after the block before and measures only the real samples:
// they sit at the end of its halves, and the samples in front of them each lie one step above
// the level before, which holds the level where it stands (within some 10^-13 of it).
void Report::levels_at_end(int real, double& in_level, double& out_level) {
    const int lead = block_size - real;
    double buf[2 * block_size];
    const double* block = k_.last_block();
    double in = last_in_, out = last_out_;
    for (int i = 0; i < lead; ++i) {
        buf[i] = in = std::nextafter(in, std::numeric_limits<double>::infinity());
        buf[block_size + i] = out = std::nextafter(out, std::numeric_limits<double>::infinity());
    }
    std::copy_n(block, real, buf + lead);
    std::copy_n(block + block_size, real, buf + block_size + lead);
    tail_->input_level = last_in_;
    tail_->processed_level = last_out_;
    tail_->level_meter(buf, level_peak);
    in_level = tail_->input_level;
    out_level = tail_->processed_level;
}

void Report::after_block(size_t samples_done, int real) {
    // The display ticks every 200 ms, that is after about every second block.
    if (++blocks_ % 2 == 0) {
        analyser_->take_published(k_.published_block());
        analyser_->analyse(2, k_.settings().item_index(spectrum_smoothing));
    }
    // The meters as they stand at the end of the block in which a second ends; in the last,
    // padded block, right after its last real sample. A partial last second gets no row.
    double in = k_.levels().input_level, out = k_.levels().processed_level;
    if (real < block_size && samples_done >= next_second_ * sample_rate)
        levels_at_end(real, in, out);
    while (samples_done >= next_second_ * sample_rate) row(next_second_++, in, out);
    last_in_ = k_.levels().input_level;
    last_out_ = k_.levels().processed_level;
}

void Report::row(size_t seconds, double in_level, double out_level) {
    char line[256];
    int n = std::snprintf(line, sizeof line, "%zu,%.1f,%.1f,", seconds,
                          LevelMeter::level_dbfs(in_level), LevelMeter::level_dbfs(out_level));
    csv_.append(line, static_cast<size_t>(n));
    // S/N and peak frequencies exist from the first tick on; before it the fields stay empty.
    if (analyser_->snr_ticks > 0) {
        const SpectrumAnalyser& a = *analyser_;
        n = std::snprintf(line, sizeof line, "%.1f,%.1f,%.2f,%.2f,",
                          SpectrumAnalyser::snr_db(a.input_snr),
                          SpectrumAnalyser::snr_db(a.processed_snr), a.input_peak_frequency,
                          a.processed_peak_frequency);
        csv_.append(line, static_cast<size_t>(n));
    } else {
        csv_ += ",,,,";
    }
    // The hum frequency means something only while the hum filter runs.
    if (k_.settings().item_index(hum_mode) != 0) {
        n = std::snprintf(line, sizeof line, "%.2f", k_.hum_frequency());
        csv_.append(line, static_cast<size_t>(n));
    }
    n = std::snprintf(line, sizeof line, ",%d\n", static_cast<int>(k_.peak_count()));
    csv_.append(line, static_cast<size_t>(n));
}

}  // namespace ks
