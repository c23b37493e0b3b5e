// CLAP hosting: loading a ".clap" file and listing its plug-ins, the host record and callbacks a
// plug-in calls back into, and one instance behind `plugBack`.
#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "plugins/clap_abi.h"
#include "plugins/formats.h"
#include "plugins/plugins.h"
#include "plat/embed.h"
#include "song/project.h"

namespace plugins {

namespace {

// A text from a plug-in: up to its NUL and at most `cap` bytes; null reads as empty.
std::string ctext(const char* s, size_t cap = 4096) {
  // strnlen stops at the cap, so a fixed array without a terminator, such as a parameter's name
  // field, can be read by passing its size.
  if (!s) return "";
  return std::string(s, strnlen(s, cap));
}

bool isDirPath(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

std::mutex libMu;
std::map<std::string, clapLib>& libs() {
  // Allocated once and not destroyed, so the library records that clapLoad hands out as pointers
  // hold until the process ends. A std::map also keeps its elements in place when others are
  // added.
  static auto* m = new std::map<std::string, clapLib>();
  return *m;
}

double steadyMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- loading and scanning ----

std::string clapBinary(const std::string& path) {
  // A plain file is its own binary. A directory is a bundle, and its binary is first looked for
  // under the bundle's own name: "/x/Foo.clap/" gives the name "Foo" and the candidate
  // "Contents/x86_64-linux/Foo.so" inside it.
  if (!isDirPath(path)) return path;
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  size_t sl = name.rfind('/');
  if (sl != std::string::npos) name = name.substr(sl + 1);
  size_t dot = name.rfind('.');
  // A name that begins with its last dot is kept whole, since cutting there would leave nothing to
  // build the candidate from.
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  std::string dir = path + "/Contents/x86_64-linux";
  std::string cand = dir + "/" + name + ".so";
  if (exists(cand)) return cand;
  if (DIR* d = ::opendir(dir.c_str())) {
    std::string first;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string full = dir + "/" + n;
      if (isDirPath(full)) continue;
      // readdir gives entries in no fixed order, so the smallest name is taken and the same bundle
      // yields the same binary on each load. `first` holds the full path, hence the cut past the
      // directory and its slash before comparing.
      if (first.empty() || n < first.substr(dir.size() + 1)) first = full;
    }
    ::closedir(d);
    if (!first.empty()) return first;
  }
  // With nothing found the expected path is still returned, so the failure comes out of the load
  // that follows and carries that step's message.
  return cand;
}

std::pair<const clapLib*, std::string> clapLoad(const std::string& path) {
  // The lock is held through the whole load, so two callers asking for the same path cannot both
  // run the entry's init: the second waits and then finds the record.
  std::lock_guard<std::mutex> g(libMu);
  auto& m = libs();
  // Only a load that passed all the checks below is in the map. A failed path is tried again from
  // the start on the next call.
  if (auto it = m.find(path); it != m.end()) return {&it->second, ""};
  std::string file = clapBinary(path);
  if (std::string e = plugForeign(path, file); !e.empty()) return {nullptr, e};
  ::dlerror();
  void* lib = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = ::dlerror();
    return {nullptr, e ? std::string(e) : "the plugin file did not load"};
  }
  auto* en = static_cast<const clap::entry*>(::dlsym(lib, "clap_entry"));
  if (!en) return {nullptr, "not a clap plugin"};
  if (en->ver.major == 0 || !en->init || !en->get_factory) return {nullptr, "unsupported clap version"};
  std::string p = path;
  // The entry is given the path of the ".clap" itself, not of the binary inside a bundle, because
  // a plug-in finds its own resources from it. The factory may be asked for only after init has
  // said yes.
  if (!en->init(p.c_str())) return {nullptr, "the plugin did not start"};
  auto* f = static_cast<const clap::factory*>(en->get_factory(clap::factoryId));
  if (!f) return {nullptr, "no plugin factory"};
  clapLib& l = m[path];
  l.lib = lib;
  l.entry = en;
  l.factory = f;
  l.path = path;
  return {&l, ""};
}

// "instrument" wins wherever it stands in the list, so a plug-in tagged both "audio-effect" and
// "instrument" is an instrument. A list with none of the three known words gives an empty kind,
// which makes clapScan leave the plug-in out. Reading ends at the null entry or after 64 entries.
std::string clapKind(const char* const* features) {
  if (!features) return "";
  bool fx = false;
  for (int i = 0; i < 64 && features[i]; i++) {
    std::string f = ctext(features[i]);
    if (f == "instrument") return "instrument";
    if (f == "audio-effect" || f == "analyzer") fx = true;
  }
  return fx ? "effect" : "";
}

std::pair<std::vector<plugInfo>, std::string> clapScan(const std::string& path) {
  auto [lib, err] = clapLoad(path);
  if (!lib) return {{}, err};
  std::vector<plugInfo> out;
  const clap::factory* f = lib->factory;
  uint32_t n = f->get_plugin_count ? f->get_plugin_count(f) : 0;
  // The count comes from the plug-in, so it is capped before it drives the loop.
  n = std::min<uint32_t>(n, 256);
  // Entries that name nothing: without a descriptor, or a descriptor without an id.
  uint32_t blank = f->get_plugin_descriptor ? 0 : n;
  for (uint32_t i = 0; i < n && f->get_plugin_descriptor; i++) {
    const clap::descriptor* d = f->get_plugin_descriptor(f, i);
    if (!d) {
      blank++;
      continue;
    }
    std::string kind = clapKind(d->features);
    std::string id = ctext(d->id);
    blank += id.empty();
    // A plug-in with an id but no known kind is dropped without counting as blank, so a file that
    // holds only such plug-ins gives an empty list and no error.
    if (kind.empty() || id.empty()) continue;
    plugInfo p;
    p.format = "clap";
    p.id = id;
    p.name = ctext(d->name);
    p.vendor = ctext(d->vendor);
    p.version = ctext(d->version_);
    p.path = path;
    p.kind = kind;
    // The code joins format, kind letter and id: an effect with the id "a.b" becomes "clap.e:a.b".
    p.code = std::string("clap.") + (kind == "instrument" ? "i" : "e") + ":" + id;
    out.push_back(std::move(p));
  }
  // A file that lists nothing because its entries name nothing is broken, not empty: it says so.
  if (out.empty() && blank > 0)
    return {out, blank == 1 ? "its plugin has no descriptor or id" : "its plugins have no descriptor or id"};
  return {out, ""};
}

// ---- the instance ----

namespace {

// slotCap bounds the events of one block, portCap the ports in each direction and chanCap the
// channels of one port. The sizes a plug-in reports are cut to these before anything is allocated.
constexpr int slotCap = 512, portCap = 16, chanCap = 64;
constexpr uint64_t streamCap = 0x40000000;

// `bufs` owns the samples and `ptrs` holds the address of each channel in it, in the form the
// process call wants. Resizing `bufs` would leave `ptrs` pointing at freed memory, so ports()
// builds both together.
struct clapPort {
  std::vector<float*> ptrs;
  std::vector<std::array<float, quantum>> bufs;
};

// The parameter tables, replaced as a whole so a block never sees half of a new list.
struct clapTab {
  // These lists run in parallel: one index gives a parameter's id, range and cookie. That index is
  // the one the rest of the program uses for the parameter, and `byID` leads back to it from the
  // plug-in's id.
  std::vector<uint32_t> pids;
  std::vector<double> pmin, pmax;
  std::vector<void*> pcook;
  std::unordered_map<uint32_t, int> byID;
};

// `ms` is the period and `at` the time the timer is next due, on the clock of steadyMs.
struct clapTimer {
  uint32_t ms = 10;
  double at = 0;
};

struct clapEvList {
  uint32_t n = 0;
  const clap::eventHeader* ptrs[slotCap] = {};
};

// The stream callbacks of load and saveBytes reach this through their context pointer. `pos` is
// the read position and matters to load alone.
struct clapStreamBuf {
  std::string b;
  size_t pos = 0;
};

struct clapInst;

// The instances by the address of their host record: a callback finds its instance here, any
// thread. A slot is written on the plug-in main thread only; readers load it acquire, so a found
// instance is seen fully built.
constexpr int instCap = 256;
std::array<std::atomic<clapInst*>, instCap> instTable{};

// Takes the first free slot. A failed exchange writes the slot's current value into `none`, so it
// is declared anew in each round; otherwise the next comparison would look for the occupant
// instead of a free slot.
void enter(clapInst* c) {
  for (auto& s : instTable) {
    clapInst* none = nullptr;
    if (s.compare_exchange_strong(none, c, std::memory_order_acq_rel)) return;
  }
}
// After this clapOf no longer finds the instance, and a late callback from the plug-in does
// nothing. It has to run before the memory of the instance goes.
void leave(clapInst* c) {
  for (auto& s : instTable) {
    clapInst* me = c;
    if (s.compare_exchange_strong(me, nullptr, std::memory_order_acq_rel)) return;
  }
}

clapInst* clapOf(const clap::host* h);

// One plug-in instance. The host record, event lists and process record hold pointers into this
// object, so it must stay at one address for its whole life; clapOpen makes it on the heap and
// passes on only the owning pointer. `plug` is set once init has succeeded, and most methods take
// a null `plug` as nothing to do.
struct clapInst final : plugBack {
  plugHost& h;
  const clapLib* lib = nullptr;
  clap::host host{};
  // Owns the texts that the host record points at, so they must live as long as the plug-in may
  // read that record.
  std::string strs[4];
  const clap::plugin* plug = nullptr;
  // A copy of the plug-in's function table, taken before its init. The calls still pass the
  // plug-in's own pointer, not the address of this copy.
  clap::plugin fn{};
  const clap::pluginParams* params = nullptr;
  const clap::pluginState* state = nullptr;
  const clap::pluginGui* gui = nullptr;
  const clap::pluginLatency* latExt = nullptr;
  const clap::pluginRender* render = nullptr;
  const clap::pluginTimer* timerExt = nullptr;
  const clap::pluginFd* fdExt = nullptr;
  const clap::pluginAudioPorts* portsExt = nullptr;
  std::unique_ptr<clapTab> tab = std::make_unique<clapTab>();
  clap::paramInfo pinfo{};
  // Both are set once in clapOpen and are not true together. `midi` sends notes as MIDI bytes;
  // `noMidi` turns bends and pressure into note expressions. With both false, notes go as CLAP
  // events and controllers as MIDI.
  bool midi = false, noMidi = false;
  // The keys now held and the tuning each started with, kept so that a later bend can be sent
  // again to each sounding key.
  bool keyOn[128] = {};
  float keyTune[128] = {};
  float bendSemi = 0;
  std::vector<clapPort> inPorts, outPorts;
  std::vector<clap::audioBuffer> inBufs, outBufs;
  clap::process pc{};
  clap::eventTransport tr{};
  clap::inputEvents evIn{};
  clapEvList evList;
  clap::outputEvents evOut{};
  // Fixed storage for the events of a block, so that building them on the audio thread allocates
  // nothing. The alignment suits the 64-bit fields of the event records laid over it.
  alignas(8) unsigned char slots[slotCap][64] = {};
  bool started = false, active = false;
  std::map<uint32_t, clapTimer> timers;
  uint32_t nextTimer = 0;
  std::map<int, uint32_t> fdMap;  // what the plug-in registered: descriptor and its flags
  char textBuf[256] = {};
  clapStreamBuf sbuf;
  // The editor: made by guiOpen, embedded in `win` unless the plug-in floats its own.
  bool guiMade = false, guiFloat = false, canResize = false;
  std::unique_ptr<plat::embedWin> win;
  clap::window cwin{};

