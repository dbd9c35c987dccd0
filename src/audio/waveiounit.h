// The audio path: the processing chain with its block buffer, and the stream engine that
// captures blocks, runs them through the chain and queues them for playback.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "audio/sounddevice.h"
#include "display/pegel.h"
#include "filters/firfilter.h"
#include "filters/freqtune.h"
#include "filters/humfilter.h"
#include "filters/iirfilter.h"
#include "filters/noisefilter.h"
#include "filters/peakfilter.h"

namespace ks {

class tsettings;
struct tviewstate;

constexpr int samplerate = 11025;      // samples per second, mono
constexpr int blocksize = 1024;        // samples per block (92.88 ms)
constexpr int ringsize = 10;           // blocks per ring and direction
constexpr int blocklatency = 2;        // playback blocks kept queued at least
constexpr int clickamplitude = 10000;  // sample units
constexpr int nametablesize = 20;
constexpr int namelength = 32;

// Clip to 16 bits and round half to even, as every sample written to the output is; a value
// that is no finite number becomes 0.
int16_t clipround(double v) noexcept;

// The fixed chain of filter stages and the one block buffer they filter in place.
//
// Threading: processblock() runs on the notification thread and holds `lock` while the
// stages and the level meter run. Every caller of a stage rebuild holds `lock` around it.
// The display copies the block buffer without the lock.
class tchain {
  public:
    tchain(const tsettings& s, const tviewstate& v) : settings_(s), view_(v) {}

    // blockin, then (unless bypassed) the seven stages, then the level meter.
    void processblock(const int16_t* ringblock) noexcept;
    // The same for a block that is already in doubles (the offline tool).
    void processblock(const double* block) noexcept;

    double* inputhalf() noexcept { return blockbuffer; }
    double* processedhalf() noexcept { return blockbuffer + blocksize; }

    double blockbuffer[2 * blocksize] = {};
    std::atomic<bool> bypass{false};
    std::mutex lock;  // the chain lock

    peakstage peak;
    iirstage iir;
    firstage fir;
    tonestage tone;
    humstage hum;
    noisestage noise;
    shiftstage shift;
    tlevelmeter levels;

  private:
    void runstages() noexcept;

    const tsettings& settings_;
    const tviewstate& view_;
};

// The stream engine: capture ring, output ring, latency control, output gain and click.
//
// Threading: wavedevices, wavestart, wavestop and gainupdate run on the main thread;
// waveinproc on the device's notification thread. Gains, flags and counters are atomics.
class tengine {
  public:
    tengine(tchain& chain, const tsettings& s) : chain_(chain), settings_(s) {}
    tengine(const tengine&) = delete;
    tengine& operator=(const tengine&) = delete;

    void setdevice(tsounddevice* d) { device_ = d; }
    tsounddevice* device() const { return device_; }

    void wavedevices();
    void wavestart(int inputdevice, int outputdevice, bool inputfirst);
    void wavestop();
    void waveinproc(int msg) noexcept;
    void gainupdate();
    bool running() const { return running_.load(); }
    // Notifications inside waveinproc right now.
    int busy() const { return inside_.load(); }

    std::atomic<bool> clickpending{false};
    std::atomic<bool> mute{false};
    // While bypassed, play the unfiltered input at the present volume instead of silence: set
    // by the mixer control where no source line could bring the receiver to the speakers.
    std::atomic<bool> bypassplays{false};
    std::atomic<double> outputgain{0.0};
    std::atomic<double> clickgain{0.0};

    // Device names: capture devices first, then playback devices; at most 20 in all.
    std::array<std::string, nametablesize> nametable;
    int inputdevicecount = 0;
    int outputdevicecount = 0;

    // Counters for tests and benchmarks: blocks processed, catch-up re-queues, dropped blocks.
    std::atomic<uint64_t> blocks{0};
    std::atomic<uint64_t> catchups{0};
    std::atomic<uint64_t> drops{0};

    int16_t inputring[ringsize][blocksize] = {};
    int16_t outputring[ringsize][blocksize] = {};
    int32_t clicktable[blocksize] = {};
    int inputindex = 0;
    int outputindex = 0;

  private:
    static void notify(void* ctx, int msg) { static_cast<tengine*>(ctx)->waveinproc(msg); }
    void blockout(int index) noexcept;

    tchain& chain_;
    const tsettings& settings_;
    tsounddevice* device_ = nullptr;
    std::atomic<bool> running_{false};
    std::atomic<int> inside_{0};  // notifications inside the block work
};

}  // namespace ks
