// A CLAP probe for the scan, on dpf-source's CLAP headers: a factory that reports 300 plug-ins,
// among them the odd ones a scan must step over (a note effect, a null descriptor, an empty id, a
// feature list without its end, a name of 5000 bytes without its end, null texts). Each
// descriptor asked for is logged ("desc <index>") to the file QV_PLUG_LOG names. With QV_PROBE_INIT
// "crash" its entry's init crashes; with "hang" it sleeps 40 s. QV_PROBE_ENTRY makes the entry
// odd: "major0" (a version of major 0), "refuse" (init says no), "nofactory" (no factory for the
// plug-in id), "huge" (a factory that claims 2^32 - 1 plug-ins), "junk" (init and the count
// write to standard output, through stdio and straight to fd 1) or "blank" (a factory of two
// entries: a null descriptor and one whose id is null).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clap/entry.h"
#include "clap/plugin-factory.h"
#include "clap/plugin.h"

namespace {

void note(const char* what, unsigned i) {
  const char* path = std::getenv("QV_PLUG_LOG");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %u\n", what, i);
    std::fclose(f);
  }
}

const char* effect[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, nullptr};
const char* noteFx[] = {CLAP_PLUGIN_FEATURE_NOTE_EFFECT, nullptr};
const char* both[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_INSTRUMENT, nullptr};
// 64 features and then the kind, with no end: only the first 64 are read.
const char* endless[80];
// 5000 bytes of name and no NUL within them; what follows in memory is the next array.
struct {
  char name[5000];
  char after[8];
} longName;

char ids[300][24], names[300][24];
clap_plugin_descriptor_t descs[300];

bool is(const char* mode) {
  const char* m = std::getenv("QV_PROBE_ENTRY");
  return m && std::strcmp(m, mode) == 0;
}

bool entryInit(const char*) {
  if (is("refuse")) return false;
  if (is("junk")) {
    std::printf("0000 junk from the plug-in\n");
    std::fflush(stdout);
    [[maybe_unused]] ssize_t n = ::write(1, "\x01\x02\x03\xff", 4);
  }
  const char* mode = std::getenv("QV_PROBE_INIT");
  if (mode && std::strcmp(mode, "crash") == 0) ::raise(SIGSEGV);
  if (mode && std::strcmp(mode, "hang") == 0) ::sleep(40);
  for (int k = 0; k < 80; k++) endless[k] = k == 64 ? CLAP_PLUGIN_FEATURE_INSTRUMENT : "stereo";
  std::memset(longName.name, 'n', sizeof longName.name);
  std::memcpy(longName.after, "tail", 5);
  for (unsigned i = 0; i < 300; i++) {
    std::snprintf(ids[i], sizeof ids[i], "qv.many.%u", i);
    std::snprintf(names[i], sizeof names[i], "many %u", i);
    descs[i] = {CLAP_VERSION_INIT, ids[i], names[i], "vexmora tests", "", "", "", "1", "", effect};
  }
  descs[0].features = noteFx;
  descs[1].features = both;
  descs[3].id = "";
  descs[5].features = endless;
  descs[6].name = longName.name;
  descs[7].name = nullptr;
  descs[7].vendor = nullptr;
  descs[7].version = nullptr;
  return true;
}
void entryDeinit() {}

uint32_t count(const clap_plugin_factory_t*) {
  if (is("junk")) {
    [[maybe_unused]] ssize_t n = ::write(1, "more junk\n", 10);
  }
  if (is("blank")) return 2;
  return is("huge") ? UINT32_MAX : 300;
}
const clap_plugin_descriptor_t* descriptor(const clap_plugin_factory_t*, uint32_t i) {
  note("desc", i);
  if (is("blank")) {
    static clap_plugin_descriptor_t noId = {CLAP_VERSION_INIT, nullptr, "no id", "", "", "", "", "1", "", effect};
    return i == 1 ? &noId : nullptr;
  }
  if (i == 2 || i >= 300) return nullptr;
  return &descs[i];
}
const clap_plugin_t* create(const clap_plugin_factory_t*, const clap_host_t*, const char*) { return nullptr; }
const clap_plugin_factory_t factory = {count, descriptor, create};
const void* getFactory(const char* id) {
  return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 && !is("nofactory") ? &factory : nullptr;
}

}  // namespace

// The header declares the entry const; this one is written once, at the library's own start,
// before the host reads it.
__attribute__((visibility("default"))) clap_plugin_entry_t probeEntry __asm__("clap_entry") = {
    CLAP_VERSION_INIT, entryInit, entryDeinit, getFactory};

__attribute__((constructor)) static void oddEntry() {
  if (is("major0")) probeEntry.clap_version.major = 0;
}
