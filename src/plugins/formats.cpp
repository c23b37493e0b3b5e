// The table of hosted formats: what a child role looks a plug-in's format up in, and the check
// that a plug-in file is built for this processor.
#include <dirent.h>
#include <elf.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "plugins/formats.h"
#include "plugins/plugins.h"

namespace plugins {

namespace {

#if defined(__x86_64__)
constexpr int ownMachine = EM_X86_64;
const char* const ownDir = "x86_64-linux";
#elif defined(__aarch64__)
constexpr int ownMachine = EM_AARCH64;
const char* const ownDir = "aarch64-linux";
#else
constexpr int ownMachine = -1;
const char* const ownDir = "";
#endif

std::string machineName(int m) {
  switch (m) {
    case EM_X86_64: return "x86_64";
    case EM_386: return "32-bit x86";
    case EM_AARCH64: return "aarch64";
    case EM_ARM: return "32-bit arm";
    case EM_RISCV: return "risc-v";
    case EM_PPC64: return "powerpc64";
    case EM_MIPS: return "mips";
    default: return "machine " + std::to_string(m);
  }
}

std::string otherProcessor(const std::string& what) {
  return "this plugin is built for another processor (" + what + ")";
}

}  // namespace

std::string plugForeign(const std::string& path, const std::string& file) {
  if (ownMachine < 0) return "";
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) {
    // A bundle without a library for this processor may hold one for another ("aarch64-linux").
    struct stat ps{};
    if (::stat(path.c_str(), &ps) != 0 || !S_ISDIR(ps.st_mode)) return "";
    std::string other;
    if (DIR* d = ::opendir((path + "/Contents").c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 6 && n.compare(n.size() - 6, 6, "-linux") == 0 && n != ownDir && (other.empty() || n < other))
          other = n;
      }
      ::closedir(d);
    }
    return other.empty() ? "" : otherProcessor(other.substr(0, other.size() - 6));
  }
  if (!S_ISREG(st.st_mode)) return "";
  unsigned char h[20] = {};
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return "";
  size_t n = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  if (n < sizeof h || std::memcmp(h, ELFMAG, SELFMAG) != 0) return "";
  int machine = h[EI_DATA] == ELFDATA2MSB ? (h[18] << 8 | h[19]) : (h[19] << 8 | h[18]);
  if (machine != ownMachine) return otherProcessor(machineName(machine));
  if (h[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32))
    return otherProcessor(h[EI_CLASS] == ELFCLASS32 ? "32-bit" : "64-bit");
  return "";
}

void plugFormats() {
  // What a test put in place first stays.
  hst.formats.try_emplace("clap", clapOpen);
  scn.scanners.try_emplace("clap", clapScan);
  hst.formats.try_emplace("vst3", vst3Open);
  scn.scanners.try_emplace("vst3", vst3Scan);
}

}  // namespace plugins
