#include "audio/mixer.h"

#include "audio/klangcore.h"

namespace ks {

void mixerupdate(klangcore& k, int) {
    if (!k.settings.ready()) return;
    k.engine.gainupdate();
}

}  // namespace ks
