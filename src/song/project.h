// Project files, undo, channel burial, recent files, the project claim and the file association.
//
// Design note. A project is one ZIP archive: media entries first ("audio/", "samples/",
// "impulses/"), then "project.json", the record `projectPack` writes from the song model. The
// `pack` collects the media of one archive and `finish` turns it into bytes (any thread: the
// autosave finishes on its writer thread); `readPack` opens an archive into its record and its
// entry map. `loadProject` reads the record into channels that are not built yet; after the
// channels are built, `projInit` names the project and decodes the packed audio.
//
// Undo is whole-state: `snapshot` writes the editable state as one compact JSON text and the
// 250 ms history tick turns every settled change into a step; `restore` puts a snapshot back,
// rebuilding only what differs. A clip's notes are not written into the text but named by the
// key of their immutable list in the note store, which the history's steps share. A deleted channel is buried (silent, asleep, off the page) so
// that an undo brings back the very same objects (`bury`, `resurrect`, `reconcileTracks`).
//
// The record holds keys whose owners (automation, mappings, grooves, video, takes, follow
// actions, the arranger snap) live in other subsystems; they read and write them through
// `projHooks`. While an owner's hook is unset its key is written back as it was loaded, so a
// save never empties what this build cannot edit.
//
// Everything here runs on the main thread unless a comment says otherwise.
#pragma once
#include "seam/seam.h"
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "song/song.h"

namespace ui {
struct Ev;
}

namespace song {

using bytes = std::vector<uint8_t>;
using bytesP = std::shared_ptr<const bytes>;

// ---- the application version ----

constexpr const char* appVersion = "2.1.3";

struct semver {
  int64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const semver&) const = default;
  std::string String() const;
};
semver parseVer(const base::Value& v);
semver fileVer(const base::Obj& rec);
// Brings a loaded record up to this version (the newer-version notice when it is newer).
base::ObjP migrateProject(base::ObjP rec);
// Appends the loaded record's keys that `kv` lacks; warns (unless quiet) about a newer file.
void keepUnknown(std::vector<base::KV>& kv, bool quiet);

// ---- media entries and the archive ----

struct packEntry {
  std::string path;
  bytesP data;
};

// The media collector of one archive.
struct pack {
  std::vector<packEntry> files;
  int n = 0;
  std::unordered_map<const wa::AudioBuffer*, std::string> byBuf;
  std::unordered_map<const wa::AudioBuffer*, std::pair<wa::BufferP, bytesP>> wavs;
  std::unordered_map<const void*, std::string> byRaw;
  std::unordered_map<std::string, bool> named;  // entry names added, for impulses

  // Folder + "/" + the next number + "-" + the clean name; returns the entry name.
  std::string add(const std::string& folder, const std::string& name, bytesP data);
  // The entry of a clip's audio (its source bytes when it has them, else its float WAV).
  std::string audio(const Clip& c);
  // The entry of a clip that has only source bytes.
  std::string rawOnly(const Clip& c);
  // The entry of a buffer as float WAV (takes); one entry per buffer.
  std::string buf(const wa::BufferP& b, const std::string& name);
  // An impulse response under "impulses/" + a clean form of its name; added once per name.
  std::string impulse(const std::string& name, bytesP data);
  // The float WAV of a buffer: the pack's own, the last archive's (the WAV cache) or a new one.
  bytesP wavOf(const wa::BufferP& b);
};

// Keys of clips whose owners are not in this build ("fa", "tk"), kept as loaded per clip.
base::ObjP clipKept(const Clip& c);
void setClipKept(Clip& c, base::ObjP kept);

// The clean entry name: ASCII letters, digits, "_", "-", runs of white space as one "-", the
// extension lower-cased; "audio" when nothing is left.
std::string packName(const std::string& name);
// The name a media entry is stored under again: its last path part without one leading
// "<digits>-" (the counter of the archive it came from).
std::string rawNameOf(const std::string& entry);
// The ZIP archive of the entries and the record text; empty (with the reason in err) on failure.
// Entries whose bytes the last archive also held keep their deflated form, so a save after a
// save spends its time only on what changed. Any thread: reads only the pack and the text (and
// the deflate cache, under its own lock).
bytes finish(const pack& p, const std::string& json, std::string* err = nullptr);
// A record text in pieces, shared and never changed (so another thread may read them), in order.
using textPieces = std::vector<std::shared_ptr<const std::string>>;
size_t piecesSize(const textPieces& t);
// The same archive of a record text in pieces, which go into it as they are.
bytes finish(const pack& p, const textPieces& json, std::string* err = nullptr);

