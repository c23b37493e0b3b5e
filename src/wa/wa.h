// Everything of the audio graph engine in one include.
//
// Threads and scheduling, for the output layer that runs the engine:
// - The output thread calls Context::Render; the render workers (wa/sched.h) help it with
//   parallel regions. They should run at the output thread's priority while an output plays.
// - Context::SetPulled(true) before the output's thread may render, false once it has ended:
//   while set, edits reach the render path through its send queue and never hold what a quantum
//   needs (see wa/context.h).
// - SetWorkerStartHook(fn): every worker calls fn on its own thread when it starts, and workers
//   already running call it at their next look; the place to give them real-time scheduling.
// - RunOnWorkers(fn): every running worker calls fn once on its own thread, soon; call it with a
//   function that drops the priority again when the output stops (and set the start hook to
//   nothing or to that function, so that no later worker starts at real-time priority).
// - Context::SetWaitForWork: renders driven faster than real time (an export) wait for
//   background work instead of dropping what is late.
#pragma once
#include "wa/analyser.h"
#include "wa/biquad.h"
#include "wa/buffer.h"
#include "wa/compressor.h"
#include "wa/context.h"
#include "wa/convolver.h"
#include "wa/fft.h"
#include "wa/node.h"
#include "wa/nodes.h"
#include "wa/param.h"
#include "wa/processor.h"
#include "wa/sched.h"
#include "wa/shaper.h"
#include "wa/sources.h"
#include "wa/wave.h"
