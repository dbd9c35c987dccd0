// What every filter stage shares: the format it is prepared for, and the way a new design
// reaches the audio thread.
//
// A stage is used in four steps:
//   prepare(format)          once, main thread: sizes every buffer for the sample rate and the
//                          block length; nothing is allocated after it.
//   set_parameters(p)      main thread, outside the chain lock: designs coefficients from the
//                          parameters into the copy the audio thread is not reading.
//   publish()              main thread, under the chain lock: makes that design the one
//                          process() uses, in constant time; frees nothing.
//   process(block)         audio thread, under the chain lock: filters the block in place,
//                          allocates nothing.
// reset() clears the running state (delay lines, trackers) where that means anything; a new
// design never does.
#pragma once

#include <concepts>
#include <span>

namespace ks {

struct StageFormat {
    double sample_rate_hz = 11025.0;
    int block_length = 1024;  // samples per process() call at most
};

// Two copies of a design: the audio thread reads current(), the main thread writes spare()
// and flips them with publish() while it holds the chain lock. The copy that was current
// becomes the spare and is overwritten by the next design, so nothing is freed or allocated
// on the audio thread.
template <class Design>
class PublishedDesign {
  public:
    const Design& current() const noexcept { return designs_[index_]; }
    Design& current() noexcept { return designs_[index_]; }
    Design& spare() noexcept { return designs_[1 - index_]; }
    void publish() noexcept { index_ = 1 - index_; }

  private:
    Design designs_[2]{};
    int index_ = 0;
};

namespace detail {

// The parameter type a stage's set_parameters takes, read from the member's own signature.
template <class Member>
struct ParametersOf;
template <class S, class P>
struct ParametersOf<void (S::*)(const P&)> {
    using type = P;
};
template <class S, class P>
struct ParametersOf<void (S::*)(const P&) noexcept> {
    using type = P;
};

}  // namespace detail

template <class S>
using StageParameters = typename detail::ParametersOf<decltype(&S::set_parameters)>::type;

// What the chain asks of every stage it holds (the four steps above).
template <class S>
concept Stage = requires(S stage, const StageFormat& format, const StageParameters<S>& parameters,
                         std::span<double> block) {
    stage.prepare(format);
    stage.set_parameters(parameters);
    { stage.publish() }
    noexcept;
    { stage.process(block) }
    noexcept;
    { stage.reset() }
    noexcept;
};

}  // namespace ks