// Limits on what an archive may make us hold, so that a hostile file cannot exhaust memory: an
// archive with more entries is refused, a larger entry (or one inflating past the size it
// states) is skipped like a damaged one, and entries past the total are skipped. Entries that
// share one stored body count once. The total is what the clips can play: the float samples of
// the longest audio a decode takes (media::maxSamples), the largest form media takes here.
// Tests lower them.
// Besides, what the entries inflate to in all may exceed the archive itself only so far: four
// times its size (audio with long silences deflates well) and `beyond` more. Three 1 GB entries
// of zeros in a 3 MB file would take 2 GB; they are left out, judged by the sizes the archive's
// directory states before anything is inflated, and by the bytes while inflating.
struct packLimitsT {
  size_t entries = 20000;
  uint64_t entry = uint64_t(1) << 30;
  uint64_t total = uint64_t(2) << 30;
  uint64_t beyond = uint64_t(256) << 20;
};
extern packLimitsT packLimits;

using entryMap = std::map<std::string, bytesP>;
// What the project record held past the caps (`projectCaps`), left out while it was read.
struct packCut {
  size_t channels = 0, rows = 0, notes = 0, blocks = 0, fx = 0;
};
struct packRead {
  base::ObjP rec;
  entryMap entries;
  packCut cut;
  size_t over = 0;  // entries left out for the limits above
  // The clips' note lists, read note by note as the record was parsed (as records they would
  // take several times what the notes do). A clip record's "notes" holds the index of its list
  // here as an integer, which no number read from a file is.
  std::vector<std::vector<Note>> notes;
};
// The record and entries of an archive, or nothing when it is not a project. Any thread. When
// the archive holds a project record larger than a record may be (`base::packHeadMax`), `why`
// gets `packTooLarge`.
std::optional<packRead> readPack(const bytes& data, std::string* why = nullptr);
extern const char* const packTooLarge;  // "the project is too large to open"

// ---- the project record ----

// The record "master" of the loaded project, for the start-up finish.
struct Loaded {
  bool fromFile = false;
  bool hasMaster = false;
  double master = 0;
  // What the file held past the caps and did not load ("8976 channels, 2 effects"); empty when
  // it loaded whole. A save then goes to a new file, so the original is not cut short unasked.
  std::string partial;
  // Devices of its channels that could not be made, not even as stand-ins (memory ran out): the
  // last part of `partial`.
  size_t unmade = 0;
};

// The audio store: decoded audio and source bytes by audio id.
struct audEntry {
  wa::BufferP buf;
  std::vector<float> peaks;
  std::shared_ptr<std::vector<uint8_t>> raw;
  std::string rawName;
};

// What the open project keeps, as one record with its defaults: a test starts a project as a
// started program's in one assignment. The names below are its fields under the names the
// program uses. The claim (claimedPath) stays outside: it stands for a file on disk that only
// releaseClaim gives up.
struct ProjState {
  // The version of the file the open project came from; 0.0.0 for none.
  semver loadedVer;
  // The float WAV encodings the last archive used, by buffer; emptied when the project is replaced.
  std::unordered_map<const wa::AudioBuffer*, std::pair<std::weak_ptr<wa::AudioBuffer>, bytesP>> wavCache;
  // The open project's entry map, record (null for none) and file's real path.
  entryMap entries;
  base::ObjP projRec;
  std::string projPath;
  Loaded loaded;
  // The current project's name.
  std::string projectName = "quorvane-v2-demo";
  // Whether the user named the project file through save as.
  bool projNamed = false;
  // The audio store of the undo snapshots, by audio id.
  std::unordered_map<std::string, audEntry> audStore;
};
extern ProjState projSt;
inline semver& loadedVer = projSt.loadedVer;
inline auto& wavCache = projSt.wavCache;
inline entryMap& entries = projSt.entries;
inline base::ObjP& projRec = projSt.projRec;
inline std::string& projPath = projSt.projPath;
inline Loaded& loaded = projSt.loaded;
inline std::string& projectName = projSt.projectName;
inline bool& projNamed = projSt.projNamed;
inline std::unordered_map<std::string, audEntry>& audStore = projSt.audStore;

