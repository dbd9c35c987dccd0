#include "report.h"

#include <cstdio>

#include "audio/klangcore.h"
#include "display/pegel.h"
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

void treport::afterblock(size_t samplesdone) {
    // The display ticks every 200 ms, that is after about every second block.
    if (++blocks_ % 2 == 0) {
        analyser_->takesnapshot(k_.chain.blockbuffer);
        analyser_->analyse(2, k_.settings.itemindex(fftglatt));
    }
    // The meters as they stand at the end of the block in which a second ends. A partial
    // last second gets no row: its block is padded with silence, which would read as a drop.
    while (samplesdone >= nextsecond_ * samplerate) row(nextsecond_++);
}

void treport::row(size_t seconds) {
    char line[256];
    const tlevelmeter& m = k_.chain.levels;
    int n = std::snprintf(line, sizeof line, "%zu,%.1f,%.1f,", seconds,
                          tlevelmeter::leveldbfs(m.inputlevel),
                          tlevelmeter::leveldbfs(m.processedlevel));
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

std::string writetext(const std::string& path, const std::string& text) {
    if (path == "-") {
        const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
        return ok && std::fflush(stdout) == 0 ? "" : "cannot write the report to standard output";
    }
    std::string error;
    return replacefile(path, text, &error) ? "" : error;
}

}  // namespace ks
