// The decoded-file cache, reading and decoding on background threads, and the preview that plays
// a selected sample once through its own bus beside the master.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "base/jobs.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/toast.h"
#include "browse/browse.h"
#include "media/codec.h"
#include "song/song.h"
#include "wa/nodes.h"
#include "wa/sources.h"

namespace browse {

// An empty result from decodePCM means success. On failure ch and rate are left untouched.
bool decodePCMFile(const std::vector<uint8_t>& bytes, std::vector<std::vector<float>>& ch, double& rate) {
  media::pcm p;
  if (!media::decodePCM(media::byteView(bytes.data(), bytes.size()), p).empty()) return false;
  ch = std::move(p.ch);
  rate = p.sr;
  return true;
}

namespace {

std::string lowName(const std::string& path) {
  size_t at = path.rfind('/');
  std::string n = at == std::string::npos ? path : path.substr(at + 1);
  for (char& c : n)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return n;
}

// New entries go to the back and the oldest leave from the front, until at most three remain
// within cacheCap. The newest stays even if it alone exceeds the cap. With a cap of 100, sizes 40,
// 30 and 50 lose the 40. Eviction drops only the cache's reference; others holding the audio keep
// it.
void addToCache(const bAudP& a) {
  bs.cache.push_back(a);
  size_t total = 0;
  for (auto& e : bs.cache) total += e->bytes();
  while (bs.cache.size() > 3 || (bs.cache.size() > 1 && total > cacheCap)) {
    total -= bs.cache.front()->bytes();
    bs.cache.erase(bs.cache.begin());
  }
}

}  // namespace

size_t bAud::bytes() const {
  size_t n = raw ? raw->size() : 0;
  if (buf)
    for (auto& c : buf->Ch) n += c.size() * sizeof(float);
  return n;
}

std::optional<std::vector<uint8_t>> readWhole(const std::string& path) {
  // Only a regular file, opened without waiting on a FIFO, and no larger than the decoder could
  // ever take (a 32-bit file of its most samples): a link to a device or a pipe named like a
  // sample must not block the reader or fill the memory.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  const uint64_t cap = uint64_t(media::maxSamples) * 4;
  // The checks use the open descriptor, so they describe the very file that is read below, even if
  // the path changes meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || uint64_t(st.st_size) > cap) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<uint8_t> out(size_t(st.st_size));
  size_t got = 0;
  // A read may return less than asked or be interrupted by a signal, so it repeats until the
  // buffer is full. A file that shrank ends the loop early, and the result is cut to what arrived.
  while (got < out.size()) {
    ssize_t r = ::read(fd, out.data() + got, out.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

// The pointer leads into bs.cache and dies with the next change to it; copy the entry to keep it.
const bAudP* cached(const std::string& path) {
  for (auto& e : bs.cache)
    if (e->path == path) return &e;
  return nullptr;
}

// For a cached file, done runs before this returns; otherwise it runs later, posted through
// postMain. On failure done isn't called, and a notice appears unless quiet is set.
void bRead(const std::string& path, bool quiet, std::function<void(const bAudP&)> done) {
  if (const bAudP* a = cached(path)) {
    bAudP keep = *a;
    if (done) done(keep);
    return;
  }
  // Rate and decoder are fetched before the thread starts, so it works on its own copies and reads
  // no shared state.
  double rate = song::ac ? song::ac->SampleRate : 48000;
  auto dec = bs.decodeFile;
  std::thread([path, quiet, done = std::move(done), rate, dec] {
    bAudP a;
    if (auto bytes = readWhole(path)) {
      std::vector<std::vector<float>> ch;
      double from = 0;
      if (dec && dec(*bytes, ch, from) && !ch.empty() && !ch[0].empty()) {
        auto buf = std::make_shared<wa::AudioBuffer>();
        buf->SampleRate = rate;
        size_t len = 0;
        for (size_t i = 0; i < ch.size(); i++) {
          std::vector<float> r = media::resample(std::move(ch[i]), from, rate);
          if (i == 0) len = r.size();
          r.resize(len);  // every channel as long as the first
          buf->Ch.push_back(std::move(r));
        }
        if (len > 0) {
          a = std::make_shared<bAud>();
          a->path = path;
          a->raw = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
          a->buf = std::move(buf);
        }
      }
    }
    // The cache is changed only in this posted job, never on the reading thread.
    base::postMain([a, path, quiet, done] {
      if (!a) {
        if (!quiet) base::notice("can't read " + lowName(path));
        return;
      }
      addToCache(a);
      if (done) done(a);
    });
  }).detach();
}

wa::BufferP bBuf(const bAudP& a) { return a ? a->buf : nullptr; }

// A missing setting, a non-number or NaN gives 0.5; others are clamped, so 1.7 becomes 1.
double bLevel() {
  if (!base::settings) return 0.5;
  const base::Value* v = base::settings->find("previewLvl");
  if (!v || !v->num() || std::isnan(*v->num())) return 0.5;
  return std::clamp(*v->num(), 0.0, 1.0);
}

void bPrevStop() {
  if (bs.cur && song::ac) {
    double t = song::ac->CurrentTime();
    // Fading first avoids a click. The stop comes six time constants later, when about 0.25% of
    // the level is left.
    if (bs.curGain) bs.curGain->Gain.SetTargetAtTime(0, t, 0.01);
    bs.cur->Stop(t + 0.06);
  }
  bs.cur = nullptr;
  bs.curGain = nullptr;
  bs.heard.clear();
}

void bPreview(const bNodeP& n) {
  if (!n || n->kind != "file") return;
  // Each preview takes a new token, and only the latest may play. If A gets 5 and B gets 6 while A
  // still decodes, A finds 6 and gives up, though its audio stays cached.
  uint64_t want = ++bs.token;
  std::string key = n->key;
  bRead(n->path, true, [want, key](const bAudP& a) {
    if (bs.token != want || !song::ac) return;
    bPrevStop();
    wa::Context& ac = *song::ac;
    if (!bs.bus) {
      bs.bus = ac.CreateGain();
      bs.bus->Connect(ac.Destination());
    }
    bs.bus->Gain.SetValue(bLevel());
    wa::GainP g = ac.CreateGain();
    g->Gain.SetValue(1);
    g->Connect(bs.bus);
    wa::BufferSourceP src = ac.CreateBufferSource();
    src->SetBuffer(bBuf(a));
    src->Connect(g);
    // The source owns this callback, so a strong pointer to itself would keep it alive forever.
    std::weak_ptr<wa::BufferSourceNode> w = src;
    src->OnEnded = [w, g] {
      auto s = w.lock();
      // A source replaced by a newer preview also ends, a little later; it must not clear the
      // state of the one now playing.
      if (s && bs.cur == s) {
        bs.cur = nullptr;
        bs.curGain = nullptr;
        bs.heard.clear();
      }
      g->Disconnect();
    };
    song::resume();
    src->Start(ac.CurrentTime() + 0.01);
    bs.cur = src;
    bs.curGain = g;
    bs.heard = key;
  });
}

}  // namespace browse
