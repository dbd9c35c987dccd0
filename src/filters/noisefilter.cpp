#include "filters/noisefilter.h"

#include "settings/optionen.h"

namespace ks {

void tonestage::rebuild(const tsettings&) {}
void tonestage::process(double*, const tsettings&) noexcept {}

void noisestage::rebuild(const tsettings&) {}
void noisestage::process(double*, const tsettings&) noexcept {}

}  // namespace ks
