#include "filters/peakfilter.h"

#include "settings/optionen.h"

namespace ks {

void peakstage::rebuild(const tsettings&) {}

void peakstage::process(double*, const tsettings&) noexcept {}

}  // namespace ks
