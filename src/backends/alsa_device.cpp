#include "backends/alsa_device.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/denormals.h"
#include "audio/stream_engine.h"
#include "backends/realtime_scheduling.h"

namespace ks {

namespace {

// A name as the dialog shows it: the first line of ALSA's description, whole. The default
// device describes itself as an output; its capture side is named as the input it is.
std::string shown_name(const char* description, const char* name, bool capture = false) {
    std::string s = description != nullptr ? description : name;
    if (const auto nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
    static const std::string output = "Default ALSA Output";
    if (capture && s.rfind(output, 0) == 0) s.replace(0, output.size(), "Default ALSA Input");
    return s;
}

// Devices worth offering: the plugins (PulseAudio, PipeWire, JACK...) and each card once,
// through a device that converts rate and channels. Raw hardware devices, the per-speaker
// devices and the rate converters themselves would only fail at 11025 Hz mono or confuse.
bool listable(const std::string& name) {
    static const char* const skipped[] = {
        "null",       "default",   "hw:",   "dmix",        "dsnoop",   "surround",   "iec958:",
        "hdmi:",      "front:",    "rear:", "center_lfe:", "side:",    "usbstream:", "lavrate",
        "samplerate", "speexrate", "speex", "upmix",       "vdownmix", "a52"};
    for (const char* p : skipped)
        if (name.rfind(p, 0) == 0) return false;
    return true;
}

bool set_params(snd_pcm_t* pcm, bool capture, snd_pcm_uframes_t block_frames,
                snd_pcm_uframes_t& buffer) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0) return false;
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
    if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0) return false;
    if (snd_pcm_hw_params_set_channels(pcm, hw, 1) < 0) return false;
    if (snd_pcm_hw_params_set_rate(pcm, hw, sample_rate, 0) < 0) return false;
    // Capture in half blocks: with a whole block per period the PulseAudio plugin delivers
    // two blocks at a time every other block period, which drains the playback queue between
    // the bursts. Half-block periods keep the blocks coming one per block period. The same
    // shape at every block length: the queue the engine keeps counts in blocks.
    snd_pcm_uframes_t period = block_frames / 2;
    int dir = 0;
    if (snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir) < 0) return false;
    buffer = block_frames * ring_size;
    if (snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0) return false;
    if (snd_pcm_hw_params(pcm, hw) < 0) return false;
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) < 0) return false;
    snd_pcm_sw_params_set_avail_min(pcm, sw, block_frames);
    // Capture starts when told; playback as soon as the first block is in.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, capture ? buffer + 1 : block_frames);
    if (!capture) {
        // What has been played is overwritten with silence: after a stall a plugin that keeps
        // running plays silence, never the audio the ring held a lap earlier.
        snd_pcm_uframes_t boundary = 0;
        snd_pcm_sw_params_get_boundary(sw, &boundary);
        snd_pcm_sw_params_set_silence_threshold(pcm, sw, 0);
        snd_pcm_sw_params_set_silence_size(pcm, sw, boundary);
    }
    return snd_pcm_sw_params(pcm, sw) >= 0;
}

// Real-time scheduling where the system grants it; the block work runs without otherwise.
bool ask_realtime() {
    sched_param sp{};
    sp.sched_priority = std::min(10, sched_get_priority_max(SCHED_FIFO));
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0) return true;
    rlimit rl{};
    if (getrlimit(RLIMIT_RTPRIO, &rl) == 0 && rl.rlim_cur > 0) {
        sp.sched_priority = static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 10));
        return pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
    }
    return false;
}

// A block length as ALSA frames, within the device's own buffer.
snd_pcm_uframes_t frames_of(int block_length) {
    return static_cast<snd_pcm_uframes_t>(std::clamp(block_length, 1, block_size));
}

int card_of(snd_pcm_t* pcm) {
    if (pcm == nullptr) return -1;
    snd_pcm_info_t* info;
    snd_pcm_info_alloca(&info);
    if (snd_pcm_info(pcm, info) < 0) return -1;
    return snd_pcm_info_get_card(info);
}

// libasound's own messages repeat, in its jargon and over many lines, what the one line the
// program prints about a device already says.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

AlsaDevice::AlsaDevice() {
    snd_lib_error_set_handler(quiet_alsa);
    if (pipe(wake_fd_) != 0) wake_fd_[0] = wake_fd_[1] = -1;
}

AlsaDevice::~AlsaDevice() {
    reset_capture();
    close_capture();
    reset_playback();
    close_playback();
    for (int fd : wake_fd_)
        if (fd >= 0) close(fd);
}

