// The tasks of an open video: the player, which keeps the frame for the wanted time ready for the
// video window, and the thumbnail task, which decodes small pictures at half-second steps for the
// arranger's video lane.
//
// Design note. Each task runs on a system thread of its own with its own decoder of the file; the
// main thread talks to it only through its small locked record, shared between the two, so
// closing a video (`quit`) waits for nothing: the task notices at its next wait or between two
// thumbnails, closes its decoder and drops its share. Requests are merged: `kick` holds at most
// one signal and the task always serves the newest values under the lock. A task with news for
// the main thread stores 1 into `vidNews` and calls `vidWake` (set by the video library to the
// main loop's wake signal). No decoding happens under a lock and frames are complete before they
// are published.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/video_decode.h"

namespace media {

// 1 when a task has news for the main thread; the main thread swaps it back to 0.
extern std::atomic<int> vidNews;
// Wakes the main loop; any thread. Unset, the news waits for the next tick.
extern void (*vidWake)();
void vidTell();

// Opens a decoder for a task; the real one is vidOpenSys, tests hand in scripted decoders.
using vidOpener = std::function<std::string(std::unique_ptr<vidDec>&)>;
vidOpener vidFileOpener(const std::string& path, int maxW, int threads = 1);

// The one-slot kick signal and the closable quit of a task.
struct vidSignal {
  std::mutex m;
  std::condition_variable cv;
  bool kicked = false, quit = false;
  void kick();
  void close();
  bool closed();
  // Waits for a kick (taking it) or quit; true on quit.
  bool wait();
};

// The decoding cursor of one task: reads on for steps forward under 2 s, seeks otherwise.
struct vidCursor {
  vidDec* dec = nullptr;
  // The frame read last, the one read right before it (none after a seek) and the last with a
  // picture; `passed` tells that frames were passed over between the first two.
  vidFrameP last, prev, lastPic;
  bool end = false, passed = false;
  int seeks = 0, reads = 0;  // counted for the tests
  // With links on, the start of the frame read right after a frame, by the frame's start (frames
  // read one after the other only), so a cached frame is known to hold a time up to its successor.
  bool links = false;
  std::map<double, double> nextOf;
  // The frame whose own span holds x: from its start to the start of the frame after it (the
  // last frame's to the end of the file).
  vidFrameP at(double x);
  // One step of reading on with every picture converted; false at an error or the end.
  bool step(vidFrameP& got);
  // The start of the frame after the one starting at t, or -1 when not known.
  double after(double t) const;
  // Forgets the links of frames not in the cache.
  void prune(const std::vector<vidFrameP>& cache);

 private:
  void read(const vidFrameP& f);
  vidFrameP again(double x);
  vidFrameP ended();
};

// Adds the frame to the cache and holds it to 16 frames, dropping the farthest from x (a frame
// behind x counts three times its distance); true when the frame is in the cache afterwards.
bool vidKeep(std::vector<vidFrameP>& cache, const vidFrameP& f, double x);
constexpr size_t vidCacheMax = 16;

struct vidPlayerState {
  int w = 0, h = 0;
  bool ready = false;
  std::string err;
  double dur = 0, fps = 0;
};

struct vidPlayer {
  std::mutex mu;
  double t = -1;
  bool play = false;
  int64_t n = 0;
  vidFrameP out;
  int64_t outN = 0;
  vidInfo inf;
  bool ready = false;
  std::string err;
  int64_t served = 0;   // requests served, for the tests
  int64_t servedN = 0;  // the number n of the request served last, for the tests and the bench
  vidSignal sig;

  // Main thread: asks for the frame at video time t, decoding ahead while play is on.
  void want(bool play, double t);
  bool moved(int64_t n0);
  vidPlayerState state();
  std::pair<vidFrameP, int64_t> frame();
  void fail(const std::string& e);
  void run(vidDec& d);
};
using vidPlayerP = std::shared_ptr<vidPlayer>;

struct vidThumbs {
  std::mutex mu;
  std::vector<int64_t> want;
  int64_t n = 0;
  std::map<int64_t, vidFrameP> got;
  vidSignal sig;

  // Main thread: replaces the wanted key list (key k stands for the time k × 0.5 s).
  void ask(std::vector<int64_t> keys);
  // The frame of a key and whether it was decoded (a frame without a picture marks a miss).
  std::pair<vidFrameP, bool> get(int64_t key);
  void run(vidDec& d);
};
using vidThumbsP = std::shared_ptr<vidThumbs>;

// Runs on a new system thread: opens the decoder and calls exactly one of onFail and onRun, then
// closes the decoder.
void vidWorker(vidOpener open, std::function<void(const std::string&)> onFail, std::function<void(vidDec&)> onRun);

vidPlayerP newVidPlayer(const std::string& path);
vidThumbsP newVidThumbs(const std::string& path);
vidPlayerP newVidPlayer(vidOpener open);
vidThumbsP newVidThumbs(vidOpener open);

// The number of video tasks still running, and a wait (up to ms milliseconds) for all to end;
// true when none is left.
int vidTasksLive();
bool vidWaitTasks(int ms);

// Counts a short task of the video (the audio extraction) among the running ones while it lives,
// so the wait at quit covers it too. Made before the task's thread starts.
struct vidTaskHold {
  vidTaskHold();
  ~vidTaskHold();
  vidTaskHold(const vidTaskHold&) = delete;
  vidTaskHold& operator=(const vidTaskHold&) = delete;
};

}  // namespace media