// The owners of keys that this library does not edit. Each pair reads and writes one key; an
// unset writer writes the key as the loaded record held it (null/empty for a new project).
struct projHooksT {
  // Top-level keys: "songAuto", "midi", "keys", "grooves", "video", "arrSnap".
  base::Seam<base::Value()> songAuto{"record", "song.projHooks.songAuto"}, midi{"midi", "song.projHooks.midi"}, keys{"midi", "song.projHooks.keys"}, grooves{"shell", "song.projHooks.grooves"}, video{"video", "song.projHooks.video"};
  base::Seam<void(const base::Obj&)> songLoad{"record", "song.projHooks.songLoad"}, bindsLoad{"midi", "song.projHooks.bindsLoad"}, grooveLoad{"shell", "song.projHooks.grooveLoad"}, vidLoad{"video", "song.projHooks.vidLoad"};
  // The undo snapshot's video entry "vd" (null without a video), and its reader, which gets the
  // snapshot's top-level entries when one is applied.
  base::Seam<base::Value()> vidSnap{"video", "song.projHooks.vidSnap"};
  base::Seam<void(const base::Obj&)> vidRestore{"video", "song.projHooks.vidRestore"};
  // A channel's lanes (its "auto"), read by the automation reader from `autoSpec`.
  base::Seam<base::Value(Track&)> lanes{"record", "song.projHooks.lanes"};
  // A clip's lanes, follow action and takes; `takes` packs the takes' audio into the pack.
  base::Seam<base::Value(Track&, Clip&)> clipAuto{"record", "song.projHooks.clipAuto"};
  base::Seam<base::Value(Clip&)> follow{"shell", "song.projHooks.follow"};
  base::Seam<void(Clip&, const base::Obj&)> followFrom{"shell", "song.projHooks.followFrom"}, takesFrom{"record", "song.projHooks.takesFrom"};
  // With a pack (a project being written) or without (an undo snapshot, ids in `audStore`).
  base::Seam<base::Value(Clip&, pack*)> takes{"record", "song.projHooks.takes"};
  // A device code as the plug-in host sees it (a placeholder for a missing plug-in).
  base::Seam<void(const std::string&)> plugEnsure{"plugins", "song.projHooks.plugEnsure"};
  // Puts back every channel's input pick and monitor mode from an undo snapshot (its "io" list).
  base::Seam<void(const base::Obj&)> ioRestore{"shell", "song.projHooks.ioRestore"};
  // Stretch preparation of a clip after its audio arrived.
  base::Seam<void(Clip&)> stretchWarm{"audioedit", "song.projHooks.stretchWarm"};
  // The window title, after the project name changed.
  base::Seam<void()> setTitle{"shell", "song.projHooks.setTitle"};
  // Recording runs (audio recording or the record mode); the history waits.
  base::Seam<bool()> recording{"record", "song.projHooks.recording"};
  // A gesture makes the history wait (clip editor drag, arranger move, grid drag, pointer
  // pressed, modal open, surface busy, asleep, export running).
  base::Seam<bool()> busy{"shell", "song.projHooks.busy"};
  // One modulation pass before the first snapshot.
  base::Seam<void()> modFrame{"mod", "song.projHooks.modFrame"};
  // The keys of a device that a macro knob sets: their value follows the knob (saved with the
  // channel strip), so an undo snapshot leaves them out as it does automated keys.
  base::Seam<std::vector<std::string>(const devices::Device&)> macroKeys{"mod", "song.projHooks.macroKeys"};
  // A device's settings as a save writes them: each key a macro knob sets at where the knob's own
  // saved value puts it (an automated knob is saved at what the user set, and so are its keys).
  base::Seam<void(Track&, const devices::Device&, base::Obj&)> macroSaved{"shell", "song.projHooks.macroSaved"};
  // The unsaved-changes signature of a snapshot (the shell's noteSig).
  base::Seam<void(const std::string&)> noteSig{"shell", "song.projHooks.noteSig"};
  // A change nobody made turned snapshot `was` into `now`: a saved signature of `was` becomes one
  // of `now`, so the change does not count as unsaved.
  base::Seam<void(const std::string& was, const std::string& now)> sigFollow{"shell", "song.projHooks.sigFollow"};
  // Freezing and unfreezing a channel.
  base::Seam<void(Track&)> freeze{"record", "song.projHooks.freeze"}, unfreeze{"record", "song.projHooks.unfreeze"};
  // The automation reader after the channels are built (lanes, song lanes, bindings).
  base::Seam<void()> loadAuto{"record", "song.projHooks.loadAuto"};
  // The clip editor's view before and after a restore.
  base::Seam<std::function<void()>()> ceKeep{"shell", "song.projHooks.ceKeep"};
  // Everything of other subsystems that clearing a project resets (menus, gestures, editors,
  // held notes, mappings, the video, the freeze queue, the view).
  // Each owner joins under its name; they run in the order they joined, before the channels go.
  base::Chain<> clearOthers{"shell", "song.projHooks.clearOthers"};
  // The project was replaced: the grid and the lower view scroll back to their top left corner.
  base::Seam<void()> toTopLeft{"views", "song.projHooks.toTopLeft"};
  // The project was cleared: the shell forgets its saved signature and drops the autosave.
  base::Seam<void()> cleared{"shell", "song.projHooks.cleared"};
  // Activity after a project was replaced (the shell's wake).
  base::Seam<void()> wake{"shell", "song.projHooks.wake"};
};
extern projHooksT projHooks;

