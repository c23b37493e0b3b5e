/* Libraries that look like an ONNX Runtime to the loader and are not one: FAKE_KIND 0 exports no
   API base, 1 an API base function that gives none, 2 a base whose table request gives none. */
#include <stddef.h>

typedef struct {
  const void* (*getApi)(unsigned);
  const char* (*version)(void);
} base_t;

#if FAKE_KIND == 0
int NotOrtGetApiBase(void) { return 0; }
#elif FAKE_KIND == 1
const base_t* OrtGetApiBase(void) { return NULL; }
#else
static const void* noTable(unsigned v) {
  (void)v;
  return NULL;
}
static const char* ver(void) { return "0.0.0"; }
static const base_t base = {noTable, ver};
const base_t* OrtGetApiBase(void) { return &base; }
#endif
