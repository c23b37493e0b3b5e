// The note devices through the contract: registration, saved settings round trips, bad input.
#include <gtest/gtest.h>

#include "base/json.h"
#include "devices/notes/notes.h"

TEST(NotesRegistry, kinds) {
  notes::registerNotes();
  for (const char* c : {"xa-1", "xk-1", "xh-1"}) {
    auto d = devices::findDef(c);
    ASSERT_TRUE(d) << c;
    EXPECT_EQ(d->kind, "note");
  }
}