// The project record of the live song as (record entries, media). `quiet` leaves out the notice
// about files from newer versions (the autosave).
std::pair<std::vector<base::KV>, std::shared_ptr<pack>> projectPack(bool quiet);
// The archive bytes of the live song; empty when it cannot be built, with the reason in `err`
// (a song past the caps below, whose file would not open whole again, is not written).
bytes projectBytes(std::string* err = nullptr);

// What a project may hold: one rule for the loader, which reads a file up to it (and says what
// it left out), and for every writer, which refuses a song past it. Past these the views and the
// memory a file costs grow without meaning anything: a thousand reverbs took 6 GB, ten clips of
// a million empty notes 7.4 GB. An empty channel costs about 200 KB. A note costs about 130 bytes
// once opened (its record and the one list the history shares), and the text of it once a file
// was written; the note caps stay where an imported MIDI file still fits, since a song past them
// could no longer be saved.
struct projectCapsT {
  size_t channels = 1024;
  size_t rows = 256;        // slots of a channel
  size_t notes = 1 << 20;   // of one clip
  size_t allNotes = 1 << 21;  // of all clips together
  size_t blocks = 4096;     // arrangement blocks of a channel
  size_t fx = 64;           // effects of a channel
  size_t name = 4096;       // bytes of a channel, clip or effect name
};
inline constexpr projectCapsT projectCaps{};
// "" when the live song is within the caps, else what is past them ("1100 channels").
std::string songOverCaps();
// The text of a project record or snapshot, the same bytes as base::toJSON, with the clips' note
// lists written from their cache (the lists are shared between passes and never changed).
std::string recordText(const base::Value& v, size_t hint);
// The same text in pieces: the clips' note texts as they are kept, and what lies between them.
textPieces recordPieces(const base::Value& v);

// Shared records of the project file and the undo snapshot.
base::ListP notesJSON(const std::vector<Note>& notes);
base::Value audioEditJSON(const AudioEdit* a);
// The record's keys after "st" (fade shapes, stretch settings, warp markers), appended to the
// entries `audioEditJSON` built, and read back into a record it made from the first keys.
void aExtraJSON(const AudioEdit& a, std::vector<base::KV>& kv);
void aExtraFrom(AudioEdit& a, const base::Obj& o);
// The stretch modes' labels in the file, by `wm`.
extern const char* const stretchModes[5];
// The most warp markers a clip keeps from a file.
constexpr size_t maxWarp = 100000;
// The undo snapshot names a clip's notes by the key of their list in the note store ("nr"), so
// that unchanged notes are held once however many steps and signatures name them; equal notes
// give the same key. Whether the store holds a key; and a clip's notes put back from it (each
// through `noteCheck`), false for a key it does not hold.
bool notesKnown(const std::string& key);
bool notesAdopt(Clip& c, const std::string& key);
// Lets go of the stored lists that no clip holds and none of the texts names.
void notesSweep(const std::vector<const std::string*>& held);
base::ObjP clipSer(Track& t, Clip& c);
base::ObjP laneSer(const Lane& l, bool song);

