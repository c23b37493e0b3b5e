// The plug-in formats this build hosts: loading a plug-in file, listing what it offers (the scan
// child's work) and running one instance behind `plugBack` (the host child's work).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugins/host.h"

namespace plugins {

// Fills the format table and the scanners with every format below. Call before the child roles
// are asked for (the scan child looks its format up there).
void plugFormats();

// Why a plug-in file cannot run on this processor ("" when it may, or when it is no library we
// know): a library built for another machine or word size, or a bundle (`path`) that holds a
// library only for another processor where `file` should be.
std::string plugForeign(const std::string& path, const std::string& file);

// ---- CLAP ----

namespace clap {
struct entry;
struct factory;
}  // namespace clap

struct clapLib {
  void* lib = nullptr;
  const clap::entry* entry = nullptr;
  const clap::factory* factory = nullptr;
  std::string path;
};

// The file to load for a plug-in path: a plain ".clap" file is itself, a bundle folder its
// "Contents/x86_64-linux/<name>.so" (or the first plain file there).
std::string clapBinary(const std::string& path);
// Loads and starts a plug-in file once per path for the life of the process (never unloaded).
// The library, or null and the error text. Main thread of a child.
std::pair<const clapLib*, std::string> clapLoad(const std::string& path);
// "instrument", "effect" or "" from a descriptor's feature list.
std::string clapKind(const char* const* features);
std::pair<std::vector<plugInfo>, std::string> clapScan(const std::string& path);
std::unique_ptr<plugBack> clapOpen(const plugInfo& info, plugHost& h, std::string& err);

// ---- VST 3 ----

struct vstMod {
  void* lib = nullptr;
  void* factory = nullptr;   // IPluginFactory
  void* factory2 = nullptr;  // its IPluginFactory2, or null
};

// A bundle's name without its extension ("Echo.vst3" gives "Echo").
std::string vst3Base(const std::string& path);
// The library of a plug-in path: a plain file is itself, a bundle folder its
// "Contents/x86_64-linux/<name>.so".
std::string vst3Binary(const std::string& path);
// "instrument" when a "|"-separated part of the sub-categories is exactly "Instrument".
std::string vstKind(const std::string& sub);
// Loads a module once per path for the life of the process (its exit is never called). Main thread
// of a child.
std::pair<const vstMod*, std::string> vstLoad(const std::string& path);
// A class id as 32 upper-case hexadecimal digits, bytes in the factory's order.
std::string vstHex(const uint8_t* id);
std::pair<std::vector<plugInfo>, std::string> vst3Scan(const std::string& path);
// One instance of the record's class (`id`, 32 hexadecimal digits) from the module at `path`.
std::unique_ptr<plugBack> vst3Open(const plugInfo& info, plugHost& h, std::string& err);

}  // namespace plugins
