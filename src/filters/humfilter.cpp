#include "filters/humfilter.h"

#include "settings/optionen.h"

namespace ks {

void humstage::rebuild(const tsettings&) {}

void humstage::process(double*, const tsettings&) noexcept {}

}  // namespace ks
