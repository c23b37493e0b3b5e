// The note devices through the contract: registration, byte-identical settings round trips and
// saved settings from files that must neither hang nor crash. Note timing is checked against the
// reference models (ref/*.py), which drive the same devices.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "builtin/notes/notes.h"
#include "ui/timers.h"

namespace {

const char* const codes[] = {"xa-1", "xk-1", "xh-1", "xc-4", "xt-8"};

devices::InstP make(const std::string& code, devices::Host& h) {
  auto d = devices::findDef(code);
  return d && d->create ? d->create(h) : nullptr;
}

base::ObjP parse(const std::string& s) {
  auto [v, ok] = base::parseJSON(s);
  return ok ? v.objP() : nullptr;
}

struct NoteDevices : ::testing::Test {
  void SetUp() override {
    notes::registerNotes();
    notes::hooks.now = [this] { return clock; };
    ui::fixedNow = 0;
  }
  void TearDown() override {
    notes::hooks = {};
    for (auto& t : ui::timers) t.dead = true;
    ui::runTimers();
    ui::fixedNow = -1;
  }
  double clock = 0;
};

TEST_F(NoteDevices, registeredAsNoteKinds) {
  for (const char* c : codes) {
    auto d = devices::findDef(c);
    ASSERT_TRUE(d) << c;
    EXPECT_EQ(d->kind, "note") << c;
    EXPECT_EQ(d->w, 900);
    EXPECT_EQ(d->h, 300);
  }
}

// Settings written, read back into a fresh device and written again give the same text, for the
// defaults and for a record with every key away from its default.
TEST_F(NoteDevices, settingsRoundTripByteIdentical) {
  const std::pair<const char*, const char*> cases[] = {
      {"xk-1", R"({"root":5,"scale":"blues","mode":1,"custom":{"edo":17,"d":[0,3,9]},"bypass":true})"},
      {"xh-1", R"({"time":0.1,"vel":0.9,"swing":0.75,"drift":0.05,"bypass":true})"},
      {"xa-1", R"({"rate":0.2,"gate":0.75,"octaves":1,"swing":0.6,"mode":5,"bypass":true,"latch":true,"lock":false,)"
               R"("steps":[[2,1,1,3,0.5],[0,-1,0,1,1],[1,0,0,1,1],[1,0,0,1,1],[1,0,0,1,1],[1,0,0,1,1],[1,0,0,1,1],)"
               R"([1,0,0,1,1],[1,0,0,1,1],[1,0,0,1,1],[1,0,0,1,1],[1,0,0,1,1],[1,0,0,1,1],[1,0,0,1,1],[1,0,0,1,1],)"
               R"([1,2,0,4,0.25]],"plen":7,"groove":"laid","pto":1,"pamt":0.3,"clipbars":3})"},
      {"xc-4", R"({"shape":0.375,"key":0.75,"spread":0.5,"strum":0.8,)"
               R"("state":"{\"Shape\":0,\"Key\":0,\"Spread\":0,\"Strum\":0,\"Mem\":[0,3,7],\"Tonic\":9,\"Reg\":55}","bypass":true})"},
      {"xt-8", R"({"change":0.25,"spread":1,"bias":0,"chance":0.5,)"
               R"("state":"{\"Bits\":[1,1,0,0,1,1,0,0,1,1,0,0,1,1,0,0],\"Len\":5,\"Lo\":40,\"Hi\":41,)"
               R"(\"On\":{\"len\":0,\"oct\":1,\"time\":1,\"vel\":0}}","bypass":true})"},
  };
  for (auto [code, text] : cases) {
    devices::Host h1, h2;
    auto a = make(code, h1), b = make(code, h2);
    ASSERT_TRUE(a && b) << code;
    // Defaults carry no private "state": loading them leaves a register or a shape memory alone.
    auto fresh = a->getParams();
    fresh->Del("state");
    EXPECT_EQ(base::toJSON(fresh), base::toJSON(a->defaults())) << code;
    auto o = parse(text);
    ASSERT_TRUE(o) << code;
    a->setParams(*o);
    std::string once = base::toJSON(a->getParams());
    EXPECT_EQ(once, text) << code;
    b->setParams(*parse(once));
    EXPECT_EQ(base::toJSON(b->getParams()), once) << code;
  }
}

// Outside input: huge lists, out-of-range and wrong-typed values. Each device reads them without
// an undefined conversion (the sanitizer build checks) and keeps playing afterwards.
TEST_F(NoteDevices, hostileSettings) {
  std::string big = "[";
  for (int i = 0; i < 1000000; i++) big += i ? ",[1e300,-1e300,1,1e300,-5]" : "[1e300,-1e300,1,1e300,-5]";
  big += "]";
  std::string digits = "[";
  for (int i = 0; i < 1000000; i++) digits += i ? ",-7e300" : "1e300";
  digits += "]";
  const std::string texts[] = {
      R"({"root":1e300,"mode":9,"custom":{"edo":1e300,"d":[]}})",
      R"({"root":-1e300,"mode":-3,"custom":{"edo":-4,"d":[-1,99]}})",
      R"({"custom":{"edo":12,"d":)" + digits + "}}",
      R"({"mode":1e300,"plen":-1e300,"clipbars":1e300,"pamt":-1e300,"pto":1e300,"steps":)" + big + "}",
      R"({"time":1e300,"vel":-1e300,"swing":"x","drift":[],"bypass":"yes","latch":3,"scale":false})",
      R"({"state":"{\"Mem\":[99,-3],\"Len\":1e9,\"Lo\":90,\"Hi\":40,\"On\":{}}"})",
      R"({"state":"{\"Mem\":)" + digits + R"(,\"Bits\":)" + digits + R"(,\"Len\":8,\"Lo\":1,\"Hi\":2,\"On\":{}}"})",
  };
  for (const char* code : codes) {
    devices::Host h;
    h.bpm = [] { return -40.0; };  // a tempo below 0 counts as 120
    auto in = make(code, h);
    int sent = 0;
    auto next = std::make_shared<devices::Inst>();
    next->trigger = [&](double, double, double, double) { sent++; };
    in->setNext(next);
    for (auto& t : texts) in->setParams(*parse(t));
    in->setParams(*parse(R"({"chance":1})"));
    in->trigger(62, 0.8, 0, 0.5);
    clock = 0.05;
    ui::fixedNow = 50;
    ui::runTimers();
    EXPECT_GT(sent, 0) << code;
  }
}

// A key held on the tumble sequencer plays for as long as it is down, also past an hour.
TEST_F(NoteDevices, tumbleKeyHeldPastAnHourPlaysOn) {
  devices::Host h;
  auto in = make("xt-8", h);
  int sent = 0;
  auto next = std::make_shared<devices::Inst>();
  next->trigger = [&](double, double, double, double) { sent++; };
  in->setNext(next);
  in->setParams(*parse(R"({"chance":1})"));
  in->noteOn(60, 0.8);
  clock = 3650;
  ui::fixedNow = 3650000;
  ui::runTimers();
  sent = 0;
  clock = 3700;
  ui::fixedNow = 3700000;
  ui::runTimers();
  EXPECT_GT(sent, 0);
  in->noteOff(60);
}

}  // namespace