void AlsaDevice::list_devices() {
    captures_.clear();
    playbacks_.clear();
    std::string def_capture = "Default", def_playback = "Default";
    void** hints = nullptr;
    std::vector<DeviceEntry> caps, plays;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0) {
        for (void** h = hints; *h != nullptr; ++h) {
            char* name = snd_device_name_get_hint(*h, "NAME");
            char* description = snd_device_name_get_hint(*h, "DESC");
            char* direction = snd_device_name_get_hint(*h, "IOID");
            if (name != nullptr) {
                const std::string n = name;
                if (n == "default" && description != nullptr) {
                    def_capture = shown_name(description, name, true);
                    def_playback = shown_name(description, name);
                }
                if (listable(n)) {
                    const DeviceEntry e{n, shown_name(description, name)};
                    const auto add = [&e](std::vector<DeviceEntry>& list) {
                        // One entry per shown name: a card's devices share their description.
                        for (const auto& o : list)
                            if (o.shown == e.shown) return;
                        list.push_back(e);
                    };
                    if (direction == nullptr || std::strcmp(direction, "Input") == 0) add(caps);
                    if (direction == nullptr || std::strcmp(direction, "Output") == 0) add(plays);
                }
            }
            free(name);
            free(description);
            free(direction);
        }
        snd_device_name_free_hint(hints);
    }
    captures_.push_back({cap_default_, cap_default_ == "default" ? def_capture : cap_default_});
    playbacks_.push_back(
        {play_default_, play_default_ == "default" ? def_playback : play_default_});
    captures_.insert(captures_.end(), caps.begin(), caps.end());
    playbacks_.insert(playbacks_.end(), plays.begin(), plays.end());
    listed_ = true;
}

void AlsaDevice::ensure_listed() {
    if (!listed_) list_devices();
}

int AlsaDevice::capture_device_count() {
    ensure_listed();
    return static_cast<int>(captures_.size());
}

std::string AlsaDevice::capture_device_name(int n) {
    ensure_listed();
    return n >= 0 && n < static_cast<int>(captures_.size()) ? captures_[n].shown : "";
}

int AlsaDevice::playback_device_count() {
    ensure_listed();
    return static_cast<int>(playbacks_.size());
}

std::string AlsaDevice::playback_device_name(int n) {
    ensure_listed();
    return n >= 0 && n < static_cast<int>(playbacks_.size()) ? playbacks_[n].shown : "";
}

std::string AlsaDevice::capture_pcm_name(int n) const {
    return n > 0 && n < static_cast<int>(captures_.size()) ? captures_[n].pcm : cap_default_;
}

std::string AlsaDevice::playback_pcm_name(int n) const {
    return n > 0 && n < static_cast<int>(playbacks_.size()) ? playbacks_[n].pcm : play_default_;
}

snd_pcm_t* AlsaDevice::open_pcm(const std::string& name, snd_pcm_stream_t stream,
                                snd_pcm_uframes_t block_frames, snd_pcm_uframes_t& buffer) {
    snd_pcm_t* pcm = nullptr;
    const bool capture = stream == SND_PCM_STREAM_CAPTURE;
    // Sound server plugins move the audio on threads of their own, created while the device
    // opens; they inherit the opening thread's scheduling, so the opening runs at real-time
    // priority where the system grants it, and the caller's own priority returns afterwards.
    int policy = SCHED_OTHER;
    sched_param old{};
    pthread_getschedparam(pthread_self(), &policy, &old);
    const bool raised = ask_realtime();
    int err = snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
    if (raised) pthread_setschedparam(pthread_self(), policy, &old);
    if (err >= 0 && !set_params(pcm, capture, block_frames, buffer)) err = -EINVAL;
    std::string& said = capture ? cap_said_ : play_said_;
    if (err < 0) {
        say(said, std::string("cannot open ") + (capture ? "capture" : "playback") + " device \"" +
                      name + "\": " + snd_strerror(err));
        if (pcm != nullptr) snd_pcm_close(pcm);
        return nullptr;
    }
    said.clear();
    return pcm;
}

void AlsaDevice::say(std::string& last, const std::string& line) {
    if (line == last) return;
    last = line;
    std::fprintf(stderr, "klangsieb: %s\n", line.c_str());
}

int AlsaDevice::capture_card() const {
    return card_of(cap_);
}
int AlsaDevice::playback_card() const {
    return card_of(play_);
}