  explicit clapInst(plugHost& host_) : h(host_) {}

  bool isFx() const { return !h.inst; }
  // Whether info may swap the tables without the graph lock: when there is no processor, no audio
  // context, or the host is marked offline.
  bool direct() const { return !h.proc || h.off || !h.ac; }

  // Maps a plug-in value onto 0 to 1: with a range of -60 to 0, the value -15 gives 45 / 60 =
  // 0.75. An empty or reversed range gives 0, and so does a NaN, because the test is written as
  // "not at least 0".
  double norm(const clapTab& t, int i, double x) const {
    double lo = t.pmin[size_t(i)], hi = t.pmax[size_t(i)];
    if (!(lo < hi)) return 0;
    double v = (x - lo) / (hi - lo);
    if (!(v >= 0)) return 0;
    return v > 1 ? 1 : v;
  }
  // Falls back to the lower bound when the plug-in gives no value, which norm then turns into 0.
  double get(int i) const {
    double v = 0;
    if (params && params->get_value && params->get_value(plug, tab->pids[size_t(i)], &v)) return v;
    return tab->pmin[size_t(i)];
  }

  // Rebuilds the port buffers and points the process record at them. It frees the old buffers, so
  // no process call may be running; activate calls it before the plug-in is active, and clapOpen
  // before the instance is handed out.
  void ports() {
    std::vector<uint32_t> ins, outs;
    if (portsExt && portsExt->count && portsExt->get) {
      for (int dir = 0; dir < 2; dir++) {
        bool input = dir == 0;
        uint32_t n = std::min<uint32_t>(portsExt->count(plug, input), portCap);
        for (uint32_t i = 0; i < n; i++) {
          clap::audioPortInfo pi{};
          // A port whose description cannot be read still counts, as stereo, so the later ports
          // keep their indexes.
          uint32_t ch = portsExt->get(plug, i, input, &pi) ? pi.channel_count : 2;
          (input ? ins : outs).push_back(ch);
        }
      }
    } else {
      // Without the ports extension the layout is one stereo output, plus one stereo input for an
      // effect.
      outs.push_back(2);
      if (!h.inst) ins.push_back(2);
    }
    auto build = [](const std::vector<uint32_t>& chs, std::vector<clapPort>& ports, std::vector<clap::audioBuffer>& bufs) {
      // Both vectors get their final length before any address is taken from them. The channel
      // arrays are likewise sized before `ptrs` is filled, and `ptrs` is filled before its data
      // pointer is stored. Another order could leave pointers to memory that a growing vector has
      // given up.
      ports.assign(chs.size(), clapPort{});
      bufs.assign(chs.size(), clap::audioBuffer{});
      for (size_t k = 0; k < chs.size(); k++) {
        uint32_t c = std::clamp<uint32_t>(chs[k], 1, chanCap);
        ports[k].bufs.assign(c, {});
        for (auto& b : ports[k].bufs) {
          b.fill(0.f);
          ports[k].ptrs.push_back(b.data());
        }
        bufs[k].data32 = ports[k].ptrs.data();
        bufs[k].channel_count = c;
      }
    };
    build(ins, inPorts, inBufs);
    build(outs, outPorts, outBufs);
    pc.audio_inputs = inBufs.empty() ? nullptr : inBufs.data();
    pc.audio_outputs = outBufs.empty() ? nullptr : outBufs.data();
    pc.audio_inputs_count = uint32_t(inBufs.size());
    pc.audio_outputs_count = uint32_t(outBufs.size());
  }

