#include "filters/freqtune.h"

#include "settings/optionen.h"

namespace ks {

void shiftstage::rebuild(const tsettings&) {}

void shiftstage::process(double*, const tsettings&) noexcept {}

}  // namespace ks

#include "audio/klangcore.h"

namespace ks {

void updown1click(klangcore&, int, int) {}

}  // namespace ks
