// Encoding FLAC captures while they render, on encoder threads of their own.
//
// A FLAC frame holds one block and owes nothing to the blocks before it, so a capture cut into
// pieces of whole blocks encodes piece by piece into the same frames the whole capture would
// give; only the stream header, which counts the frames, waits for the end. The main thread
// fills a piece per capture from what the pump drains; a full piece goes to the encoders, which
// encode the pieces of one capture in order (one of its pieces at a time, any capture on any
// thread) and write them behind the room kept for the header. The writer thread writes the header
// once the capture ended and its last piece is on disk. A flusher thread takes the written pieces
// on to the disk itself as the render goes (see flushLoop), so that making the files durable at
// the end has little left to wait for.
//
// Memory stays bounded: a capture has at most `Queued` pieces waiting; when the encoders fall
// that far behind, the main thread encodes a piece itself (or waits while they hold them all).
// Pieces and encoder buffers are reused, so after the first pieces nothing is allocated per piece.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "export/internal.h"
#include "media/flac.h"

namespace exporter {

namespace {

constexpr size_t PieceFrames = 16 * size_t(media::flacBlock);
constexpr size_t Queued = 3;
constexpr off_t HeadBytes = 42;  // "fLaC" and the stream information block

struct piece {
  std::vector<float> L, R;
  uint64_t first = 0;  // number of the piece's first frame (block)
};

}  // namespace

struct stream {
  int fd = -1;
  std::string temp;
  int bits = 24;
  double rate = 48000;
  // Main thread only.
  piece filling;
  uint64_t blocks = 0;  // blocks handed to the encoders
  // The samples' MD5, fed by the thread that encodes each piece as it encodes it: one piece of
  // a capture at a time, in the order they were handed over (see `busy`), so in the capture's
  // order, and off the main thread, which the render needs. The writer reads it once every piece
  // is encoded (the pool's lock orders that after the last one's sum).
  media::flacSum sum;
  // Under the pool's lock.
  std::deque<piece> queue;
  std::vector<piece> spare;
  bool busy = false;    // an encoder has one of its pieces
  bool ended = false;   // the last piece was handed over
  bool dropped = false;
  int err = 0;          // errno of a failed write
  off_t at = HeadBytes; // where the next piece goes
  uint64_t frames = 0;  // frames handed over
  // A second open of the file for the flusher (see flushLoop), −1 without one; dirty: pieces
  // were written since its last flush.
  int syncFd = -1;
  bool dirty = false;
  ~stream();
};

namespace {

struct Pool {
  std::mutex mu;
  std::condition_variable work, done;  // work: for the encoders; done: a piece finished
  std::vector<streamP> live;
  int threads = 0;
  std::condition_variable written;  // a piece went to disk (for the flusher)
};

void encodeLoop(Pool& p);
void flushLoop(Pool& p);

// The encoder threads: a third of the processors this program may run on, one to four, at the
// program's own priority. A capture's pieces are encoded one at a time in order, so an encoder
// that holds one holds its capture: at idle priority, beside other work that keeps every
// processor busy, it barely ran, and the render waited for it (the export's thread asleep 80 % of
// the time). When they fall behind, the thread handing pieces over encodes one itself (see
// handOver, streamFinish), so a machine busy with other work slows the export but never stops it.
Pool& pool() {
  static Pool* p = [] {
    auto* q = new Pool;  // lives as long as its threads, that is, the program
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                                  : int(std::thread::hardware_concurrency());
    const int n = std::clamp(cpus / 3, 1, 4);
    q->threads = n;
    for (int i = 0; i < n; i++)
      std::thread([q] { encodeLoop(*q); }).detach();
    std::thread([q] { flushLoop(*q); }).detach();
    return q;
  }();
  return *p;
}

bool writeAt(int fd, const uint8_t* b, size_t n, off_t at, int& err) {
  while (n > 0) {
    ssize_t k = ::pwrite(fd, b, n, at);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      err = k < 0 ? errno : ENOSPC;
      return false;
    }
    b += k;
    n -= size_t(k);
    at += k;
  }
  return true;
}

// Encodes and writes the first piece of a capture that no thread is encoding now (`first`
// looked at before the others, when given); false when there is none. Called and returns under
// the pool's lock, which it lets go while it encodes. `keep`: the caller's output buffer, reused.
bool encodeOne(Pool& p, std::unique_lock<std::mutex>& g, std::vector<uint8_t>& keep, stream* first) {
  streamP s;
  auto open = [](stream& c) { return !c.busy && !c.queue.empty(); };
  if (first && open(*first)) {
    for (auto& c : p.live)
      if (c.get() == first) s = c;
  }
  for (size_t i = 0; !s && i < p.live.size(); i++)
    if (open(*p.live[i])) s = p.live[i];
  if (!s) return false;
  piece pc = std::move(s->queue.front());
  s->queue.pop_front();
  s->busy = true;
  const bool skip = s->dropped || s->err != 0;
  const off_t at = s->at;
  g.unlock();
  int err = 0;
  size_t bytes = 0;
  if (!skip) {
    try {
      media::bitW w;
      w.buf = std::move(keep);
      const float* ch[2] = {pc.L.data(), pc.R.data()};
      s->sum.add(ch, 2, std::min(pc.L.size(), pc.R.size()), s->bits);
      media::flacFrames(ch, 2, pc.L.size(), s->bits, pc.first, w);
      bytes = w.size();
      if (!writeAt(s->fd, w.data(), bytes, at, err))
        bytes = 0;
      else
        // Start putting the piece on disk now, while the render goes on: the file is made
        // durable before it gets its name, and that wait then finds little left to write.
        (void)::sync_file_range(s->fd, at, off_t(bytes), SYNC_FILE_RANGE_WRITE);
      keep = std::move(w.buf);
    } catch (const std::bad_alloc&) {
      err = ENOMEM;
    }
  }
  pc.L.clear();
  pc.R.clear();
  g.lock();
  s->spare.push_back(std::move(pc));
  s->at += off_t(bytes);
  if (bytes > 0 && s->syncFd >= 0 && !s->dirty) {
    s->dirty = true;
    p.written.notify_one();
  }
  if (err && !s->err) s->err = err;
  s->busy = false;
  p.done.notify_all();
  // Another piece of this capture may wait for the thread that just let it go.
  if (!s->queue.empty()) p.work.notify_one();
  return true;
}

void encodeLoop(Pool& p) {
  std::vector<uint8_t> keep;
  std::unique_lock<std::mutex> g(p.mu);
  for (;;)
    if (!encodeOne(p, g, keep, nullptr)) p.work.wait(g);
}

// The flusher: while captures are written, their files go to the disk every 50 ms, so that the
// disk takes in the export as it renders. The files must be durable before they get their names,
// and an export writes a few hundred megabytes in a second or two: one flush of it all at the end
// would hold the result up for a quarter of a second. One file a round, in turns: its fdatasync
// commits the file system's journal and flushes the disk's cache, which carries along what the
// other files have written out so far (each piece's writing out starts as it is written), so
// the fsyncs at the end find little left. Through a file description of its own per file
// (`syncFd`): a failure it meets is reported again to the writer's own, whose fsync at the end
// decides. The flusher only waits on the disk; it takes next to no processor time.
void flushLoop(Pool& p) {
  size_t turn = 0;
  std::unique_lock<std::mutex> g(p.mu);
  for (;;) {
    streamP due;
    for (size_t k = 0; k < p.live.size() && !due; k++) {
      const streamP& s = p.live[(turn + k) % p.live.size()];
      if (s->dirty) {
        s->dirty = false;
        due = s;
        turn += k + 1;
      }
    }
    if (!due) {
      p.written.wait(g);
      continue;
    }
    g.unlock();
    (void)::fdatasync(due->syncFd);
    due.reset();  // the last owner may be this thread: a stream closes its files outside the lock
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g.lock();
  }
}

// The output buffer of a thread that encodes while it waits (main, writer), reused.
std::vector<uint8_t>& helperBuf() {
  thread_local std::vector<uint8_t> keep;
  return keep;
}

// Hands the filled piece to the encoders and takes a fresh one; waits while the capture has
// `Queued` pieces waiting.
bool handOver(stream& s, bool last) {
  Pool& p = pool();
  std::unique_lock<std::mutex> g(p.mu);
  while (s.queue.size() >= Queued && s.err == 0)
    if (!encodeOne(p, g, helperBuf(), &s)) p.done.wait(g);
  s.frames += s.filling.L.size();
  s.filling.first = s.blocks;
  s.blocks += (s.filling.L.size() + media::flacBlock - 1) / media::flacBlock;
  s.queue.push_back(std::move(s.filling));
  s.ended = last;
  piece next;
  if (!s.spare.empty()) {
    next = std::move(s.spare.back());
    s.spare.pop_back();
  }
  g.unlock();
  p.work.notify_one();
  s.filling = std::move(next);
  if (last) return true;
  try {
    s.filling.L.reserve(PieceFrames);
    s.filling.R.reserve(PieceFrames);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

bool streams(const std::string& fmt) { return fmt == "flac"; }

int encoderThreads() { return pool().threads; }

streamP streamOpen(const std::string& dir, int bits, double rate) try {
  if (!media::flacCheck(2, bits, rate).empty() || !makeDir(dir).empty()) return nullptr;
  auto s = std::make_shared<stream>();
  s->bits = bits;
  s->rate = rate;
  s->fd = openTemp(dir, "capture", s->temp);
  if (s->fd < 0) return nullptr;
  s->syncFd = ::open(("/proc/self/fd/" + std::to_string(s->fd)).c_str(), O_RDONLY | O_CLOEXEC);
  s->filling.L.reserve(PieceFrames);
  s->filling.R.reserve(PieceFrames);
  Pool& p = pool();
  std::lock_guard<std::mutex> g(p.mu);
  p.live.push_back(s);
  return s;
} catch (const std::bad_alloc&) {
  return nullptr;
}

bool streamPut(stream& s, const float* l, const float* r, size_t n) {
  while (n > 0) {
    const size_t k = std::min(n, PieceFrames - s.filling.L.size());
    s.filling.L.insert(s.filling.L.end(), l, l + k);
    s.filling.R.insert(s.filling.R.end(), r, r + k);
    l += k;
    r += k;
    n -= k;
    if (s.filling.L.size() == PieceFrames && !handOver(s, false)) return false;
  }
  return true;
}

size_t streamPieceFrames() { return PieceFrames; }

bool streamPiece(stream& s, std::vector<float>& L, std::vector<float>& R) {
  if (!s.filling.L.empty() || L.size() != PieceFrames || R.size() != PieceFrames) {
    const bool ok = streamPut(s, L.data(), R.data(), std::min(L.size(), R.size()));
    L.clear();
    R.clear();
    return ok;
  }
  // The lists become the piece; the caller gets the fresh piece's, empty with their room.
  s.filling.L.swap(L);
  s.filling.R.swap(R);
  const bool ok = handOver(s, false);
  L.swap(s.filling.L);
  R.swap(s.filling.R);
  L.clear();
  R.clear();
  return ok;
}

void streamEnd(stream& s) { handOver(s, true); }

uint64_t streamFrames(const stream& s) { return s.frames; }

std::string streamFinish(stream& s, int& fd, std::string& temp, int64_t& size) {
  Pool& p = pool();
  {
    std::unique_lock<std::mutex> g(p.mu);
    while (!s.dropped && !(s.ended && s.queue.empty() && !s.busy))
      if (!encodeOne(p, g, helperBuf(), &s)) p.done.wait(g);
    std::erase_if(p.live, [&](const streamP& c) { return c.get() == &s; });
    if (s.dropped) return "cancelled";
    if (s.err) return errText(s.err);
  }
  media::bitW w;
  uint8_t md5[16];
  media::flacHead(2, s.bits, s.rate, s.frames, w, s.sum.done(md5) ? md5 : nullptr);
  int err = 0;
  if (!writeAt(s.fd, w.data(), w.size(), 0, err)) return errText(err);
  fd = s.fd;
  temp = s.temp;
  size = int64_t(s.at);
  s.fd = -1;
  s.temp.clear();
  return "";
}

void streamDrop(stream& s) {
  Pool& p = pool();
  std::lock_guard<std::mutex> g(p.mu);
  s.dropped = true;
  s.queue.clear();
  std::erase_if(p.live, [&](const streamP& c) { return c.get() == &s; });
  p.done.notify_all();
}

stream::~stream() {
  if (syncFd >= 0) ::close(syncFd);
  if (fd >= 0) ::close(fd);
  if (!temp.empty()) ::unlink(temp.c_str());
}

}  // namespace exporter
