// The settings record: its stored form read back by Python's json, the writers, the readers'
// limits and what happens to a stored file that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/home.h"
#include "base/hooks.h"
#include "base/settings.h"
#include "base/store.h"
#include "base/toast.h"

namespace {

std::string file() { return base::dataDir() + "/settings.json"; }

void writeFile(const std::string& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

std::string readFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// The keys of the stored file in order as Python's json reads it, one a line; "DUP <key>" when a
// key appears twice, "BAD" when it does not parse.
std::string pyKeys() {
  std::string cmd =
      "/usr/bin/python3 -c \"import json,sys\n"
      "def h(p):\n"
      "  seen=set()\n"
      "  for k,_ in p:\n"
      "    if k in seen: print('DUP',k)\n"
      "    seen.add(k)\n"
      "  return dict(p)\n"
      "try:\n"
      "  d=json.load(open(sys.argv[1]),object_pairs_hook=h)\n"
      "except Exception:\n"
      "  print('BAD'); sys.exit()\n"
      "for k,v in d.items(): print(k, json.dumps(v, separators=(',',':')))\n\" '" +
      file() + "'";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[4096];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

const char* const defaultKeys[] = {
    "sampleRate", "outDevice", "driver",    "buffer",   "inDevice",  "midiIn",     "fbOut",
    "velocity",   "clockIn",   "clockOut",  "clockOffset", "tempo",  "num",        "den",
    "clipBars",   "clipEdo",   "scrollSnap", "fade",    "clipView",  "countIn",    "metro",
    "skin",       "theme",     "contrast",  "zoom",     "fps",       "exWhat",     "exFmt",
    "exBits",     "exTail",    "plugDirs",  "browseHide", "setupDone", "tourDone", "keys",
    "surface",    "launchpadIn", "launchpadOut", "mackieIn", "mackieOut", "huiIn", "huiOut"};

struct SettingsFile : ::testing::Test {
  void SetUp() override {
    tempHome();
    ::unlink(file().c_str());
    ::unlink((file() + ".broken").c_str());
    ::unlink((file() + ".broken.2").c_str());
    base::hooks = {};
    base::workCopy = nullptr;
    base::noticeText.clear();
  }
};

TEST_F(SettingsFile, DefaultsComeInTheirOrder) {
  base::ObjP d = base::defaults();
  ASSERT_EQ(d->kv.size(), 42u);
  for (size_t i = 0; i < 42; i++) EXPECT_EQ(d->kv[i].K, defaultKeys[i]) << i;
  // Each call gives new lists: editing one copy leaves the next alone.
  d->Arr("clockOut").first->push_back(base::Value("x"));
  EXPECT_TRUE(base::defaults()->Arr("clockOut").first->empty());
}

// Every writer leaves a file with the defaults in order, then the stored keys they lack in stored
// order with their values unchanged, then keysVer.
TEST_F(SettingsFile, WritersKeepOrderAndUnknownKeys) {
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"setWrite", [] { base::setWrite("metro", base::Value(true)); }},
      {"flagSet", [] { base::flagSet("setupDone"); }},
      {"metroToggle", [] { base::metroToggle(); }},
      {"storeSettings", [] { base::storeSettings(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file(), R"({"zzz":{"a":[1,2.5]},"tempo":99,"yy":"first","tempo":140,"keys":[1]})");
    base::loadSettings();
    c.write();
    std::string keys = pyKeys();
    std::istringstream in(keys);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 45u) << keys;
    for (size_t i = 0; i < 42; i++) EXPECT_EQ(lines[i].substr(0, lines[i].find(' ')), defaultKeys[i]);
    EXPECT_EQ(lines[11], "tempo 140");
    EXPECT_EQ(lines[42], "zzz {\"a\":[1,2.5]}");
    EXPECT_EQ(lines[43], "yy \"first\"");
    EXPECT_EQ(lines[44], "keysVer 2");
  }
}

TEST_F(SettingsFile, LoadEdgeCases) {
  struct Case {
    const char* stored;
    const char* key;
    const char* want;  // JSON of the value after loading
  };
  const Case cases[] = {
      {"[1,2]", "tempo", "120"},                       // an array: defaults
      {R"({"zoom":"big"})", "zoom", "\"big\""},        // kept as stored
      {R"({"keys":[1]})", "keys", "{}"},               // a list of keys: the defaults (none here)
      {R"({"skin":"chrome"})", "skin", "\"chrome\""},  // kept; the look uses flat
      {R"({"clockOut":["a"]})", "clockOut", "[\"a\"]"},  // taken whole
      {R"({"keysVer":1})", "keysVer", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    writeFile(file(), c.stored);
    base::loadSettings();
    const base::Value* v = base::settings->find(c.key);
    ASSERT_TRUE(v);
    EXPECT_EQ(base::toJSON(*v), c.want);
    EXPECT_EQ(base::settings->kv.back().K, "keysVer");
  }
}

// Stored numbers are taken whole, except where a damaged or hand-edited file would do harm before
// a reader could refuse the value: white on white, an overflowing tempo, a clip of a billion bars.
TEST_F(SettingsFile, StoredNumbersAreTakenWholeUnlessTheyDoHarm) {
  struct Case {
    const char* stored;
    const char* key;
    const char* want;
  };
  const Case cases[] = {
      {R"({"contrast":1e308})", "contrast", "1.6"},
      {R"({"contrast":-4})", "contrast", "0.6"},
      {R"({"contrast":1.23})", "contrast", "1.23"},
      {R"({"buffer":300})", "buffer", "300"},  // the output takes only the sizes it offers
      {R"({"zoom":40})", "zoom", "40"},        // the look's reader falls back to 1
      {R"({"tempo":0})", "tempo", "0"},        // 0 means 120 to its reader
      {R"({"tempo":-5})", "tempo", "20"},
      {R"({"tempo":1e6})", "tempo", "999"},
      {R"({"num":1e308})", "num", "32"},
      {R"({"den":5})", "den", "5"},
      {R"({"clipBars":1e300})", "clipBars", "8"},
      {R"({"clipBars":3})", "clipBars", "3"},
      {R"({"clipEdo":30})", "clipEdo", "30"},
      {R"({"clipEdo":1e300})", "clipEdo", "1000"},
      {R"({"countIn":4})", "countIn", "4"},
      {R"({"countIn":-7})", "countIn", "-7"},  // the recorder counts no bars for it
      {R"({"fps":45})", "fps", "45"},
      {R"({"exBits":8})", "exBits", "16"},
      {R"({"exTail":99})", "exTail", "4"},
      {R"({"exTail":3})", "exTail", "3"},
      {R"({"clockOffset":-1e9})", "clockOffset", "-1000000000"},  // the clock output holds it
      {R"({"clockOffset":12})", "clockOffset", "12"},
      {R"({"previewLvl":7})", "previewLvl", "7"},  // the preview's reader holds it to 0..1
      {R"({"zoom":"big"})", "zoom", "\"big\""},  // another type is the reader's to refuse
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    writeFile(file(), c.stored);
    base::loadSettings();
    const base::Value* v = base::settings->find(c.key);
    ASSERT_TRUE(v);
    EXPECT_EQ(base::toJSON(*v), c.want);
  }
  // The recorder counts what the mirror holds: four bars of count-in are four.
  writeFile(file(), R"({"countIn":4})");
  base::loadSettings();
  EXPECT_EQ(base::mirror.countIn, 4);
}

TEST_F(SettingsFile, StoredBindingsGoThroughTheKeyMerger) {
  double seen = -1;
  base::hooks.keysDefault = [] { return base::newObj(); };
  base::hooks.keysLoad = [&seen](const base::ObjP& k, double ver) {
    seen = ver;
    auto o = base::newObj();
    o->Set("n", base::Value(double(k->kv.size())));
    return o;
  };
  writeFile(file(), R"({"keys":{"play":["space"]},"keysVer":2})");
  base::loadSettings();
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(base::toJSON(base::settings->Get("keys").first), R"({"n":1})");
}

TEST_F(SettingsFile, BrokenFilesAreKeptAside) {
  const std::string big(50 * 1024 * 1024, '[');
  const std::string cases[] = {"", "{\"tempo\":1", "[1]", std::string("\x00\xff\x01", 3), big};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size());
    ::unlink((file() + ".broken").c_str());
    writeFile(file(), text);
    base::loadSettings();
    EXPECT_EQ(base::settings->Num("tempo").first, 120);
    EXPECT_FALSE(exists(file()));
    EXPECT_EQ(readFile(file() + ".broken"), text);
    base::applySettings();
    EXPECT_EQ(base::noticeText,
              "settings could not be read: defaults in use, the old file is settings.json.broken");
    // Once shown, it does not come back with the next application.
    base::noticeText.clear();
    base::applySettings();
    EXPECT_EQ(base::noticeText, "");
  }
  // The 50 MB file kept aside is not left behind in the temporary folder.
  ::unlink((file() + ".broken").c_str());
}

TEST_F(SettingsFile, AnOlderBrokenFileStays) {
  writeFile(file() + ".broken", "old");
  writeFile(file(), "new{");
  base::loadSettings();
  EXPECT_EQ(readFile(file() + ".broken"), "old");
  EXPECT_EQ(readFile(file() + ".broken.2"), "new{");
}

TEST_F(SettingsFile, AMissingFileIsSilent) {
  base::loadSettings();
  base::applySettings();
  EXPECT_EQ(base::noticeText, "");
  EXPECT_FALSE(exists(file() + ".broken"));
  EXPECT_EQ(base::toJSON(base::bootSET), R"({"sampleRate":"system"})");
}

TEST_F(SettingsFile, WritersWriteTheWorkingCopyToo) {
  base::loadSettings();
  base::workCopy = base::cloneObj(base::settings);
  base::setWrite("buffer", base::Value(1024.0));
  EXPECT_EQ(base::workCopy->Num("buffer").first, 1024);
  EXPECT_EQ(base::settings->Num("buffer").first, 1024);
  base::workCopy = nullptr;
}

TEST(SettingsRead, Limits) {
  struct Case {
    const char* json;
    double zoom, fps, tempo, num, den;
  };
  const Case cases[] = {
      {R"({})", 1, 0, 120, 4, 4},
      {R"({"zoom":null,"fps":null,"tempo":null,"num":null,"den":null})", 1, 0, 120, 4, 4},
      {R"({"zoom":[1],"fps":[],"tempo":{},"num":"3","den":true})", 1, 0, 120, 4, 4},
      {R"({"zoom":-1e308,"fps":-1e308,"tempo":-1e308,"num":-1e308,"den":-1e308})", 1, 0, 120, 4, 4},
      {R"({"zoom":0,"fps":0.5,"tempo":0,"num":0,"den":0})", 1, 0, 120, 4, 4},
      {R"({"zoom":4.5,"fps":1,"tempo":-3,"num":2.5,"den":3})", 1, 1, 120, 4, 4},
      {R"({"zoom":4,"fps":60,"tempo":174,"num":7,"den":8})", 4, 60, 174, 7, 8},
      {R"({"zoom":1e308,"num":1e308,"den":16})", 1, 0, 120, 1e308, 16},
      {R"({"zoom":0.5,"den":2})", 0.5, 0, 120, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto [v, ok] = base::parseJSON(c.json);
    ASSERT_TRUE(ok);
    const base::Obj& o = *v.obj();
    EXPECT_EQ(base::zoomOf(o), c.zoom);
    EXPECT_EQ(base::fpsOf(o), c.fps);
    EXPECT_EQ(base::newTempo(o), c.tempo);
    EXPECT_EQ(base::newNum(o), c.num);
    EXPECT_EQ(base::newDen(o), c.den);
  }
}

TEST(SettingsRead, JsonEqAndFlags) {
  base::Value one(1.0), almost(1.0000001), text("1");
  EXPECT_TRUE(base::jsonEq(&one, &one));
  EXPECT_FALSE(base::jsonEq(&one, &almost));
  EXPECT_FALSE(base::jsonEq(&one, &text));
  base::Value null;
  EXPECT_TRUE(base::jsonEq(nullptr, &null));
  auto [v, ok] = base::parseJSON(R"({"a":true,"b":"true","c":1})");
  for (const char* k : {"b", "c", "d"}) EXPECT_FALSE(base::flagOn(*v.obj(), k)) << k;
  EXPECT_TRUE(base::flagOn(*v.obj(), "a"));
}

}  // namespace