  // ---- events in ----

  template <class T>
  T* slot(uint16_t type) {
    // Takes the next slot of the block and clears it, so fields the caller does not set read as
    // zero and not as leftovers of an earlier event. The caller has to make sure a slot is free.
    T* e = reinterpret_cast<T*>(slots[evList.n]);
    std::memset(slots[evList.n], 0, sizeof slots[0]);
    e->header.size = uint32_t(sizeof(T));
    e->header.type = type;
    evList.n++;
    return e;
  }

  void addEvents(plugProc& p) {
    evList.n = 0;
    const clapTab& t = *tab;
    // One entry can need two slots, a note and its tuning, so the loop goes on only while two are
    // free: at 510 used there is room for both, at 511 it stops. Entries are taken in the order of
    // `p.blk`, which the host child keeps sorted by offset, as CLAP requires of its event list.
    for (int i = 0; i < p.nb && evList.n < slotCap - 1; i++) {
      const plugEv& e = p.blk[i];
      uint32_t at = uint32_t(std::max(0, e.off));
      switch (e.kind) {
        case 1:
        case 2: {
          int key = std::clamp<int>(e.key, 0, 127);
          if (midi) {
            auto* m = slot<clap::eventMidi>(clap::evMidi);
            m->header.time = at;
            if (e.kind == 1) {
              // Rounds to the nearest MIDI velocity: 0.5 gives floor(63.5 + 0.5) = 64. The lower
              // limit is 1 because a MIDI note-on with velocity 0 means note-off.
              double v = std::floor(e.vel * 127 + 0.5);
              m->data[0] = 0x90;
              m->data[2] = uint8_t(std::clamp(v, 1.0, 127.0));
            } else {
              m->data[0] = 0x80;
            }
            m->data[1] = uint8_t(key);
            break;
          }
          auto* n = slot<clap::eventNote>(e.kind == 1 ? clap::evNoteOn : clap::evNoteOff);
          n->header.time = at;
          // -1 means no note id is given, so the plug-in matches a note-off to its note by key.
          n->note_id = -1;
          n->key = int16_t(key);
          n->velocity = e.vel;
          keyOn[key] = e.kind == 1;
          keyTune[key] = e.tune;
          if (e.kind == 1 && std::fabs(e.tune) > 0.001) {
            auto* x = slot<clap::eventNoteExpression>(clap::evNoteExpression);
            x->header.time = at;
            x->expression_id = clap::exprTuning;
            x->note_id = -1;
            x->key = int16_t(key);
            // An expression value replaces the one before it, so the note's own tuning and the
            // current bend are sent as one sum: 0.25 with a bend of 2 gives 2.25 semitones.
            x->value = double(e.tune) + (noMidi ? bendSemi : 0.f);
          }
          break;
        }
        case 3: {
          // The index may come from an older and longer parameter list, so it is checked against
          // the table in use now.
          if (e.pi < 0 || size_t(e.pi) >= t.pids.size()) break;
          auto* v = slot<clap::eventParamValue>(clap::evParamValue);
          v->header.time = at;
          v->param_id = t.pids[size_t(e.pi)];
          // The cookie is the plug-in's own shortcut to the parameter, handed back as info
          // received it.
          v->cookie = t.pcook[size_t(e.pi)];
          v->note_id = -1;
          // -1 in these fields, as in the note id, addresses the parameter as a whole instead of
          // one note, channel or port.
          v->port_index = v->channel = v->key = -1;
          // The reverse of norm: 0.75 in a range of -60 to 0 becomes -60 + 0.75 * 60 = -15.
          v->value = t.pmin[size_t(e.pi)] + e.val * (t.pmax[size_t(e.pi)] - t.pmin[size_t(e.pi)]);
          break;
        }
        case 4:
        case 5:
        case 6:
        case 7: {
          if (!noMidi) {
            midiBytes b = midi3(e);
            auto* m = slot<clap::eventMidi>(clap::evMidi);
            m->header.time = at;
            m->data[0] = b.s;
            m->data[1] = b.d1;
            m->data[2] = b.d2;
            break;
          }
          if (e.kind == 4) {
            bendSemi = e.tune;
            // The plug-in takes no MIDI bend, so each held key gets a tuning event with its own
            // start tuning plus the bend. This loop keeps the same slot limit as the outer one;
            // held keys beyond it get no event in this block.
            for (int k = 0; k < 128 && evList.n < slotCap - 1; k++) {
              if (!keyOn[k]) continue;
              auto* x = slot<clap::eventNoteExpression>(clap::evNoteExpression);
              x->header.time = at;
              x->expression_id = clap::exprTuning;
              x->note_id = -1;
              x->port_index = x->channel = -1;
              x->key = int16_t(k);
              x->value = double(keyTune[k]) + bendSemi;
            }
          } else if (e.kind == 6 || e.kind == 7) {
            auto* x = slot<clap::eventNoteExpression>(clap::evNoteExpression);
            x->header.time = at;
            x->expression_id = clap::exprPressure;
            x->note_id = -1;
            x->port_index = x->channel = -1;
            // Kind 6 applies to all keys, which CLAP writes as key -1, and kind 7 to one key. Kind
            // 5 has no counterpart among the expressions here and is dropped for a plug-in without
            // MIDI.
            x->key = e.kind == 6 ? int16_t(-1) : int16_t(std::clamp<int>(e.key, 0, 127));
            x->value = e.val;
          }
          break;
        }
        default:
          break;
      }
    }
  }