// ---- saved automation against the live devices (a loaded project and undo alike) ----

// A saved flag: a bool as it is, a number when neither 0 nor NaN, a text when not empty, any
// other present value; false when missing.
bool truthOf(const base::Value* v);
// The points of a saved point list: a point whose "t" or "v" is not a finite number is dropped,
// a missing one is 0; the rest as `cleanPts` leaves them.
std::vector<AutoPt> ptsFrom(const base::Value* v);
// The device index of a lane or clip automation record ("dev", 0 when missing), -1 when negative.
int laneIdx(const base::Obj& o);
// The device of a channel's lane record and its key "k", when the key is one the device's lanes
// may hold: an automatable key of a live device, any key of a stand-in (whose keys this version
// does not know, so that its lanes stay for the version that does). Null otherwise.
devices::Device* laneDevOf(Track& t, const base::Obj& o, std::string& k);
// Whether a song lane may hold the key (an automatable key of the song device).
bool songLaneKey(const std::string& k);
// The lane of a record: its points, "w" as saved (0 when not a number), "fold" as a flag, and
// the key's current value of `dev` shown in its header.
Lane laneRec(const base::Obj& o, int d, const std::string& k, devices::Device* dev);
// Binds a clip's saved automation (`autoSpec`) to the channel's devices: one entry per record
// whose device index lies in the chain, any key. Nothing without saved automation.
void resolveClipAuto(Track& t, Clip& c);
base::Value devState(Track& t, devices::Device& d);
base::ObjP songState();
base::ListP placeJSON();
// The groups in order of first use, and each channel's group index (null for none).
std::pair<base::ListP, base::ListP> grpSer();
void grpLoad(const base::List& groups, const base::List& trackGroups);
// A multi-output channel's "out" record {"src", "voice"}: the whole parts of the two numbers, 0
// when missing or not numbers; nothing when the record is not there.
void outRead(Track& t, const base::Obj& r);
// The 512-point peak list of a buffer.
std::vector<float> peaksOf(const wa::AudioBuffer& b);

// ---- loading ----

void loadProject(const std::string& what);
ClipP clipFromJSON(const base::Obj& o);
// A note of a file record or an undo snapshot (its values through `noteCheck`); false when it
// is dropped.
bool noteFrom(const base::Obj& o, Note& x);
std::shared_ptr<AudioEdit> audioEditFrom(const base::Obj& o);
// Video, project name, window title and packed audio after loading.
void projInit();
// Counts devices of the song that could not be made even as stand-ins (memory ran out) as left
// out of it: the song is partial, so a save goes to a new file and the original stays whole, and
// one notice says so once the building is through.
void leftUnmade(size_t n);
// The first channel of a media entry decoded as WAV, for an instrument's sample (song::hooks).
bool sampleFor(const std::string& file, std::vector<float>& data, double& rate);
// What to open at start for the start argument.
std::string firstOpen(const std::string& arg);
// Nothing to do: projects from the file manager start a new process.
void drainOpen();
// The recovery file's bytes for "#recover=<name>" (moved to this process's autosave path).
extern base::Seam<std::optional<bytes>(const std::string&)> recoverLoad;
// The saved signature becomes one no state matches (a restored autosave counts as changed).
extern base::Seam<void()> markRestored;
// Delays of the load notices, in ms.
constexpr double loadNoticeMs = 1500, audioNoticeMs = 1600;

// ---- undo ----

// A new audio id for the snapshot's audio table ("a" and a program-wide count).
std::string newAudId();
std::string audId(Clip& c);

