// Plug-in hosting: the known plug-ins as device kinds, their devices, the scan and its cache.
//
// Design note. A scanned plug-in is a device kind like a built-in one, under a code such as
// "clap.i:<id>" (registry.cpp). The plug-in list is what the last scan found; the plug-in table
// keeps every record ever registered, so a device already in a project keeps its record, and a
// code no scan has found gets a placeholder record whose device keeps the saved settings as they
// are (placeholder.cpp) until a scan finds the plug-in and `plugRevive` swaps in the live device.
// A live device (device.cpp, panel.cpp) opens a `plugHost` (host.h) over a back-end taken from one
// factory; every back-end call runs on the plug-in main thread (thread.cpp), a thread of its own,
// so interface code that holds the window loop's lock may wait on it; the pump there answers the
// request bits back-ends raise and hands results back through `postMain`. The audio side is the
// processor node (proc.h). Scanning (scan.cpp) walks the plug-in folders and inspects each new or
// changed file in a child run of the program's own executable, keeps what it learned under the
// store key "plugins", and marks a plug-in that took the program down while opening it.
// In the program the factory is the sandbox's proxy (proxy.cpp): each instance runs in a host
// child process of our own executable (child.cpp), reached over a socket for calls and a shared
// block for audio (exchange.h); a child that dies or stops answering leaves its device silent (an
// effect dry) with a notice until the user restarts it, while the song plays on.
// Everything here runs on the main thread unless a function says otherwise.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "seam/seam.h"
#include "devices/contract.h"
#include "ui/gfx.h"

namespace song {
struct Track;
}
namespace ui {
struct El;
}

namespace plugins {

using devices::plugInfo;

// ---- codes and the registry ----

struct codeParts {
  std::string format, kind, id;
  bool ok = false;
};
codeParts plugParse(const std::string& code);
std::string plugLabel(const plugInfo& p);
// A text shortened with "…" to fit a width in a font (one character at least).
std::string plugFit(const std::string& text, const ui::Font& f, double w);
void plugRegister(const plugInfo& p);
bool plugEnsure(const std::string& code);
void plugAdopt(std::vector<plugInfo> list);
// The record under a code, or null.
const plugInfo* plugFind(const std::string& code);

struct regState {
  std::vector<plugInfo> list;
  std::map<std::string, plugInfo> table;
  // The browser's plug-in section ("s:plugins") takes each new list.
  base::Seam<void(const std::vector<plugInfo>&)> browserList{"browser", "plugins.reg.browserList"};
};
extern regState reg;

// ---- the devices ----

devices::InstP plugCreate(devices::Host& h, const std::string& code);
// Whether an instance is a placeholder.
bool isPlaceholder(const devices::Inst* in);
// Swaps placeholders for live devices on every channel whose plug-in a scan found.
void plugRevive();
devices::DeviceP plugSwap(song::Track& t, const devices::DeviceP& old, wa::NodeP out);

struct menuItem;

struct devHooks {
  // Moves the mappings of one device to another (the mappings work fills it).
  base::Seam<void(devices::Device& from, devices::Device& to)> mapRepoint{"midi", "plugins.dhooks.mapRepoint"};
  // Opens a menu of items at a window point; the pick gets the chosen action.
  using menuFn = void(std::vector<menuItem>, double, double, std::function<void(const std::string&)>);
  base::Seam<menuFn> openMenu{"shell", "plugins.dhooks.openMenu"};
};
extern devHooks dhooks;

// ---- the picker section and menu ----

struct plugPick {
  std::shared_ptr<ui::El> head;
  std::vector<std::shared_ptr<ui::El>> btns;
  void layout(double top);
};
// The instrument plug-ins the picker offers.
std::vector<plugInfo> pickInstruments();
plugPick plugPickSection(song::Track& t, const std::shared_ptr<ui::El>& parent);
std::string plugPickKey();
void plugPickRefresh();
struct menuItem {
  std::string label, act, right;
  bool rightMono = false, header = false;
};
std::vector<menuItem> plugMenuItems(const std::vector<plugInfo>& list);
void plugMenu(const std::vector<plugInfo>& list, std::function<void(const std::string&)> pick, double x, double y);
bool plugMenuAct(const std::string& act, const std::vector<plugInfo>& list,
                 std::function<void(const std::string&)> pick, double x, double y);

// ---- scanning and the cache ----

struct plugFile {
  std::string path, format;
  int64_t mt = 0;
  std::string fail;
  std::vector<plugInfo> list;
};

// A scan of one file inside the scan child: the plug-ins it offers, or the error text.
using fileScan = std::function<std::pair<std::vector<plugInfo>, std::string>(const std::string& path)>;

struct scanState {
  std::map<std::string, plugFile> cache;
  std::vector<plugInfo> au;
  std::map<std::string, std::string> skipped;
  std::string status;
  bool scanning = false, pending = false;
  std::string lastDirs = "\x01";
  // The formats this build can look into, with their scan (the formats work fills them).
  std::map<std::string, fileScan> scanners;
  // How long one scan child may take, milliseconds.
  double timeoutMs = 30000;
  // Overrides of the standard folders (tests); empty: the system's.
  std::map<std::string, std::vector<std::string>> stdDirs;
  int64_t watchTimer = 0;
  // Files "scan now" or "retry" forced while a scan ran.
  std::set<std::string> forced;
};
extern scanState scn;

void plugInit();
// The child roles: an executable that starts plug-in children (scan or host) runs itself as the
// child, so its main asks for both roles before anything else; one that never asked starts none.
bool plugScanChild();
bool plugHostChild();
// Why this process may not start a plug-in child ("" when it may): it is a child itself, or its
// main never asked for the child roles.
std::string plugSpawnRefusal();
// Whether this process was started as a plug-in child.
bool plugIsChild();
void plugRescan();
// Process exit (main thread): a scan under way is cut off, its child ended, and its thread waited
// for; what it posted is not taken.
void plugScanQuit();
// Forgets every stored time so the next scan looks at every file again ("scan now").
void plugRescanAll();
// Scans one skipped file again ("retry").
void plugRetry(const std::string& path);
std::pair<std::vector<plugInfo>, std::string> plugScanFile(const std::string& format, const std::string& path);
std::vector<std::string> plugStdDirs(const std::string& format);
std::vector<std::string> plugUserDirs(const base::Obj& settings);
std::vector<std::string> plugFind(const std::vector<std::string>& dirs, const std::string& ext);
int64_t plugMtime(const std::string& path, const std::string& format);
bool plugInfoFrom(const base::Obj& o, const std::string& format, const std::string& path, plugInfo& out);
// The scan child's answer read from its output: the list, and the fail text ("" when none).
std::pair<std::vector<plugInfo>, std::string> plugReadAnswer(const std::string& out, bool exitedOK,
                                                             const std::string& format, const std::string& path);
void plugCacheSave();
void plugCacheLoad();
// The cache from a stored text (a broken one gives an empty cache).
void plugCacheRead(const std::string& text);
void plugMarkCrash(const std::string& code);
void plugWatch();
std::vector<plugFile> plugFailList();
// The settings dialog's plug-in rows.
void plugSettingsRows(ui::El& page, double& y, double rowW);
// The scan status text ("" when no scan runs) and the finished scan's step (main thread).
std::string scanStatus();
void scanDone(std::map<std::string, plugFile> fresh);

}  // namespace plugins