  void transport(const plugProc& p) {
    tr = clap::eventTransport{};
    tr.header.size = sizeof tr;
    tr.header.type = clap::evTransport;
    tr.flags = clap::trHasTempo | clap::trHasBeatsTimeline | clap::trHasTimeSignature;
    double bpm = p.tr.bpm > 0 ? p.tr.bpm : 120;
    int64_t num = p.tr.num, den = p.tr.den;
    // If either part of the time signature is unusable both become 4, so the bar length below
    // cannot divide by zero.
    if (num <= 0 || den <= 0) num = den = 4;
    tr.tempo = bpm;
    tr.tsig_num = uint16_t(std::min<int64_t>(num, 65535));
    tr.tsig_denom = uint16_t(std::min<int64_t>(den, 65535));
    double beat = p.tr.beat0;
    if (p.tr.play) {
      tr.flags |= clap::trIsPlaying;
      // The position moves on from a reference point: with beat0 at 4, 120 bpm and 1.5 seconds
      // since t0, it is 4 + 120 * 1.5 / 60 = 7. While stopped it stays at beat0.
      beat = p.tr.beat0 + bpm * (p.t - p.tr.t0) / 60;
    }
    if (!std::isfinite(beat)) beat = 0;
    // CLAP carries beats as fixed-point integers, scaled by beatFactor.
    tr.song_pos_beats = int64_t(beat * double(clap::beatFactor));
    // Beats are quarter notes, so 6/8 has 6 * 4 / 8 = 3 of them in a bar. At beat 7.5 the bar
    // number is floor(7.5 / 3) = 2 and that bar starts at beat 6.
    double bar = double(num) * 4 / double(den);
    double bn = std::floor(beat / bar);
    // Converting a double outside the int32 range is undefined, so the number is limited first.
    tr.bar_number = int32_t(std::clamp(bn, -2147483648.0, 2147483647.0));
    tr.bar_start = int64_t(bn * bar * double(clap::beatFactor));
  }

  // ---- plugBack ----

  bool activate(double sr, int maxFrames) override {
    // An active instance keeps the rate and block size it has. To change them, deactivate must
    // come first.
    if (active) return true;
    if (!plug || !fn.activate) return false;
    // The plug-in may change its ports while inactive, so they are read again before each
    // activation.
    ports();
    if (!fn.activate(plug, sr, 1, uint32_t(std::max(1, maxFrames)))) return false;
    active = true;
    return true;
  }

  // The editor goes before the plug-in it belongs to. The instance leaves the table after destroy,
  // so callbacks made during destroy still find it. Clearing `plug` turns a second close, such as
  // the destructor's, into nothing.
  void close() override {
    if (!plug) return;
    guiClose();
    if (fn.destroy) fn.destroy(plug);
    leave(this);
    plug = nullptr;
  }

  void deactivate() override {
    if (!active || !plug) return;
    if (fn.deactivate) fn.deactivate(plug);
    active = false;
  }

  void flush(plugProc& p) override {
    if (!plug || !params || !params->flush) return;
    // addEvents reads only the block list, so the waiting values have to be brought over first.
    p.takeParams();
    addEvents(p);
    params->flush(plug, &evIn, &evOut);
    // Both counts are cleared so that the events just given cannot be handed over a second time.
    evList.n = 0;
    p.nb = 0;
  }

  // ---- the editor ----

  void guiClose() override {
    // Also the way out of a half-finished guiOpen, which sets `guiMade` as soon as create
    // succeeds. The plug-in takes its editor down before the window it is embedded in is released.
    if (guiMade && gui) {
      if (gui->hide) gui->hide(plug);
      if (gui->destroy) gui->destroy(plug);
    }
    guiMade = false;
    win.reset();
  }

