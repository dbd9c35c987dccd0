/*
 * Gives the IIR filter stage rebuild and process steps with empty bodies, so neither changes any
 * state or sample.
 */
#include "filters/iirfilter.h"

#include "settings/optionen.h"

namespace ks {

void iirstage::rebuild(const tsettings&) {}

void iirstage::process(double*, const tsettings&) noexcept {}

}  // namespace ks
