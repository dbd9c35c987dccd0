// RNNoise (the npm package @jitsi/rnnoise-wasm) as a filter: raw signed 16-bit mono at 48 kHz
// on standard input, the same on standard output, 480 samples (10 ms) a frame.
// Usage: node rnnoise.mjs MODULE.mjs
import { readFileSync, writeSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const create = (await import(pathToFileURL(process.argv[2]).href)).default;
const m = await create();
const frame = 480;
const state = m._rnnoise_create(0);
const ptr = m._malloc(frame * 4);
const input = readFileSync(0);
const samples = new Int16Array(input.buffer, input.byteOffset, Math.floor(input.length / 2));
const out = new Int16Array(samples.length);
for (let start = 0; start < samples.length; start += frame) {
    const view = m.HEAPF32.subarray(ptr / 4, ptr / 4 + frame);
    for (let i = 0; i < frame; ++i) view[i] = start + i < samples.length ? samples[start + i] : 0;
    m._rnnoise_process_frame(state, ptr, ptr);
    const done = m.HEAPF32.subarray(ptr / 4, ptr / 4 + frame);
    for (let i = 0; i < frame && start + i < samples.length; ++i)
        out[start + i] = Math.max(-32768, Math.min(32767, Math.round(done[i])));
}
m._free(ptr);
m._rnnoise_destroy(state);
writeSync(1, new Uint8Array(out.buffer));