  bool guiOpen(const std::string& title) override {
    if (!plug || !gui || guiMade || !gui->is_api_supported || !gui->create) return false;
    bool floating = false;
    // An embedded editor is preferred; a floating one is asked for when the plug-in refuses
    // embedding.
    if (!gui->is_api_supported(plug, clap::apiX11, false)) {
      if (!gui->is_api_supported(plug, clap::apiX11, true)) return false;
      floating = true;
    }
    if (!gui->create(plug, clap::apiX11, floating)) return false;
    guiMade = true;
    guiFloat = floating;
    if (floating) {
      if (gui->suggest_title) gui->suggest_title(plug, title.c_str());
      if (gui->show && gui->show(plug)) return true;
      guiClose();
      return false;
    }
    uint32_t w = 0, hh = 0;
    if (gui->get_size) gui->get_size(plug, &w, &hh);
    // A missing size, or one above 32768 in either direction, is replaced by 640 by 400 so that a
    // window can be made at all.
    if (w == 0 || hh == 0 || w > (1u << 15) || hh > (1u << 15)) {
      w = 640;
      hh = 400;
    }
    canResize = gui->can_resize && gui->can_resize(plug);
    // The window must exist before set_parent, which needs its id. Its first callback raises bit
    // 64, the same one the plug-in raises when it reports its editor closed; the second passes a
    // new window size to guiResize.
    win = plat::embedOpen(title, int(w), int(hh), canResize, [this] { h.req(64); },
                          [this](int nw, int nh) { guiResize(nw, nh); }, h.guiAt);
    if (!win) {
      guiClose();
      return false;
    }
    cwin = clap::window{};
    cwin.api = clap::apiX11;
    cwin.x11 = win->xid;
    if (!gui->set_parent || !gui->set_parent(plug, &cwin)) {
      guiClose();
      return false;
    }
    if (gui->show) gui->show(plug);
    return true;
  }

  // The plug-in asked for this size: the window takes it, and the plug-in is told it has it.
  void guiRequest(int w, int hh) override {
    if (!guiMade || !win || w <= 0 || hh <= 0) return;
    win->resize(w, hh);
    if (gui->set_size) gui->set_size(plug, uint32_t(w), uint32_t(hh));
  }

  // The user gave the window this size: the plug-in may adjust it, and the window follows.
  void guiResize(int w, int hh) override {
    if (!guiMade || guiFloat || !canResize || !gui || w <= 0 || hh <= 0) return;
    uint32_t uw = uint32_t(w), uh = uint32_t(hh);
    // adjust_size changes the two numbers in place to the nearest size the plug-in accepts, and
    // that size goes to both the plug-in and the window.
    if (gui->adjust_size) gui->adjust_size(plug, &uw, &uh);
    if (gui->set_size) gui->set_size(plug, uw, uh);
    if (win) win->resize(int(uw), int(uh));
  }

  // An editor it can show embedded, or else floating, in the window system here.
  bool hasGui() override {
    if (!plug || !gui || !gui->is_api_supported || !gui->create) return false;
    return gui->is_api_supported(plug, clap::apiX11, false) || gui->is_api_supported(plug, clap::apiX11, true);
  }

  std::optional<std::vector<plugPI>> info() override {
    std::vector<plugPI> list;
    if (!plug || !params || !params->count || !params->get_info) return list;
    // Builds the new table aside, while blocks go on using the old one, and swaps it in when
    // complete.
    auto t = std::make_unique<clapTab>();
    uint32_t n = std::min<uint32_t>(params->count(plug), 8192);
    std::vector<double> defs;
    for (uint32_t i = 0; i < n; i++) {
      pinfo = clap::paramInfo{};
      // A parameter that cannot be read is left out of the list and the table alike, so both keep
      // the same indexes. If the plug-in's index 2 fails, its index 3 becomes index 2 here.
      if (!params->get_info(plug, i, &pinfo)) continue;
      plugPI p;
      p.name = ctext(pinfo.name, sizeof pinfo.name);
      p.module = ctext(pinfo.module, sizeof pinfo.module);
      double lo = pinfo.min_value, hi = pinfo.max_value;
      if ((pinfo.flags & clap::paramStepped) && lo < hi && hi - lo <= 4096) {
        double d = hi - lo;
        // The number of steps is one less than the number of values: a stepped range of 0 to 3
        // gives 3. Ranges wider than 4096 are not reported as stepped.
        p.steps = int(d < 0 ? -std::floor(-d + 0.5) : std::floor(d + 0.5));
      }
      if (pinfo.flags & clap::paramHidden) p.flags |= 1;
      if (pinfo.flags & clap::paramReadonly) p.flags |= 2;
      if (pinfo.flags & clap::paramBypass) p.flags |= 4;
      // Bit 8 is the inverse of the plug-in's flag: it marks a parameter that cannot be automated.
      if (!(pinfo.flags & clap::paramAutomatable)) p.flags |= 8;
      t->byID[pinfo.id] = int(t->pids.size());
      t->pids.push_back(pinfo.id);
      t->pmin.push_back(lo);
      t->pmax.push_back(hi);
      t->pcook.push_back(pinfo.cookie);
      defs.push_back(pinfo.default_value);
      list.push_back(std::move(p));
    }
    // The old tables go after the swap, here on the main thread, never on the audio side.
    if (direct()) {
      tab.swap(t);
    } else {
      // Blocks run under the same graph lock, so the swap falls between two of them.
      h.ac->Do([&] { tab.swap(t); });
    }
    // Has to follow the swap: get looks up ids in the current table.
    for (size_t i = 0; i < list.size(); i++) {
      list[i].def = norm(*tab, int(i), defs[i]);
      list[i].v = norm(*tab, int(i), get(int(i)));
    }
    return list;
  }

  int latency() override {
    if (!plug || !latExt || !latExt->get) return 0;
    return int(std::min<uint32_t>(latExt->get(plug), 1u << 30));
  }

  bool load(const std::string& bytes) override {
    if (!plug || !state || !state->load) return false;
    sbuf.b = bytes;
    sbuf.pos = 0;
    clap::istream s{&sbuf, [](const clap::istream* st, void* buf, uint64_t size) -> int64_t {
                      auto* sb = static_cast<clapStreamBuf*>(st->ctx);
                      size_t left = sb->b.size() - sb->pos;
                      // Hands out at most what is left, and 0 marks the end: a 10-byte state read
                      // through an 8-byte buffer comes as 8, then 2, then 0.
                      size_t n = size_t(std::min<uint64_t>(size, left));
                      if (n == 0) return 0;
                      if (!buf) return -1;
                      std::memcpy(buf, sb->b.data() + sb->pos, n);
                      sb->pos += n;
                      return int64_t(n);
                    }};
    bool ok = state->load(plug, &s);
    sbuf = clapStreamBuf{};
    return ok;
  }

