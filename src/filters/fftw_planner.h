// One lock for FFTW's planner, shared by every stage that makes a plan.
#pragma once

#include <mutex>

namespace ks {

// FFTW's planner keeps process-wide tables: making or destroying a plan is safe only while no
// other thread does the same. Several chains may be set up at once (the offline tool's batch),
// so every plan is made and destroyed under this lock. Running a plan needs no lock.
std::mutex& fftw_planner_lock();

}  // namespace ks
