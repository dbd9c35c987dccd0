#include "report.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "audio/klangcore.h"
#include "settings/inifile.h"

namespace ks {

treport::treport(klangcore& k) : k_(k) {
    k_.settings.set(Radiolevel, levelpeak);
    k_.view.viewmode = 2;
    csv_ = std::string(header()) + "\n";
}

const char* treport::header() {
    return "time_s,input_level_dbfs,processed_level_dbfs,input_snr_db,processed_snr_db,"
           "input_peak_hz,processed_peak_hz,hum_hz,peak_count";
}

// The meters measure whole blocks, and the padding of the last one would read as a drop in
// level. The levels right after the last real sample come from a meter of the same kind that
// starts where the chain's stood after the block before and measures only the real samples:
// they sit at the end of its halves, and the samples in front of them each lie one step above
// the level before, which holds the level where it stands (within some 10^-13 of it).
void treport::levelsatend(int real, double& inlevel, double& outlevel) {
    const int lead = blocksize - real;
    double buf[2 * blocksize];
    const double* block = k_.chain.blockbuffer;
    double in = lastin_, out = lastout_;
    for (int i = 0; i < lead; ++i) {
        buf[i] = in = std::nextafter(in, std::numeric_limits<double>::infinity());
        buf[blocksize + i] = out = std::nextafter(out, std::numeric_limits<double>::infinity());
    }
    std::copy_n(block, real, buf + lead);
    std::copy_n(block + blocksize, real, buf + blocksize + lead);
    tail_->inputlevel = lastin_;
    tail_->processedlevel = lastout_;
    tail_->levelmeter(buf, levelpeak);
    inlevel = tail_->inputlevel;
    outlevel = tail_->processedlevel;
}

void treport::afterblock(size_t samplesdone, int real) {
    // The display ticks every 200 ms, that is after about every second block.
    if (++blocks_ % 2 == 0) {
        analyser_->takesnapshot(k_.chain.blockbuffer);
        analyser_->analyse(2, k_.settings.itemindex(fftglatt));
    }
    // The meters as they stand at the end of the block in which a second ends; in the last,
    // padded block, right after its last real sample. A partial last second gets no row.
    double in = k_.chain.levels.inputlevel, out = k_.chain.levels.processedlevel;
    if (real < blocksize && samplesdone >= nextsecond_ * samplerate) levelsatend(real, in, out);
    while (samplesdone >= nextsecond_ * samplerate) row(nextsecond_++, in, out);
    lastin_ = k_.chain.levels.inputlevel;
    lastout_ = k_.chain.levels.processedlevel;
}

void treport::row(size_t seconds, double inlevel, double outlevel) {
    char line[256];
    int n = std::snprintf(line, sizeof line, "%zu,%.1f,%.1f,", seconds,
                          tlevelmeter::leveldbfs(inlevel), tlevelmeter::leveldbfs(outlevel));
    csv_.append(line, static_cast<size_t>(n));
    // S/N and peak frequencies exist from the first tick on; before it the fields stay empty.
    if (analyser_->snrticks > 0) {
        const tspectrumanalyser& a = *analyser_;
        n = std::snprintf(line, sizeof line, "%.1f,%.1f,%.2f,%.2f,",
                          tspectrumanalyser::snrdb(a.inputsnr),
                          tspectrumanalyser::snrdb(a.processedsnr), a.inputpeakfrequency,
                          a.processedpeakfrequency);
        csv_.append(line, static_cast<size_t>(n));
    } else {
        csv_ += ",,,,";
    }
    // The hum frequency means something only while the hum filter runs.
    if (k_.settings.itemindex(RadioGroup1) != 0) {
        n = std::snprintf(line, sizeof line, "%.2f", k_.chain.hum.humfrequency.load());
        csv_.append(line, static_cast<size_t>(n));
    }
    n = std::snprintf(line, sizeof line, ",%d\n", static_cast<int>(k_.chain.peak.peakcount.load()));
    csv_.append(line, static_cast<size_t>(n));
}

}  // namespace ks
