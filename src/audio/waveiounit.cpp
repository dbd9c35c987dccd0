#include "audio/waveiounit.h"

#include <cmath>
#include <thread>

#include "audio/denormals.h"
#include "settings/optionen.h"
#include "settings/viewstate.h"

namespace ks {

int16_t clipround(double v) noexcept {
    // A NaN or infinity from a stage would be undefined in the conversion: silence instead.
    if (!std::isfinite(v)) return 0;
    if (v > 32767.0) v = 32767.0;
    if (v < -32768.0) v = -32768.0;
    // nearbyint rounds half to even in the default rounding mode.
    return static_cast<int16_t>(std::nearbyint(v));
}

void tchain::processblock(const int16_t* ringblock) noexcept {
    double* in = inputhalf();
    double* out = processedhalf();
    for (int i = 0; i < blocksize; ++i) in[i] = out[i] = static_cast<double>(ringblock[i]);
    runstages();
}

void tchain::processblock(const double* block) noexcept {
    double* in = inputhalf();
    double* out = processedhalf();
    for (int i = 0; i < blocksize; ++i) in[i] = out[i] = block[i];
    runstages();
}

void tchain::runstages() noexcept {
    // Whoever calls, the block work never crawls through denormal numbers as a loud signal
    // decays into silence.
    scopednodenormals nodenormals;
    std::lock_guard<std::mutex> g(lock);
    if (!bypass.load()) {
        double* x = processedhalf();
        peak.process(x, settings_);
        iir.process(x, settings_);
        fir.process(x, settings_);
        tone.process(x, settings_);
        hum.process(x, settings_);
        noise.process(x, settings_);
        shift.process(x, settings_);
    }
    levels.levelupdate(blockbuffer, view_.viewmode.load(), settings_);
}

void tengine::wavedevices() {
    for (auto& n : nametable) n.clear();
    inputdevicecount = outputdevicecount = 0;
    if (device_ == nullptr) return;
    const int nin = device_->capturedevicecount();
    for (int n = 0; n < nin && inputdevicecount < nametablesize; ++n)
        nametable[inputdevicecount++] = device_->capturedevicename(n).substr(0, namelength);
    const int nout = device_->playbackdevicecount();
    for (int n = 0; n < nout && inputdevicecount + outputdevicecount < nametablesize; ++n)
        nametable[inputdevicecount + outputdevicecount++] =
            device_->playbackdevicename(n).substr(0, namelength);
}

void tengine::wavestart(int inputdevice, int outputdevice, bool inputfirst) {
    outputindex = 0;
    inputindex = 0;
    if (device_ != nullptr) {
        if (inputfirst) {
            device_->opencapture(inputdevice, &tengine::notify, this);
            device_->openplayback(outputdevice);
        } else {
            device_->openplayback(outputdevice);
            device_->opencapture(inputdevice, &tengine::notify, this);
        }
        device_->queuecapture(inputring[0]);
        device_->startcapture();
        for (int k = 1; k < ringsize; ++k) device_->queuecapture(inputring[k]);
        // All ten blocks play as they stand: silence at the first start, old audio later.
        for (int k = 0; k < ringsize; ++k) device_->queueplayback(outputring[k]);
    }
    running_.store(true);
    // A burst of the pattern -1,-1,0,+1 (2756.25 Hz) under a half-sine over one block.
    static constexpr int pattern[4] = {-1, -1, 0, 1};
    for (int i = 0; i < blocksize; ++i)
        clicktable[i] = static_cast<int32_t>(
            std::nearbyint(std::sin(i * M_PI / blocksize) * pattern[i % 4] * clickamplitude));
}

void tengine::wavestop() {
    running_.store(false);
    // A notification already inside the block work finishes before the device goes away.
    while (inside_.load() != 0) std::this_thread::yield();
    if (device_ == nullptr) return;
    device_->resetcapture();
    device_->closecapture();
    device_->resetplayback();
    device_->closeplayback();
}

void tengine::waveinproc(int msg) noexcept {
    inside_.fetch_add(1);
    if (!running_.load() || msg != wim_data) {
        inside_.fetch_sub(1);
        return;
    }
    chain_.processblock(inputring[inputindex]);
    blocks.fetch_add(1, std::memory_order_relaxed);
    device_->queuecapture(inputring[inputindex]);
    inputindex = (inputindex + 1) % ringsize;

    // Blocks finish in queue order, so the queued count tells which ring blocks still wait.
    int waiting = device_->playbackqueued();
    if (waiting < blocklatency) {  // catch up: repeat an old block rather than leave a gap
        device_->queueplayback(outputring[outputindex]);
        outputindex = (outputindex + 1) % ringsize;
        ++waiting;
        catchups.fetch_add(1, std::memory_order_relaxed);
    }
    if (waiting >= blocklatency + 2) {  // too far ahead: drop this block
        drops.fetch_add(1, std::memory_order_relaxed);
        inside_.fetch_sub(1);
        return;
    }
    blockout(outputindex);
    device_->queueplayback(outputring[outputindex]);
    outputindex = (outputindex + 1) % ringsize;
    inside_.fetch_sub(1);
}

void tengine::blockout(int index) noexcept {
    if (clickpending.load()) {
        // Into the block queued just before this one; the click ignores the output gain.
        const int c = (index + ringsize + 1 - blocklatency) % ringsize;
        const double g = clickgain.load();
        for (int i = 0; i < blocksize; ++i)
            outputring[c][i] = clipround(clicktable[i] * g + outputring[c][i]);
    }
    const double gain = outputgain.load();
    const double* x = chain_.processedhalf();
    for (int i = 0; i < blocksize; ++i) outputring[index][i] = clipround(gain * x[i]);
    clickpending.store(false);
}

void tengine::gainupdate() {
    const int p = settings_.pos(TrackBardigaus);
    outputgain.store((mute.load() || chain_.bypass.load()) ? 0.0 : std::exp2(1.0 - p));
    const int q = settings_.pos(TrackBar11);
    clickgain.store(q >= 10 ? 0.0 : std::exp(-q / 2.0));
}

}  // namespace ks
