// The content browser: the pane at the left of the main page that lists sample files, the
// built-in instruments, effects and note devices with their patches, recent projects and
// plug-ins, searches them, previews samples and loads entries onto the song.
//
// Design note. The model is a tree of `bNode` records in five sections (tree.cpp). Folders are
// listed, and sample roots walked for search, on background threads that only read the file
// system (through `fsList`, which tests replace) and build new nodes; the results come back
// through `postMain`, and an index batch whose root generation moved on is dropped there. The open
// part of the tree, or the matches of a query, is flattened into `rows`, which the list canvas
// paints (pane.cpp) and the keys and pointer walk (input.cpp). Decoded files sit in a small
// cache that both the preview (preview.cpp) and loading (load.cpp) read. The settings page is
// settings.cpp; the instrument cards cards.cpp. Everything but the background readers runs on the
// main thread and lives in the one state record `bs`.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "seam/seam.h"
#include "ui/input.h"
#include "ui/ui.h"
#include "ui/widgets.h"
#include "wa/buffer.h"
#include "wa/context.h"

namespace base {
struct Obj;
}
namespace song {
struct Track;
}
namespace devices {
struct Device;
}

namespace browse {

struct bNode;
using bNodeP = std::shared_ptr<bNode>;

struct bNode {
  std::string kind;  // "sec", "dir", "file", "dev", "patch", "proj" or "note"
  std::string name, low, path, code;
  int pi = -1;  // factory patch index, -1 for a user patch
  std::string hint, key;
  bool root = false;
  std::vector<bNodeP> kids;
  bool loaded = true, busy = false;
};

struct bRow {
  bNodeP n;
  int depth = 0;
};

// One entry of a folder as the file system gives it; links are followed.
struct fsEntry {
  std::string name;
  bool dir = false, file = false;  // false for both when the entry cannot be looked up
  uint64_t dev = 0, ino = 0;
};
// Lists a folder (any thread): its entries in no particular order, and false when the folder
// cannot be read.
std::pair<std::vector<fsEntry>, bool> listPosix(const std::string& path);
// Opens a project in another process of the program, and a folder in the desktop's file manager.
void spawnProcess(const std::string& path);
void showInFiles(const std::string& path);
// A steady clock in milliseconds (any thread).
double steadyMs();
// Decodes a file's bytes (any thread): channels and the file's rate, or false.
bool decodePCMFile(const std::vector<uint8_t>& bytes, std::vector<std::vector<float>>& ch, double& rate);

// A plug-in of the plug-in list, as the browser shows it.
struct plugEntry {
  std::string code, name, vendor, format;
  bool missing = false;
};

// What the browser asks of the plug-in host.
struct Hooks {
  base::Seam<std::vector<plugEntry>()> plugins{"plugins", "browse.hooks.plugins"};
  // Registers the plug-in kind of a code when the host knows it.
  base::Seam<void(const std::string&)> plugEnsure{"plugins", "browse.hooks.plugEnsure"};
  // The page's lower pane and device rack, for the drop targets.
  base::Seam<ui::ElP()> lowerPane{"shell", "browse.hooks.lowerPane"}, rack{"shell", "browse.hooks.rack"};
};
extern Hooks hooks;

// One decoded file of the cache. Its channels, at the context's rate when it was read, live only
// in the buffer the preview and the clips play, so an entry holds one copy of its samples.
struct bAud {
  std::string path;
  std::shared_ptr<const std::vector<uint8_t>> raw;
  wa::BufferP buf;
  size_t bytes() const;
};
using bAudP = std::shared_ptr<bAud>;

struct bDragT {
  bNodeP n;
  double x0 = 0, y0 = 0;
  bool on = false;
};

struct dropT {
  int ch = -1, slot = -1, bar = -1;
  std::string label;
  bool found = false;
};

// The browser's state, main thread only.
struct bState {
  bool on = false;
  double w = 280;
  std::set<std::string> open = {"s:samples"};
  std::string sel, query;
  std::vector<bNodeP> roots;
  std::vector<bRow> rows;
  bool dirty = false;
  std::unordered_map<std::string, bNodeP> dirs;
  std::map<std::string, std::vector<bNodeP>> index;
  std::map<std::string, bool> idxBusy;
  std::map<std::string, uint64_t> idxGen;
  size_t batches = 0;  // index batches taken in (dropped ones do not count)
  // The pane.
  bool built = false;
  ui::ElP pane, head, list, canvas, info, grip;
  ui::TextInputP search;
  ui::BtnP btn;
  std::vector<ui::WdP> headItems;
  double gripOff = 0;
  std::optional<bDragT> drag;
  // Preview and cache.
  std::vector<bAudP> cache;
  // The cache's byte bound: past it the oldest entries go (the newest always stays).
  size_t cacheCap = size_t(1) << 30;
  uint64_t token = 0;
  wa::GainP bus, curGain;
  wa::BufferSourceP cur;
  std::string heard;
  // What the browser calls out to, which tests replace: the folder listing (the walk takes a
  // copy when it starts and calls it on its thread), the other process and the file manager,
  // the walk's clock (on the walk's thread too) and the preview's decoder (a copy on the
  // reading thread).
  std::function<std::pair<std::vector<fsEntry>, bool>(const std::string&)> fsList = listPosix;
  std::function<void(const std::string&)> spawnProject = spawnProcess, showFolder = showInFiles;
  std::function<double()> walkNow = steadyMs;
  std::function<bool(const std::vector<uint8_t>&, std::vector<std::vector<float>>&, double&)> decodeFile = decodePCMFile;
};
extern bState bs;

// Placeholder rows shared by every flattening.
extern const bNodeP scanningNode, emptyNode;

// ---- the tree (tree.cpp) ----
extern const char* const sectionNames[5];
bool isAudioName(const std::string& name);
void bLoadState();
void bSaveState();
void bRefresh();
bNodeP bRoot(const std::string& path, const std::string& name, bool root);
bNodeP bDev(const std::string& code, const std::string& name);
std::vector<std::string> bUserPatches(const std::string& code);
std::vector<bNodeP> browserPlugins();
// Puts a new plug-in list under the plug-ins section (the host calls it when its list changes).
void plugsChanged();
std::string bMusicDir();
std::vector<std::string> bDirsOf(const base::Obj& s);
void bDirAdd(base::Obj& s, const std::string& path);
void bDirDrop(base::Obj& s, const std::string& path);
void bAddDir(const std::string& path);
void bAskAdd();
std::vector<std::string> bShown();
void bList(const bNodeP& n);
void bIndex(const std::string& path);
void bRescan(const std::string& path);
void bFlatten();
bool expandable(const bNode& n);
void bToggle(const bNodeP& n, bool open);
void bApplySettings();
// The row index of the selected key, -1 when no row carries it.
int selRow();
bool autoPreview();

// ---- the pane (pane.cpp) ----
void buildBrowser(const ui::ElP& parent);
void placeBrowser(double x, double y, double h);
ui::WdP browserBtn(const ui::ElP& parent);
void toggleBrowser();
// The pane's width while shown, else 0.
double browserW();
void bPaintList(ui::Ctx& c, ui::El& e);
// Whether canvas x on list row `row` (W the canvas width) lies on the "add a folder" hint that
// an empty "samples" section shows: a press there asks for a folder to add.
bool onAddFolder(int row, double x, double W);
void bPaintInfo(ui::Ctx& c, ui::El& e);
// The information panel's text lines for a panel of w x h, as painted; and the instrument
// picture's box (width 0 without one).
struct infoLine {
  std::string text;
  double x = 0, y = 0;
  int slot = 6;
  int font = 0;  // 0 the row font, 1 the hint font, 2 the title font
};
std::vector<infoLine> infoLines(double w, double h, double& artW);
// Gives the list its content height and pulls the scroll back into range.
void listHeight();

// ---- keys, pointer and menus (input.cpp) ----
void bSelect(int index, bool user);
void bReveal(int index);
void bStep(int delta);
void bLeft();
void bRight();
void bActivate(const bNodeP& n);
void bMenu(int index, double x, double y);
// The key handler of the list and the search field; true when handled.
bool bKey(const ui::Ev& e, bool fromSearch);
void bindInput();
// Ends a drag without a drop.
void dragEnd();

// ---- preview and cache (preview.cpp) ----
void bRead(const std::string& path, bool quiet, std::function<void(const bAudP&)> done);
wa::BufferP bBuf(const bAudP& a);
double bLevel();
void bPreview(const bNodeP& n);
void bPrevStop();
// Any thread: the file's bytes when it is a regular file no larger than the decoder can hold.
std::optional<std::vector<uint8_t>> readWhole(const std::string& path);
const bAudP* cached(const std::string& path);
inline size_t& cacheCap = bs.cacheCap;

// ---- loading (load.cpp) ----
void bApply(const bNodeP& n, int ch, int slot, int bar);
void bPutSample(const std::string& path, int ch, int slot, int bar);
devices::Device* bPutDev(const std::string& code, int ch, int slot, int bar);
void bPutPatch(const bNodeP& n, int ch, int slot, int bar);
song::Track* bNewChannel(const std::string& code, int index);
std::string bStem(const std::string& path);
dropT bDropAt(const ui::Ev& e);

// ---- the settings page (settings.cpp) ----
void browserSettings(ui::El& page, double& y, double rowW);

}  // namespace browse
