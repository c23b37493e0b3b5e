// The plug-in formats this build hosts: loading a plug-in file, listing what it offers (the scan
// child's work) and running one instance behind `plugBack` (the host child's work).
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugins/host.h"

namespace plugins {

// Fills the format table and the scanners with every format below. Call before the child roles
// are asked for (the scan child looks its format up there).
void plugFormats();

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

}  // namespace plugins