std::string snapshot();
bool restore(const std::string& snap);
void histTick(bool force);
void histClose();
void histFlush();
// Records a snapshot as a step (the gesture cancel's press snapshot).
void histPush(const std::string& snap);
void watchHistory();
// The state a load ends in becomes the history's base and the saved signature, at once and
// whatever dialog is open: an edit made before the watcher's first tick is a change, not the start.
void histStart();
// Runs `fn`, a change nobody made (a plug-in that finished opening in place of the device that
// showed it loading): the history's base and the saved signature that held the state before it
// hold the state after it, so it is neither an undo step nor an unsaved change.
void histQuiet(const std::function<void()>& fn);
void undo();
void redo();
bool canUndo();
bool canRedo();
void histReset();
void restoreInst(Track& t, const base::List& D);

struct histT {
  std::string base;
  bool hasBase = false;
  std::string pending;
  double pendingAt = 0;
  std::vector<std::string> undo, redo;
  int equal = 0;
  double lastTick = -1e18;
  bool busyLast = false;
  // The undo watcher's mark for changes made by the wheel or key repeat.
  bool nudgeMark = false;
};
extern histT hist;
inline bool& nudgeMark = hist.nudgeMark;
constexpr size_t undoMax = 200;

// ---- burial ----

void bury(Track& t);
void resurrect(Track& t);
bool reconcileTracks(const base::List& ids);
// The element holding every channel's device column (the page's "devs").
extern base::Seam<ui::ElP()> devsEl;

// ---- project commands ----

void clearProject();
void replaceProject(const std::string& what);
void scrapTrack(Track& t);
std::string fileBase();
std::vector<std::string> recentFiles();
void addRecent(const std::string& path);
// The "open recent" rows: (label, path); an empty path is the disabled "no recent projects".
std::vector<std::pair<std::string, std::string>> recentRows();
// A base name cut to 40 code points and "...".
std::string cut40(const std::string& s);

// ---- the claim ----

std::string realPath(const std::string& p);
std::string claimFile(const std::string& p);
// Claims the path for this process (releasing the old claim); false when a live process holds it
// or the claim file cannot be written.
bool claimProject(const std::string& p);
// The same, telling the two failures apart: a claim that cannot be written (a read-only or full
// data folder) is no claim held by another process.
enum class claimResult { won, held, unwritable };
claimResult claimTry(const std::string& p);
void releaseClaim();
bool heldElsewhere(const std::string& p);
bool pidAlive(int64_t pid);
// When the process started, in seconds since 1970; 0 when unknown.
double pidStart(int64_t pid);
// The path this process claims.
extern std::string claimedPath;

// ---- the file association ----

// Registers the per-user file association.
void initAssoc();
// The association for an executable path under the given data and config homes; returns whether
// anything was written (the update tools then ran).
bool assocFor(const std::string& exe, const std::string& dataHome, const std::string& configHome);

// ---- the demo song and the page (built elsewhere) ----

// The thirteen demo channels as plain records, clips of whole bars at the current signature.
std::vector<TrackP> demoTracks();
// The demo's notes for one chord of stabs: bars 0 and 1 (shifted by `offset` sixteenths), steps 6
// and 14, every pitch, half a quarter long.
std::vector<Note> stabs(const std::vector<double>& pitches, int offset);
// Lays the demo's arrangement into `places` (one empty row per channel, made by the caller).
void demoSong();
// One automation row by channel name ("song" for the song lanes), device code and key; points in
// bars on the song timeline, values 0..1.
struct autoRow {
  std::string name, code, k;
  std::vector<AutoPt> pts;
};
std::vector<autoRow> demoAuto();
// A rising saw: (t, low), (min(end, t + period), high) for t = start, start + period, ... < end.
std::vector<AutoPt> sawPts(double start, double end, double period, double low, double high);
// Makes a folded lane of each row on its channel's first device of the row's code (song rows:
// the song lanes); rows without such a channel, device or automatable key are skipped.
void installAuto(const std::vector<autoRow>& rows);
// The device panel area's layout.
void layout();
// The layout step as it runs after the window, the interface scale or the channel list changed:
// twice in a row. Each pass reads only the window, the scale and the channels, so the second
// changes nothing today; callers keep the pair in one place.
void relayout();
// The window's keys for the grid, the clip editor and the typing keyboard.
void dawKeyDown(ui::Ev& e);
void dawKeyUp(ui::Ev& e);

}  // namespace song