  // A true answer makes the host child's loop wake every 8 ms instead of 50 and run tick, even
  // with no editor open.
  bool needTick() override { return !timers.empty() || !fdMap.empty(); }

  std::vector<plugFd> fds() override {
    std::vector<plugFd> out;
    // The flags go out as registered; the host child's loop reads bit 1 as readable and bit 2 as
    // writable.
    for (auto& [fd, fl] : fdMap) out.push_back(plugFd{fd, fl});
    return out;
  }

  void offline() override {
    if (plug && render && render->set) render->set(plug, clap::renderOffline);
  }

  void onMain() override {
    if (plug && fn.on_main_thread) fn.on_main_thread(plug);
  }

  void process(plugProc& p, int n) override {
    n = std::clamp(n, 0, quantum);
    if (!plug) return;
    // CLAP wants start_processing on the audio thread, so it waits for the first block after
    // activation or a stop. A refusal clears the flag again, and the next block makes another
    // attempt.
    if (!started) {
      started = true;
      if (fn.start_processing && !fn.start_processing(plug)) {
        started = false;
        // Nothing came out of the plug-in for this block: an instrument is silent, an effect dry.
        if (isFx())
          std::memcpy(p.out, p.in, sizeof p.out);
        else
          std::memset(p.out, 0, sizeof p.out);
        return;
      }
    }
    addEvents(p);
    transport(p);
    // Only the first input port receives the signal below, so the others must be silent. Clearing
    // the outputs keeps a channel the plug-in leaves untouched from repeating the last block.
    for (size_t k = 0; k < inPorts.size(); k++)
      for (auto& b : inPorts[k].bufs) std::memset(b.data(), 0, sizeof(float) * size_t(n));
    for (auto& port : outPorts)
      for (auto& b : port.bufs) std::memset(b.data(), 0, sizeof(float) * size_t(n));
    if (!inPorts.empty()) plugMono(std::span<float*>(inPorts[0].ptrs), p.in, n);
    pc.steady_time = p.steady;
    pc.frames_count = uint32_t(n);
    if (fn.process) fn.process(plug, &pc);
    evList.n = 0;
    static_assert(sizeof p.out == sizeof(float) * 2 * quantum);
    // The first output port alone is heard. Without any output port an empty span is passed.
    plugStereo(outPorts.empty() ? std::span<const std::array<float, quantum>>{} : outPorts[0].bufs, p.out, n);
  }

  std::optional<std::string> save() override {
    std::string b;
    if (!saveBytes(b)) return std::nullopt;
    return b;
  }

  // What the plug-in wrote and its answer: the bytes stay with a false one.
  bool saveBytes(std::string& out) override {
    out.clear();
    if (!plug || !state || !state->save) return false;
    sbuf = clapStreamBuf{};
    clap::ostream s{&sbuf, [](const clap::ostream* st, const void* buf, uint64_t size) -> int64_t {
                      auto* sb = static_cast<clapStreamBuf*>(st->ctx);
                      // A state past 1 GiB is refused as a whole: one write that big, or many
                      // that add up to it, would only exhaust the memory of the child.
                      if (size > streamCap || sb->b.size() + size > streamCap) return -1;
                      if (size == 0) return 0;
                      if (!buf) return -1;
                      sb->b.append(static_cast<const char*>(buf), size_t(size));
                      return int64_t(size);
                    }};
    bool ok = state->save(plug, &s);
    // Taken whatever the answer was, so the caller can still pass on what was written.
    out = std::move(sbuf.b);
    sbuf = clapStreamBuf{};
    return ok;
  }

  // Nothing to do here: parameter values reach a CLAP plug-in as events, through process or flush.
  void setMain(int, double) override {}

  // The counterpart of the lazy start in process. CLAP wants it on the audio thread, and the host
  // child calls it under the graph lock with the thread marked as audio.
  void stop() override {
    if (!plug || !started) return;
    if (fn.stop_processing) fn.stop_processing(plug);
    started = false;
  }

  std::string text(int i, double v) override {
    if (!plug || !params || i < 0 || size_t(i) >= tab->pids.size()) return "";
    double x = tab->pmin[size_t(i)] + v * (tab->pmax[size_t(i)] - tab->pmin[size_t(i)]);
    if (params->value_to_text) {
      // The buffer is cleared and offered one byte short, so the text ends in a NUL even if the
      // plug-in fills all it was given. A refusal or an empty text falls back to the plain number.
      std::memset(textBuf, 0, sizeof textBuf);
      if (params->value_to_text(plug, tab->pids[size_t(i)], x, textBuf, sizeof textBuf - 1)) {
        std::string s = ctext(textBuf, sizeof textBuf);
        if (!s.empty()) return s;
      }
    }
    return plugNum(x);
  }

  void tick() override {
    if (!plug) return;
    if (timerExt && timerExt->on_timer && !timers.empty()) {
      // The due ids are collected first because on_timer may register or drop timers, which would
      // upset a walk over the map.
      std::vector<uint32_t> due;
      for (auto& [id, t] : timers)
        if (plugTimerDue(t.at, t.ms)) due.push_back(id);
      // A timer the plug-in dropped in an earlier call of this pass no longer fires.
      for (uint32_t id : due)
        if (timers.count(id)) timerExt->on_timer(plug, id);
    }
    if (!fdExt || !fdExt->on_fd || fdMap.empty()) return;
    // Only a descriptor that is ready is handed on, with the conditions poll found.
    std::vector<std::pair<int, uint32_t>> ready;
    for (auto& [fd, fl] : fdMap) {
      pollfd pf{fd, short(((fl & clap::fdRead) ? POLLIN : 0) | ((fl & clap::fdWrite) ? POLLOUT : 0)), 0};
      // A timeout of 0 only asks for the present state, so the main thread does not wait here.
      if (::poll(&pf, 1, 0) <= 0) continue;
      uint32_t got = 0;
      // A hang-up counts as readable so that the plug-in reads and meets the end of the stream.
      if (pf.revents & (POLLIN | POLLHUP)) got |= clap::fdRead;
      if (pf.revents & POLLOUT) got |= clap::fdWrite;
      if (pf.revents & (POLLERR | POLLNVAL)) got |= clap::fdError;
      // Keeps the conditions the plug-in asked for, plus errors, which are reported regardless. A
      // hang-up on a descriptor watched for writing alone is therefore not handed on.
      got &= fl | clap::fdError;
      if (got) ready.push_back({fd, got});
    }
    for (auto& [fd, got] : ready)
      if (fdMap.count(fd)) fdExt->on_fd(plug, fd, got);
  }

