// The two looks inside the program core that no operation gives: its chain lock (to check that
// the status column is redrawn with the lock released, or to stall the block work on purpose),
// and the device check on a clock of the test's own, where the program's retrier thread would
// wait real seconds.
#pragma once

#include <mutex>

#include "controller/program_core.h"

namespace ks {

struct CoreInside {
    static std::mutex& chain_lock(ProgramCore& k) noexcept { return k.chain_.lock; }
    static bool check_devices(ProgramCore& k, StreamEngine::clock::time_point now) {
        return k.engine_.check_devices(now);
    }
};

}  // namespace ks
