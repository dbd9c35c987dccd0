#include "filters/firfilter.h"

#include "settings/optionen.h"

namespace ks {

void firstage::rebuild(const tsettings&) {}

void firstage::process(double*, const tsettings&) noexcept {}

}  // namespace ks

#include "audio/klangcore.h"

namespace ks {

void firupdate(klangcore& k, int) {
    if (!k.settings.ready()) return;
    {
        std::lock_guard<std::mutex> g(k.chain.lock);
        k.chain.fir.rebuild(k.settings);
    }
    k.hooks().drawstatusvalues();
}

}  // namespace ks
