// WebRTC's noise suppression as a filter: raw signed 16-bit mono at 8, 16, 32 or 48 kHz on
// standard input, the same on standard output. Only the noise suppression runs (high-pass,
// gain control and echo control stay off). Usage: webrtc_ns RATE [low|moderate|high|veryhigh]
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: webrtc_ns RATE [low|moderate|high|veryhigh]\n");
        return 2;
    }
    const int rate = std::atoi(argv[1]);
    webrtc::NoiseSuppression::Level level = webrtc::NoiseSuppression::kHigh;
    if (argc > 2) {
        if (!std::strcmp(argv[2], "low")) level = webrtc::NoiseSuppression::kLow;
        if (!std::strcmp(argv[2], "moderate")) level = webrtc::NoiseSuppression::kModerate;
        if (!std::strcmp(argv[2], "veryhigh")) level = webrtc::NoiseSuppression::kVeryHigh;
    }
    webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
    apm->noise_suppression()->set_level(level);
    apm->noise_suppression()->Enable(true);
    const webrtc::StreamConfig config(rate, 1, false);
    const size_t frame = config.num_frames();  // 10 ms
    std::vector<int16_t> in(frame);
    std::vector<float> x(frame), y(frame);
    size_t n;
    while ((n = std::fread(in.data(), sizeof(int16_t), frame, stdin)) > 0) {
        for (size_t i = 0; i < frame; ++i) x[i] = i < n ? in[i] / 32768.0f : 0.0f;
        const float* src = x.data();
        float* dst = y.data();
        if (apm->ProcessStream(&src, config, config, &dst) != 0) {
            std::fprintf(stderr, "webrtc_ns: the noise suppression refused a frame\n");
            return 1;
        }
        for (size_t i = 0; i < n; ++i) {
            float v = y[i] * 32768.0f;
            v = v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v;
            in[i] = static_cast<int16_t>(v < 0 ? v - 0.5f : v + 0.5f);
        }
        std::fwrite(in.data(), sizeof(int16_t), n, stdout);
    }
    delete apm;
    return 0;
}
