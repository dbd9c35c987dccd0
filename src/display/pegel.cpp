#include "display/pegel.h"

#include "settings/optionen.h"

namespace ks {

void tlevelmeter::levelupdate(const double*, int, const tsettings&) noexcept {}

}  // namespace ks