void AlsaDevice::open_capture(int device, int block_length, CaptureReceiver& receiver) {
    static_assert(buffer_frames >= block_size);
    reset_capture();
    close_capture();
    ensure_listed();
    capture_lost = false;
    const std::string name = capture_pcm_name(device);
    snd_pcm_uframes_t buffer = 0;
    capture_block_ = frames_of(block_length);
    cap_ = open_pcm(name, SND_PCM_STREAM_CAPTURE, capture_block_, buffer);
    if (cap_ == nullptr) return;
    cap_name_ = name;
    capture_open_ = true;
    receiver_ = &receiver;
}

void AlsaDevice::open_playback(int device, int block_length) {
    reset_playback();
    close_playback();
    ensure_listed();
    const std::string name = playback_pcm_name(device);
    playback_lost = false;
    playback_failures_ = 0;
    play_block_ = frames_of(block_length);
    play_ = open_pcm(name, SND_PCM_STREAM_PLAYBACK, play_block_, play_buffer_);
    if (play_ == nullptr) return;
    play_name_ = name;
    playback_open_ = true;
}

void AlsaDevice::start_capture() {
    if (cap_ == nullptr || thread_.joinable()) return;
    const int n = snd_pcm_poll_descriptors_count(cap_);
    poll_fds_.assign(static_cast<size_t>(std::max(n, 0)) + 1, pollfd{});
    if (n > 0) snd_pcm_poll_descriptors(cap_, poll_fds_.data(), static_cast<unsigned>(n));
    poll_fds_.back() = pollfd{wake_fd_[0], POLLIN, 0};
    stop_ = false;
    snd_pcm_start(cap_);
    thread_ = std::thread([this] { run(); });
}

// The capture thread: waits for capture data, records it block by block into the device's own
// buffer and hands each whole block to the receiver.
//
// It never spins: a wake-up that brings no audio (a plugin whose server has stopped keeps its
// descriptor readable) is followed by a short wait on the stop pipe alone, and a recovery
// goes back to poll. A device whose recovery keeps failing, or that keeps failing right after
// recovering with nothing read in between, is given up and reported; the engine reopens it.
void AlsaDevice::run() {
    no_denormals();
    // Directly where the system allows it (root, a real-time limit), else through RealtimeKit
    // as the desktop's sound server gets it; the block work runs without it too.
    realtime = ask_realtime() || rtkit_realtime(gettid(), 10);
    const nfds_t nfds = poll_fds_.size();
    const unsigned capture_fds = static_cast<unsigned>(nfds - 1);
    const snd_pcm_uframes_t block_frames = capture_block_;
    snd_pcm_uframes_t filled = 0;
    int failures = 0;   // recoveries in a row with no audio read between them
    bool idle = false;  // the last wake-up brought nothing
    while (!stop_.load()) {
        if (idle) {
            // Nothing came on the last wake-up: rest a moment before asking the device again.
            pollfd wake{wake_fd_[0], POLLIN, 0};
            if (poll(&wake, 1, idle_wait_ms) > 0 || stop_.load()) break;
        }
        if (poll(poll_fds_.data(), nfds, 1000) < 0 && errno != EINTR) break;
        if (stop_.load() || (poll_fds_.back().revents & POLLIN) != 0) break;
        unsigned short revents = 0;
        snd_pcm_poll_descriptors_revents(cap_, poll_fds_.data(), capture_fds, &revents);
        idle = true;
        for (;;) {
            const snd_pcm_sframes_t n =
                snd_pcm_readi(cap_, captured_block_ + filled, block_frames - filled);
            if (n == -EAGAIN || n == 0) break;
            if (n < 0) {
                if (n == -EPIPE) ++overruns;
                filled = 0;
                // An overrun (or a suspend) is recovered and capture goes on; a recovery that
                // fails, or one failure after another with nothing read, means the device is
                // gone: stay silent until the engine opens it again.
                const bool recovered = ++failures <= max_recoveries &&
                                       snd_pcm_recover(cap_, static_cast<int>(n), 1) >= 0 &&
                                       snd_pcm_start(cap_) >= 0;
                if (!recovered) {
                    say(cap_said_, "capture device \"" + cap_name_ +
                                       "\" failed: " + snd_strerror(static_cast<int>(n)));
                    capture_lost = true;
                    return;
                }
                break;  // back to poll: the device has to bring new audio first
            }
            failures = 0;
            idle = false;
            filled += static_cast<snd_pcm_uframes_t>(n);
            if (filled < block_frames) continue;
            filled = 0;
            const snd_pcm_sframes_t more = snd_pcm_avail(cap_);
            capture_waiting_ = more > 0 ? static_cast<int>(more / block_frames) : 0;
            if (receiver_ != nullptr)
                receiver_->on_captured(std::span<const int16_t>(captured_block_, block_frames));
        }
    }
}

