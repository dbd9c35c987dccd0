// speexdsp's preprocessor as a filter: raw signed 16-bit mono on standard input, the same on
// standard output. Noise suppression only (its documented default of -15 dB), no AGC, VAD or
// dereverberation. Usage: speex_denoise RATE [SUPPRESS_DB]
#include <speex/speex_preprocess.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: speex_denoise RATE [SUPPRESS_DB]\n");
        return 2;
    }
    const int rate = atoi(argv[1]);
    // About 20 ms, as the library's own examples use.
    const int frame = rate / 50;
    SpeexPreprocessState* st = speex_preprocess_state_init(frame, rate);
    int on = 1, off = 0;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &off);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    if (argc > 2) {
        int db = atoi(argv[2]);
        speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &db);
    }
    spx_int16_t* buf = calloc((size_t)frame, sizeof *buf);
    size_t n;
    while ((n = fread(buf, sizeof *buf, (size_t)frame, stdin)) > 0) {
        for (size_t i = n; i < (size_t)frame; ++i) buf[i] = 0;
        speex_preprocess_run(st, buf);
        fwrite(buf, sizeof *buf, n, stdout);
    }
    free(buf);
    speex_preprocess_state_destroy(st);
    return 0;
}
