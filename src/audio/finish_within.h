// Work that must not hold up the end of the program: stopping a sound device whose server hangs
// can wait without a bound inside the sound library.
#pragma once

#include <chrono>
#include <functional>

namespace ks {

// How long the programs give their sound devices to stop before they end without them.
constexpr std::chrono::milliseconds audio_stop_limit{250};

// Runs `work` on a thread of its own and waits at most `limit` for it. True when it finished.
// When it did not, the thread is left to finish or hang by itself, so the caller must end the
// process without destroying anything the work uses (std::_Exit).
bool finish_within(std::chrono::milliseconds limit, std::function<void()> work);

}  // namespace ks