void AlsaDevice::play(std::span<const int16_t> block) {
    if (play_ == nullptr || playback_lost.load(std::memory_order_relaxed)) return;
    snd_pcm_sframes_t n = snd_pcm_writei(play_, block.data(), block.size());
    if (n == -EPIPE || n == -ESTRPIPE) {
        recover_playback(true);
        if (playback_lost.load(std::memory_order_relaxed)) return;
        n = snd_pcm_writei(play_, block.data(), block.size());
    }
    if (n >= 0) {
        playback_failures_ = 0;
        return;
    }
    // A full buffer (the engine never lets it fill) would lose the rest of this block
    // rather than block the capture thread; anything else is a device gone.
    if (n != -EAGAIN && n != -EPIPE && n != -ESTRPIPE) lose_playback(static_cast<int>(n));
}

void AlsaDevice::recover_playback(bool xrun) {
    // A device that fails again at once after every recovery is gone (a plugin whose server
    // died reports an underrun on every write); each recovery would only cost more.
    if (++playback_failures_ > max_recoveries) {
        lose_playback(-EPIPE);
        return;
    }
    ++underruns;
    if (xrun) {
        const int err = snd_pcm_prepare(play_);
        if (err < 0) {
            lose_playback(err);
            return;
        }
    }
    for (int k = 0; k < reprime_blocks; ++k) snd_pcm_writei(play_, silence_, play_block_);
}

void AlsaDevice::lose_playback(int err) {
    if (playback_lost.exchange(true)) return;
    // Said on the capture thread, once; the engine reopens the device.
    say(play_said_, "playback device \"" + play_name_ + "\" failed: " + snd_strerror(err));
}

int AlsaDevice::playback_queued() {
    if (play_ == nullptr || playback_lost.load(std::memory_order_relaxed)) return 0;
    snd_pcm_sframes_t avail = snd_pcm_avail(play_);
    if (avail == -EPIPE || avail == -ESTRPIPE) {
        recover_playback(true);
        avail = snd_pcm_avail(play_);
    } else if (avail >= static_cast<snd_pcm_sframes_t>(play_buffer_) &&
               snd_pcm_state(play_) == SND_PCM_STATE_RUNNING) {
        // Ran dry without an xrun (plugins that keep running through an underrun): the
        // stream still runs, so only the silence goes in.
        recover_playback(false);
        avail = snd_pcm_avail(play_);
    }
    if (avail < 0) {
        if (avail != -EPIPE && avail != -ESTRPIPE && avail != -EAGAIN)
            lose_playback(static_cast<int>(avail));
        return 0;
    }
    const snd_pcm_sframes_t queued =
        std::max<snd_pcm_sframes_t>(0, static_cast<snd_pcm_sframes_t>(play_buffer_) - avail);
    // Whole blocks only: the block playing now is not counted. The fill that sound server
    // plugins report trails the server by up to a period, so counting a nearly played block
    // as waiting left too little in the server when a block came late; this way every
    // block counted is one the server still holds whole.
    return static_cast<int>(queued / play_block_);
}

void AlsaDevice::reset_capture() {
    if (thread_.joinable()) {
        stop_ = true;
        const char c = 1;
        if (wake_fd_[1] >= 0 && write(wake_fd_[1], &c, 1) < 0) {
        }
        thread_.join();
        char buf[16];
        if (wake_fd_[0] >= 0) {
            // Drain the wake byte without blocking: the pipe holds at most this one.
            pollfd p{wake_fd_[0], POLLIN, 0};
            while (poll(&p, 1, 0) > 0 && read(wake_fd_[0], buf, sizeof buf) > 0) {
            }
        }
    }
    if (cap_ != nullptr) snd_pcm_drop(cap_);
}

void AlsaDevice::reset_playback() {
    if (play_ != nullptr) snd_pcm_drop(play_);
}

void AlsaDevice::close_capture() {
    capture_open_ = false;
    if (cap_ != nullptr) snd_pcm_close(cap_);
    cap_ = nullptr;
    cap_name_.clear();
    receiver_ = nullptr;
}

void AlsaDevice::close_playback() {
    playback_open_ = false;
    if (play_ != nullptr) snd_pcm_close(play_);
    play_ = nullptr;
    play_name_.clear();
}

}  // namespace ks
