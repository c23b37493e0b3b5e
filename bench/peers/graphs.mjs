// The peer side of wa_peers_bench: builds one of the benchmark graphs in the Web Audio engine for
// Node, renders it offline and prints the wall time of the render in seconds and a peak level.
// Usage: node graphs.mjs MODULE_DIR GRAPH SECONDS   (GRAPH: saws | loops | shapers | synth)
import { createRequire } from 'node:module';
import path from 'node:path';

const [moduleDir, graph, secondsArg] = process.argv.slice(2);
const require = createRequire(path.join(moduleDir, 'package.json'));
const { OfflineAudioContext } = require('node-web-audio-api');

const SR = 48000;
const seconds = Number(secondsArg);
const frames = Math.round(seconds * SR);
const c = new OfflineAudioContext(2, frames, SR);

if (graph === 'saws') {
  // 100 sawtooth oscillators, each through a low-pass biquad and a gain.
  for (let i = 0; i < 100; i++) {
    const o = c.createOscillator();
    o.type = 'sawtooth';
    o.frequency.value = 55 * Math.pow(2, (i % 48) / 12) * (1 + 0.001 * i);
    const f = c.createBiquadFilter();
    f.type = 'lowpass';
    f.frequency.value = 400 + 40 * i;
    f.Q.value = 3;
    const g = c.createGain();
    g.gain.value = 0.005;
    o.connect(f).connect(g).connect(c.destination);
    o.start();
  }
} else if (graph === 'loops') {
  // 32 looped buffer sources, each through a peaking biquad, a stereo panner and a gain.
  for (let i = 0; i < 32; i++) {
    const len = 24000 + 517 * i;
    const b = c.createBuffer(1, len, SR);
    const d = b.getChannelData(0);
    for (let k = 0; k < len; k++) d[k] = 0.5 * Math.sin((2 * Math.PI * (110 + 13 * i) * k) / SR) + 0.25 * Math.sin((2 * Math.PI * 1733 * k) / SR);
    const s = c.createBufferSource();
    s.buffer = b;
    s.loop = true;
    s.playbackRate.value = 1 + 0.01 * i;
    const f = c.createBiquadFilter();
    f.type = 'peaking';
    f.frequency.value = 500 + 100 * i;
    f.Q.value = 1;
    f.gain.value = 6;
    const p = c.createStereoPanner();
    p.pan.value = -1 + (2 * i) / 31;
    const g = c.createGain();
    g.gain.value = 0.03;
    s.connect(f).connect(p).connect(g).connect(c.destination);
    s.start();
  }
} else if (graph === 'shapers') {
  // 24 sawtooth oscillators, each through a wave shaper with a 4096-point tanh curve at "4x".
  const curve = new Float32Array(4096);
  for (let i = 0; i < 4096; i++) curve[i] = Math.tanh(3 * ((2 * i) / 4095 - 1));
  for (let i = 0; i < 24; i++) {
    const o = c.createOscillator();
    o.type = 'sawtooth';
    o.frequency.value = 55 * Math.pow(2, (i % 36) / 12) * (1 + 0.001 * i);
    const s = c.createWaveShaper();
    s.curve = curve;
    s.oversample = '4x';
    const g = c.createGain();
    g.gain.value = 0.04;
    o.connect(s).connect(g).connect(c.destination);
    o.start();
  }
} else if (graph === 'synth') {
  // A synthesiser patch: 48 oscillators on one custom wave, each with a vibrato from one of 4
  // low-frequency oscillators through a depth gain into its frequency, an envelope gain
  // retriggered every 0.5 s (a set value and two approaches, all scheduled before the render) and
  // a stereo panner whose pan an oscillator drives; the voices summed through a splitter and a
  // merger, a low-pass and a peaking biquad and a compressor.
  const re = new Float32Array(33), im = new Float32Array(33);
  for (let h = 1; h <= 32; h++) {
    im[h] = 1 / h;
    re[h] = h % 3 === 0 ? 0.5 / h : 0;
  }
  const wave = c.createPeriodicWave(re, im);
  const lfos = [];
  for (let k = 0; k < 4; k++) {
    const l = c.createOscillator();
    l.frequency.value = 4.1 + 0.9 * k;
    l.start();
    lfos.push(l);
  }
  const panLfo = c.createOscillator();
  panLfo.frequency.value = 0.37;
  panLfo.start();
  const split = c.createChannelSplitter(2);
  const merge = c.createChannelMerger(2);
  for (let i = 0; i < 48; i++) {
    const f = 55 * Math.pow(2, (i % 36) / 12) * (1 + 0.001 * i);
    const o = c.createOscillator();
    o.setPeriodicWave(wave);
    o.frequency.value = f;
    const depth = c.createGain();
    depth.gain.value = 0.01 * f;
    lfos[i % 4].connect(depth);
    depth.connect(o.frequency);
    const env = c.createGain();
    env.gain.value = 0;
    for (let t = 0.005 * i; t < seconds; t += 0.5) {
      env.gain.setValueAtTime(0, t);
      env.gain.setTargetAtTime(0.02, t, 0.01);
      env.gain.setTargetAtTime(0, t + 0.25, 0.08);
    }
    const p = c.createStereoPanner();
    p.pan.value = -0.5 + i / 47;
    panLfo.connect(p.pan);
    o.connect(env).connect(p).connect(split);
    o.start();
  }
  split.connect(merge, 0, 0);
  split.connect(merge, 1, 1);
  const lp = c.createBiquadFilter();
  lp.type = 'lowpass';
  lp.frequency.value = 5000;
  lp.Q.value = 0.7;
  const pk = c.createBiquadFilter();
  pk.type = 'peaking';
  pk.frequency.value = 900;
  pk.Q.value = 1;
  pk.gain.value = 4;
  const comp = c.createDynamicsCompressor();
  merge.connect(lp).connect(pk).connect(comp).connect(c.destination);
} else {
  console.error(`unknown graph ${graph}`);
  process.exit(2);
}

const t0 = process.hrtime.bigint();
const out = await c.startRendering();
const wall = Number(process.hrtime.bigint() - t0) / 1e9;
let peak = 0;
for (let ch = 0; ch < out.numberOfChannels; ch++) for (const v of out.getChannelData(ch)) peak = Math.max(peak, Math.abs(v));
console.log(`${wall} ${peak}`);
