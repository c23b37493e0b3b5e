// A CLAP probe for what DPF cannot be made to do: it watches a FIFO (the path QV_PROBE_FIFO
// names) through the host's "clap.posix-fd-support" and logs every on_fd call with what it read
// to the file QV_PLUG_LOG names.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/plugin-factory.h"
#include "clap/plugin.h"

// dpf-source's CLAP copy has no header of this extension: declared here from the published form,
// apart from the host's declarations so that the probe checks them.
#define CLAP_EXT_POSIX_FD_SUPPORT "clap.posix-fd-support"
// The exported entry leads a host to the factory, which builds a probe whose CLAP function table
// points back to its own state through plugin_data. At init the probe asks the host for the
// descriptor extension, opens the FIFO and registers it for reading. From then on the host reports
// activity by calling onFd through the table getExt gives out. Audio plays no part in this:
// process copies input to output.
enum { CLAP_POSIX_FD_READ = 1 << 0, CLAP_POSIX_FD_WRITE = 1 << 1, CLAP_POSIX_FD_ERROR = 1 << 2 };
typedef uint32_t clap_posix_fd_flags_t;
typedef struct clap_plugin_posix_fd_support {
  void (*on_fd)(const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
} clap_plugin_posix_fd_support_t;
typedef struct clap_host_posix_fd_support {
  bool (*register_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
  bool (*modify_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
  bool (*unregister_fd)(const clap_host_t* host, int fd);
} clap_host_posix_fd_support_t;

namespace {

// Opens in append mode and closes again for each line, so a line is in the file once the call
// returns, and several instances can add to one log. With the variable unset or empty nothing is
// written.
void note(const char* what, int n) {
  const char* path = std::getenv("QV_PLUG_LOG");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "fdprobe\t%s %d\n", what, n);
    std::fclose(f);
  }
}

const char* features[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, nullptr};
const clap_plugin_descriptor_t desc = {CLAP_VERSION_INIT, "org.vexmora.probe.fd", "qv fd probe", "vexmora tests", "", "",
                                       "", "1", "", features};

// Lives from create to destroy. An fd of -1 means nothing is open, which is also how it stays when
// init finds no extension or no path.
struct probe {
  clap_plugin_t plug;
  const clap_host_t* host = nullptr;
  int fd = -1;
};

void onFd(const clap_plugin_t* p, int fd, clap_posix_fd_flags_t flags) {
  auto* pr = static_cast<probe*>(p->plugin_data);
  char buf[64];
  // One read of at most 64 bytes a call: with 100 bytes waiting the log gets 64, and the other 36
  // need another call. A logged 0 is the FIFO's end, with no writer left, and -1 a failed read.
  ssize_t n = ::read(fd, buf, sizeof buf);
  note(flags & CLAP_POSIX_FD_READ ? "on_fd read" : "on_fd other", int(n));
  (void)pr;
}
const clap_plugin_posix_fd_support_t fdExt = {onFd};

uint32_t portCount(const clap_plugin_t*, bool) { return 1; }
bool portGet(const clap_plugin_t*, uint32_t, bool, clap_audio_port_info_t* info) {
  std::memset(info, 0, sizeof *info);
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  // No in-place pair is offered, so input and output come in separate buffers, as the memcpy in
  // process needs.
  info->in_place_pair = CLAP_INVALID_ID;
  return true;
}
const clap_plugin_audio_ports_t portsExt = {portCount, portGet};

bool init(const clap_plugin_t* p) {
  auto* pr = static_cast<probe*>(p->plugin_data);
  auto* ext = static_cast<const clap_host_posix_fd_support_t*>(pr->host->get_extension(pr->host, CLAP_EXT_POSIX_FD_SUPPORT));
  const char* path = std::getenv("QV_PROBE_FIFO");
  if (!ext || !path) {
    note("no fd support", 0);
    // Still a success: the plug-in loads and the log line tells that nothing was registered.
    return true;
  }
  // Without O_NONBLOCK, opening a FIFO for reading would hold init until some writer opened the
  // other end.
  pr->fd = ::open(path, O_RDONLY | O_NONBLOCK);
  note("register", ext->register_fd(pr->host, pr->fd, CLAP_POSIX_FD_READ) ? 1 : 0);
  return true;
}
void destroy(const clap_plugin_t* p) {
  auto* pr = static_cast<probe*>(p->plugin_data);
  if (pr->fd >= 0) ::close(pr->fd);
  delete pr;
}
bool activate(const clap_plugin_t*, double, uint32_t, uint32_t) { return true; }
void deactivate(const clap_plugin_t*) {}
bool start(const clap_plugin_t*) { return true; }
void stop(const clap_plugin_t*) {}
void reset(const clap_plugin_t*) {}
clap_process_status process(const clap_plugin_t*, const clap_process_t* pc) {
  for (uint32_t c = 0; c < 2; c++)
    std::memcpy(pc->audio_outputs[0].data32[c], pc->audio_inputs[0].data32[c], sizeof(float) * pc->frames_count);
  return CLAP_PROCESS_CONTINUE;
}
const void* getExt(const clap_plugin_t*, const char* id) {
  if (!std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT)) return &fdExt;
  if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &portsExt;
  return nullptr;
}
void onMain(const clap_plugin_t*) {}

uint32_t count(const clap_plugin_factory_t*) { return 1; }
const clap_plugin_descriptor_t* descriptor(const clap_plugin_factory_t*, uint32_t i) { return i == 0 ? &desc : nullptr; }
const clap_plugin_t* create(const clap_plugin_factory_t*, const clap_host_t* host, const char* id) {
  if (std::strcmp(id, desc.id) != 0) return nullptr;
  auto* pr = new probe();
  // Only kept here; CLAP lets a plug-in call into its host from init on, not while it is being
  // created.
  pr->host = host;
  pr->plug = {&desc, pr, init, destroy, activate, deactivate, start, stop, reset, process, getExt, onMain};
  return &pr->plug;
}
const clap_plugin_factory_t factory = {count, descriptor, create};

bool entryInit(const char*) { return true; }
void entryDeinit() {}
const void* getFactory(const char* id) { return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, entryInit,
                                                                                        entryDeinit, getFactory};
