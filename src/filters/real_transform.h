// A real Fourier transform of one length with its own buffers, for stages that analyse or
// build a signal a frame at a time.
#pragma once

#include <complex>
#include <memory>

namespace ks {

// Planned on the main thread (planning is not safe beside other planning); forward() and
// inverse() allocate nothing and may run on the audio thread.
class RealTransform {
  public:
    RealTransform() = default;  // empty until made for a length
    explicit RealTransform(int length);
    ~RealTransform();
    RealTransform(RealTransform&&) noexcept;
    RealTransform& operator=(RealTransform&&) noexcept;

    int length() const noexcept { return length_; }
    // length() real values, the time side of both directions.
    double* samples() noexcept { return samples_; }
    // length() / 2 + 1 bins, the frequency side; bin k is sum of samples[j] e^(-2 pi i j k / n).
    std::complex<double>* bins() noexcept { return bins_; }

    // samples() into bins(); samples() is left as it was.
    void forward() noexcept;
    // bins() into samples(): samples[j] = sum over all n bins of bins[k] e^(2 pi i j k / n),
    // the upper half being the conjugates of the lower; bins() is overwritten.
    void inverse() noexcept;

  private:
    void release() noexcept;

    int length_ = 0;
    double* samples_ = nullptr;
    std::complex<double>* bins_ = nullptr;
    void* forward_plan_ = nullptr;
    void* inverse_plan_ = nullptr;
};

}  // namespace ks