  std::optional<std::vector<double>> values() override {
    std::vector<double> v;
    for (size_t i = 0; i < tab->pids.size(); i++) v.push_back(norm(*tab, int(i), get(int(i))));
    return v;
  }

  // A back-end let go without its close still ends its plug-in.
  ~clapInst() override { close(); }
};

clapInst* clapOf(const clap::host* h) {
  if (!h) return nullptr;
  // Compares addresses and does not read through `h`, so a host record that is no longer in the
  // table simply gives null.
  for (auto& s : instTable) {
    clapInst* c = s.load(std::memory_order_acquire);
    if (c && &c->host == h) return c;
  }
  return nullptr;
}

// ---- the host's side: callbacks and extension tables ----

const clap::hostLog logTab{[](const clap::host*, int32_t, const char*) {}};
const clap::hostThreadCheck threadTab{
    [](const clap::host*) { return plugOnMain(); },
    [](const clap::host* h) {
      clapInst* c = clapOf(h);
      return c && c->h.isAudio();
    }};
const clap::hostParams paramsTab{
    [](const clap::host* h, uint32_t flags) {
      // Bit 8 stands for a change to the parameter list or its details, bit 4 for the lesser
      // rescans.
      if (clapInst* c = clapOf(h)) c->h.req(flags & (clap::rescanInfo | clap::rescanAll) ? 8 : 4);
    },
    [](const clap::host*, uint32_t, uint32_t) {},
    [](const clap::host* h) {
      if (clapInst* c = clapOf(h)) c->h.req(16);
    }};
const clap::hostState stateTab{[](const clap::host* h) {
  if (clapInst* c = clapOf(h)) {
    // Release: the pump that sees bit 256 also sees the dirty mark.
    c->h.dirty.store(true, std::memory_order_release);
    c->h.req(256);
  }
}};
const clap::hostLatency latencyTab{[](const clap::host* h) {
  if (clapInst* c = clapOf(h)) c->h.req(32);
}};
const clap::hostGui guiTab{
    [](const clap::host*) {},
    [](const clap::host* h, uint32_t w, uint32_t ht) {
      clapInst* c = clapOf(h);
      if (!c) return false;
      // Relaxed: req's acq_rel exchange publishes the size with the bit.
      c->h.reqW.store(int32_t(std::min<uint32_t>(w, 1u << 20)), std::memory_order_relaxed);
      c->h.reqH.store(int32_t(std::min<uint32_t>(ht, 1u << 20)), std::memory_order_relaxed);
      c->h.req(128);
      // True means the request was taken, not that the size has changed. The size leaves with the
      // bits that the host child's pump sends, and guiRequest applies it later.
      return true;
    },
    [](const clap::host*) { return true; },
    [](const clap::host*) { return false; },
    [](const clap::host* h, bool) {
      if (clapInst* c = clapOf(h)) c->h.req(64);
    }};
const clap::hostTimer timerTab{
    [](const clap::host* h, uint32_t ms, uint32_t* id) {
      clapInst* c = clapOf(h);
      if (!c || !id) return false;
      // Counting up before use makes 1 the first id.
      uint32_t i = ++c->nextTimer;
      clapTimer t;
      // Periods below 10 ms are raised to 10, which bounds how often a plug-in can ask to be
      // called.
      t.ms = std::max<uint32_t>(ms, 10);
      t.at = steadyMs() + t.ms;
      c->timers[i] = t;
      *id = i;
      return true;
    },
    [](const clap::host* h, uint32_t id) {
      clapInst* c = clapOf(h);
      if (!c) return false;
      c->timers.erase(id);
      return true;
    }};
// Descriptors a plug-in watches. Offered on Linux, where an editor's toolkit (its X11 connection
// above all) needs its descriptors served on the main thread, or it draws nothing and may not
// open: the host child's loop wakes when one is ready and `tick` hands it on. Called on the
// plug-in main thread, like the timers.
const clap::hostFd fdTab{
    [](const clap::host* h, int fd, uint32_t flags) {
      clapInst* c = clapOf(h);
      // A descriptor can be registered once; changing its flags goes through the next callback,
      // which in turn refuses one that is not registered.
      if (!c || fd < 0 || c->fdMap.count(fd)) return false;
      c->fdMap[fd] = flags & (clap::fdRead | clap::fdWrite | clap::fdError);
      return true;
    },
    [](const clap::host* h, int fd, uint32_t flags) {
      clapInst* c = clapOf(h);
      if (!c || !c->fdMap.count(fd)) return false;
      c->fdMap[fd] = flags & (clap::fdRead | clap::fdWrite | clap::fdError);
      return true;
    },
    [](const clap::host* h, int fd) {
      clapInst* c = clapOf(h);
      return c && c->fdMap.erase(fd) > 0;
    }};
const clap::hostAudioPorts audioPortsTab{[](const clap::host*, uint32_t) { return true; },
                                         [](const clap::host* h, uint32_t) {
                                           // Raises the same bit as a restart request, since new
                                           // ports take effect at the next activation, when
                                           // ports() reads them.
                                           if (clapInst* c = clapOf(h)) c->h.req(2);
                                         }};
const clap::hostNotePorts notePortsTab{[](const clap::host*) -> uint32_t { return clap::dialectClap | clap::dialectMidi; },
                                       [](const clap::host*, uint32_t) {}};

// Looks up no instance, so a plug-in can ask for extensions as early as its creation. Null tells
// it that the host does not offer the one it named.
const void* hostExt(const clap::host*, const char* id) {
  if (!id) return nullptr;
  std::string s = ctext(id, 64);
  if (s == clap::extLog) return &logTab;
  if (s == clap::extThreadCheck) return &threadTab;
  if (s == clap::extParams) return &paramsTab;
  if (s == clap::extState) return &stateTab;
  if (s == clap::extLatency) return &latencyTab;
  if (s == clap::extGui) return &guiTab;
  if (s == clap::extTimer) return &timerTab;
  if (s == clap::extFd) return &fdTab;
  if (s == clap::extAudioPorts) return &audioPortsTab;
  if (s == clap::extNotePorts) return &notePortsTab;
  return nullptr;
}

// ---- event lists ----

uint32_t evSize(const clap::inputEvents* l) { return static_cast<clapEvList*>(l->ctx)->n; }
const clap::eventHeader* evGet(const clap::inputEvents* l, uint32_t i) {
  auto* e = static_cast<clapEvList*>(l->ctx);
  return i < e->n && i < uint32_t(slotCap) ? e->ptrs[i] : nullptr;
}
bool evPush(const clap::outputEvents* l, const clap::eventHeader* e) {
  if (!l || !e) return false;
  auto* c = static_cast<clapInst*>(l->ctx);
  if (!c) return false;
  // Events of other kinds are answered with true though nothing is done with them, so the plug-in
  // does not take them for a full queue. The size is checked before the cast, so the whole record
  // can be read.
  if (e->space_id != 0 || e->type != clap::evParamValue || e->size < sizeof(clap::eventParamValue) || !c->h.proc)
    return true;
  auto* v = reinterpret_cast<const clap::eventParamValue*>(e);
  // The table cannot change during this lookup: in the host child process and flush run under the
  // graph lock, which info takes for its swap.
  auto it = c->tab->byID.find(v->param_id);
  if (it == c->tab->byID.end()) return true;
  c->h.proc->outParam(it->second, c->norm(*c->tab, it->second, v->value));
  return true;
}

}  // namespace

std::unique_ptr<plugBack> clapOpen(const plugInfo& info, plugHost& h, std::string& err) {
  auto [lib, lerr] = clapLoad(info.path);
  if (!lib) {
    err = lerr;
    return nullptr;
  }
  auto c = std::make_unique<clapInst>(h);
  c->lib = lib;
  c->strs[0] = "quorvane";
  c->strs[1] = "vexmora";
  c->strs[2] = "";
  c->strs[3] = song::appVersion;
  c->host.ver = {1, 2, 0};
  // The callbacks do not use this field; they find their instance by the address of the host
  // record.
  c->host.host_data = &c->host;
  c->host.name = c->strs[0].c_str();
  c->host.vendor = c->strs[1].c_str();
  c->host.url = c->strs[2].c_str();
  c->host.version_ = c->strs[3].c_str();
  c->host.get_extension = hostExt;
  c->host.request_restart = [](const clap::host* hh) {
    if (clapInst* x = clapOf(hh)) x->h.req(2);
  };
  c->host.request_process = [](const clap::host*) {};
  c->host.request_callback = [](const clap::host* hh) {
    if (clapInst* x = clapOf(hh)) x->h.req(1);
  };
  c->evIn = clap::inputEvents{&c->evList, evSize, evGet};
  c->evOut = clap::outputEvents{c.get(), evPush};
  // Slot i keeps its address for good, so the pointers are set once and a block only changes the
  // count.
  for (int i = 0; i < slotCap; i++) c->evList.ptrs[i] = reinterpret_cast<const clap::eventHeader*>(c->slots[i]);
  c->pc.transport = &c->tr;
  c->pc.in_events = &c->evIn;
  c->pc.out_events = &c->evOut;
  // Must come before create_plugin: the plug-in may call the host during its creation and init,
  // and clapOf would not find the instance yet.
  enter(c.get());
  const clap::factory* f = lib->factory;
  std::string id = info.id;
  const clap::plugin* p = f->create_plugin ? f->create_plugin(f, &c->host, id.c_str()) : nullptr;
  if (!p) {
    leave(c.get());
    err = "the plugin could not be created";
    return nullptr;
  }
  c->fn = *p;
  if (!c->fn.init || !c->fn.init(p)) {
    // `plug` is still null here, so the destructor's close would do nothing. The plug-in is
    // therefore destroyed and the table slot freed by hand.
    if (c->fn.destroy) c->fn.destroy(p);
    leave(c.get());
    err = "the plugin did not start";
    return nullptr;
  }
  c->plug = p;
  // Extensions are asked for after init, as CLAP allows them from then on. One the plug-in lacks
  // stays null, and the methods that use it test for that.
  auto ext = [&](const char* name) { return c->fn.get_extension ? c->fn.get_extension(p, name) : nullptr; };
  c->params = static_cast<const clap::pluginParams*>(ext(clap::extParams));
  c->state = static_cast<const clap::pluginState*>(ext(clap::extState));
  c->gui = static_cast<const clap::pluginGui*>(ext(clap::extGui));
  c->latExt = static_cast<const clap::pluginLatency*>(ext(clap::extLatency));
  c->render = static_cast<const clap::pluginRender*>(ext(clap::extRender));
  c->timerExt = static_cast<const clap::pluginTimer*>(ext(clap::extTimer));
  c->fdExt = static_cast<const clap::pluginFd*>(ext(clap::extFd));
  c->portsExt = static_cast<const clap::pluginAudioPorts*>(ext(clap::extAudioPorts));
  if (h.inst) {
    auto* np = static_cast<const clap::pluginNotePorts*>(ext(clap::extNotePorts));
    if (np && np->count && np->get && np->count(p, true) > 0) {
      clap::notePortInfo ni{};
      if (np->get(p, 0, true, &ni)) {
        uint32_t d = ni.supported_dialects;
        // Decided by the first input note port. MIDI alone sets `midi`, CLAP alone sets `noMidi`,
        // and a port that takes both leaves the two false. An effect, or an instrument that
        // describes no note port, keeps them false as well.
        c->midi = (d & clap::dialectMidi) && !(d & clap::dialectClap);
        c->noMidi = !(d & clap::dialectMidi);
      }
    }
  }
  c->ports();
  return c;
}

}  // namespace plugins
