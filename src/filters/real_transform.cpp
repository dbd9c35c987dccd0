/*
 * Holds one FFTW forward and one inverse plan for a single length, over buffers that FFTW
 * allocates, so forward() and inverse() only execute plans. The constructor allocates, then plans
 * under the shared planner lock, then zeroes both buffers. release() undoes all of it and serves
 * the destructor, the move assignment and the constructor's failure paths. A moved-from object
 * ends empty, with length 0.
 */
#include "filters/real_transform.h"

#include <fftw3.h>

#include <algorithm>
#include <new>
#include <utility>

#include "filters/fftw_planner.h"

namespace ks {

RealTransform::RealTransform(int length) : length_(length) {
    const auto n = static_cast<size_t>(length);
    samples_ = fftw_alloc_real(n);
    // A real input of n samples gives n/2 + 1 complex bins, for example 257 for n = 512.
    bins_ = reinterpret_cast<std::complex<double>*>(fftw_alloc_complex(n / 2 + 1));
    if (samples_ == nullptr || bins_ == nullptr) {
        release();
        throw std::bad_alloc();
    }
    auto* b = reinterpret_cast<fftw_complex*>(bins_);
    // Estimated, not measured: every run picks the same algorithm and gives the same bits.
    {
        std::lock_guard<std::mutex> planning(fftw_planner_lock());
        forward_plan_ = fftw_plan_dft_r2c_1d(length, samples_, b, FFTW_ESTIMATE);
        inverse_plan_ = fftw_plan_dft_c2r_1d(length, b, samples_, FFTW_ESTIMATE);
    }
    if (forward_plan_ == nullptr || inverse_plan_ == nullptr) {
        release();
        throw std::bad_alloc();
    }
    std::fill_n(samples_, n, 0.0);
    std::fill_n(bins_, n / 2 + 1, std::complex<double>{});
}

RealTransform::~RealTransform() {
    release();
}

// Members start empty, so the assignment's release() frees nothing and the source receives that
// empty state.
RealTransform::RealTransform(RealTransform&& o) noexcept {
    *this = std::move(o);
}

RealTransform& RealTransform::operator=(RealTransform&& o) noexcept {
    if (this != &o) {
        release();
        std::swap(length_, o.length_);
        std::swap(samples_, o.samples_);
        std::swap(bins_, o.bins_);
        std::swap(forward_plan_, o.forward_plan_);
        std::swap(inverse_plan_, o.inverse_plan_);
    }
    return *this;
}

void RealTransform::release() noexcept {
    // Destroying plans is guarded by the same lock as planning, since only execution may run
    // beside other planner calls.
    if (inverse_plan_ != nullptr || forward_plan_ != nullptr) {
        std::lock_guard<std::mutex> planning(fftw_planner_lock());
        if (inverse_plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(inverse_plan_));
        if (forward_plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(forward_plan_));
    }
    fftw_free(bins_);
    fftw_free(samples_);
    // Nulling everything leaves a valid empty object, which the move assignment hands back to its
    // source.
    inverse_plan_ = forward_plan_ = nullptr;
    bins_ = nullptr;
    samples_ = nullptr;
    length_ = 0;
}

void RealTransform::forward() noexcept {
    fftw_execute(static_cast<fftw_plan>(forward_plan_));
}

void RealTransform::inverse() noexcept {
    fftw_execute(static_cast<fftw_plan>(inverse_plan_));
}

}  // namespace ks
