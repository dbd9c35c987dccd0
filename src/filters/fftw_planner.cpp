/*
 * Hands out one process-wide mutex, built on first use.
 */
#include "filters/fftw_planner.h"

namespace ks {

std::mutex& fftw_planner_lock() {
    static std::mutex m;
    return m;
}

}  // namespace ks
