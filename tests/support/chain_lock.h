// The core's chain lock, for the two checks no operation can make: that the status column is
// redrawn with the lock released, and a block work held up on purpose (a stalled audio thread).
#pragma once

#include <mutex>

#include "controller/program_core.h"

namespace ks {

struct ChainLock {
    static std::mutex& of(ProgramCore& k) noexcept { return k.chain_.lock; }
};

}  // namespace ks
