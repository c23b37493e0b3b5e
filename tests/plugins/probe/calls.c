/* The five typed call shapes as a C library: each function keeps what reached it in `qv_seen`,
   so a caller can check that floats, ids, pointers and sizes arrived bit for bit, and the
   float-valued one returns 0.1 + 0.2 worked out here at run time. */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define QV_EXPORT __attribute__((visibility("default")))

struct qvSeen {
  const void* self;
  uint32_t id;
  double v;
  void* text;
  uint32_t size, minFrames, maxFrames;
  int calls;
};
QV_EXPORT struct qvSeen qv_seen;

static void keep(const void* self, uint32_t id, double v, void* text, uint32_t size) {
  qv_seen.self = self;
  qv_seen.id = id;
  qv_seen.v = v;
  qv_seen.text = text;
  qv_seen.size = size;
  qv_seen.calls++;
}

QV_EXPORT int32_t qv_set_norm(void* self, uint32_t id, double v) {
  keep(self, id, v, 0, 0);
  return (int32_t)(id % 1000) + 1;
}

QV_EXPORT int32_t qv_norm_text(void* self, uint32_t id, double v, uint16_t* out) {
  keep(self, id, v, out, 0);
  char t[32];
  snprintf(t, sizeof t, "%.17g", v);
  size_t i = 0;
  for (; t[i] && i < 127; i++) out[i] = (uint16_t)(unsigned char)t[i];
  out[i] = 0;
  return 0;
}

QV_EXPORT double qv_get_norm(void* self, uint32_t id) {
  keep(self, id, 0, 0, 0);
  volatile double a = 0.1, b = 0.2;
  return a + b;
}

QV_EXPORT bool qv_activate(const void* plugin, double rate, uint32_t minFrames, uint32_t maxFrames) {
  keep(plugin, 0, rate, 0, 0);
  qv_seen.minFrames = minFrames;
  qv_seen.maxFrames = maxFrames;
  return rate == 48000.0 && minFrames <= maxFrames;
}

QV_EXPORT bool qv_value_text(const void* plugin, uint32_t id, double v, char* out, uint32_t size) {
  keep(plugin, id, v, out, size);
  if (!out || size == 0) return false;
  snprintf(out, size, "%.17g", v);
  return true;
}
