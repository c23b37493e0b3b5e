// Patches: lists, loading, stepping, the user store and its bad inputs, the settings history, the
// patch header's actions and the patch picker.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/home.h"
#include "base/safewrite.h"
#include "base/store.h"
#include "base/toast.h"
#include "devices/frames.h"
#include "devices/keys.h"
#include "devices/pickers.h"
#include "ui/paint.h"
#include "lone_fork.h"

using namespace devices;

namespace {

// A text that does not parse fails the test without stopping it, since EXPECT_TRUE is not fatal,
// and objP() is still called on the result.
base::ObjP parse(const std::string& t) {
  auto [v, ok] = base::parseJSON(t);
  EXPECT_TRUE(ok) << t;
  return v.objP();
}
// Keys come out in the order the object holds them, so comparing these strings checks key order as
// well as values.
std::string J(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

// A device with a flat set of values, defaults, optional presets and a record of its calls.
struct PDev {
  Device d;
  base::ObjP cur;
  int setCalls = 0;
  std::vector<std::string> presetNames;
  int presetLoaded = -1;
  int settles = 0, edits = 0;
  // The callbacks below capture `this`, so a PDev has to stay where it was built: a copied or
  // moved one would still read and write the first object's fields.
  explicit PDev(const std::string& code = "xq-9", bool defaults = true) {
    d.code = code;
    d.D = std::make_shared<DevDef>(DevDef{code, "instrument", code, 900, 600, false, {}});
    // "sc" and "targets" are here to be left alone: the tests expect loading a patch not to change
    // them and storing one not to write them.
    cur = parse(R"({"cut":0.5,"res":0.2,"sc":"t1","targets":"[]"})");
    d.inst = std::make_shared<Inst>();
    // Returns a clone because setParams changes `cur` in place. Handing out `cur` itself would let
    // later changes alter settings already put in the history.
    d.inst->getParams = [this] { return base::cloneObj(cur); };
    // Merges instead of replacing: a key missing from `o` keeps its value. The expected settings
    // after each load depend on this. Each call counts once, however many keys it brings.
    d.inst->setParams = [this](const base::Obj& o) {
      setCalls++;
      for (auto& e : o.kv) cur->Set(e.K, base::cloneJSON(e.V));
    };
    if (defaults) d.inst->defaults = [] { return parse(R"({"cut":0.1,"res":0.9,"env":0.3})"); };
    d.inst->settle = [this] { settles++; };
    d.host.edited = [this] { edits++; };
  }
  void presets(std::vector<std::string> n) {
    presetNames = std::move(n);
    d.inst->presets = [this] { return presetNames; };
    d.inst->preset = [this](int i) { presetLoaded = i; };
  }
};

// Gives the raw bytes of the store file, so tests can check its exact form. A missing file reads
// as an empty string.
std::string storeText() {
  std::ifstream f(base::dataDir() + "/patches.json");
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Patches : PaintFixture {
  std::map<std::string, std::string> files;
  void SetUp() override {
    PaintFixture::SetUp();
    tempHome();
    std::filesystem::remove(base::dataDir() + "/patches.json");
    std::filesystem::remove(base::dataDir() + "/patches.broken.json");
    pst = {};
    deletedPatches.clear();
    clearFactoryCache();
    // Stands in for the factory files: a code absent from `files` counts as having no file, which
    // differs from a file holding an empty list. Results are cached elsewhere, so a test that
    // fills `files` after a list was read must call clearFactoryCache().
    pst.factorySource = [this](const std::string& code) -> std::optional<std::string> {
      auto it = files.find(code);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    devices::hooks = {};
    base::safeFs = base::realFs();
  }
  // The callbacks in `pst` and `hooks` capture the fixture, so they are dropped before it goes.
  // The file functions are restored too, because a test that stops early may leave its failing
  // rename in place.
  void TearDown() override {
    base::safeFs = base::realFs();
    devices::hooks = {};
    pst = {};
    PaintFixture::TearDown();
  }
  std::vector<std::string> names(const Device& d) {
    std::vector<std::string> n;
    for (auto& e : patchList(d)) n.push_back(e.name);
    return n;
  }
};

TEST_F(Patches, ListOrderAndStepWrap) {
  PDev p;
  EXPECT_EQ(names(p.d), (std::vector<std::string>{"init"}));
  // With "init" as the only entry, a step either way wraps round to "init" itself.
  patchStep(p.d, 1);
  EXPECT_EQ(p.d.patch, "init");
  patchStep(p.d, -1);
  EXPECT_EQ(p.d.patch, "init");

  // Only three of these six entries are usable: 7 is no object, and the empty and the numeric name
  // are dropped. "dark" stays although its params are a list, and the second "warm" stays as an
  // entry of its own.
  files["xq-9"] = R"([{"name":"warm","params":{"cut":0.3}},7,{"name":""},{"name":3},{"name":"dark","params":[1]},{"name":"warm"}])";
  clearFactoryCache();  // the list above was read (and kept) while the file was missing
  p.presets({"p one", "p two"});
  storePatch(p.d, "zeta");
  storePatch(p.d, "Alpha");
  storePatch(p.d, "beta");
  // The groups keep a fixed order: init, presets, factory file, user patches. Only the user
  // patches are sorted, by bytes, so "Alpha" comes before "beta" although it was stored after
  // "zeta".
  EXPECT_EQ(names(p.d),
            (std::vector<std::string>{"init", "p one", "p two", "warm", "dark", "warm", "Alpha", "beta", "zeta"}));
  struct {
    const char* from;
    int dir;
    const char* to;
  } steps[] = {{"", 1, "init"},      {"", -1, "zeta"},      {"random", 1, "init"}, {"init", -1, "zeta"},
               {"zeta", 1, "init"}, {"warm", 1, "Alpha"}, {"p two", 1, "warm"}, {"Alpha", -1, "warm"}};
  // A name that is not in the list, such as "" or "random", steps forward to the first entry and
  // back to the last. For a repeated name the last position counts: "warm" sits at 3 and 5, and
  // one step on gives "Alpha" at 6, not "dark" at 4.
  for (auto& s : steps) {
    p.d.patch = s.from;
    patchStep(p.d, s.dir);
    EXPECT_EQ(p.d.patch, s.to) << s.from << " " << s.dir;
  }
  // A factory file is read once per run, even when it changes.
  files["xq-9"] = "[]";
  EXPECT_EQ(factoryPatches("xq-9").size(), 3u);
}

TEST_F(Patches, LoadingByKind) {
  files["xq-9"] = R"([{"name":"warm","params":{"env":0.7,"new":1,"sc":"other","macros":"x"}}])";
  PDev p;
  // The result starts with the keys of the defaults in their order and adds unknown keys after
  // them. Of the two "res" entries the later one, 0.6, wins, and "env" falls back to its default
  // 0.3.
  auto over = overDefaults(p.d, *parse(R"({"new":1,"res":0.4,"cut":0.2,"res":0.6})"));
  EXPECT_EQ(J(over), R"({"cut":0.2,"res":0.6,"env":0.3,"new":1})");

  // The third argument says where the patch comes from: -3 the factory file, -2 the user store, -1
  // init, and 0 or more the index of a preset. "warm" is laid over the defaults, so cut and res
  // become 0.1 and 0.9 and env takes the patch's 0.7, while its "sc" and "macros" are not applied.
  loadPatch(p.d, "warm", -3, 0);
  EXPECT_EQ(J(p.cur), R"({"cut":0.1,"res":0.9,"sc":"t1","targets":"[]","env":0.7,"new":1})");
  EXPECT_EQ(p.d.patch, "warm");
  EXPECT_EQ(p.d.undo.size(), 1u);
  EXPECT_EQ(p.settles, 1);
  EXPECT_EQ(p.edits, 1);

  // A user patch holds complete settings: not laid over the defaults; empty records pruned.
  userStore = parse(R"({"xq-9":{"mine":{"cut":0.8,"sub":{},"scid":3,"macro expr":"y"}}})");
  // "env" stays at 0.7 here, where laying the patch over the defaults would have put it back to
  // 0.3. "sub", "scid" and "macro expr" never reach the device.
  loadPatch(p.d, "mine", -2, 0);
  EXPECT_EQ(J(p.cur), R"({"cut":0.8,"res":0.9,"sc":"t1","targets":"[]","env":0.7,"new":1})");

  // A patch another window removed meanwhile: nothing applied, name and history kept.
  size_t before = p.d.undo.size();
  int calls = p.setCalls;
  loadPatch(p.d, "gone", -2, 0);
  EXPECT_EQ(p.d.patch, "mine");
  EXPECT_EQ(p.d.undo.size(), before);
  EXPECT_EQ(p.setCalls, calls);
  EXPECT_EQ(base::noticeText, "the patch gone is gone");

  p.presets({"a", "b"});
  loadPatch(p.d, "b", 1, 0);
  EXPECT_EQ(p.presetLoaded, 1);
  EXPECT_EQ(p.d.patch, "b");
  // Without defaults, "init" has nothing to set, yet the load still takes the name and adds a
  // history record.
  PDev bare("xq-8", false);
  loadPatch(bare.d, "init", -1, 0);
  EXPECT_EQ(bare.setCalls, 0);
  EXPECT_EQ(bare.d.patch, "init");
  EXPECT_EQ(bare.d.undo.size(), 1u);
  // "new" keeps its 1 because the defaults do not name it and setParams only merges.
  loadPatch(p.d, "init", -1, 0);
  EXPECT_EQ(J(p.cur), R"({"cut":0.1,"res":0.9,"sc":"t1","targets":"[]","env":0.3,"new":1})");
  // Back returns to the settings before the load, keys the patch did not change included.
  devBack(p.d);
  // The values are those of before "init", but the patch name is cleared, not set back to "b".
  EXPECT_EQ(p.cur->Num("env").first, 0.7);
  EXPECT_EQ(p.d.patch, "");
}

TEST_F(Patches, StoreFormAndReplaceInPlace) {
  PDev p;
  EXPECT_TRUE(storePatch(p.d, "one"));
  p.cur->Set("cut", 0.25);
  storePatch(p.d, "two");
  p.cur->Set("cut", 0.75);
  // Storing under an existing name replaces the record where it stands: "one" gets cut 0.75 and
  // still comes before "two" in the file.
  storePatch(p.d, "one");
  PDev other("xr-9");
  storePatch(other.d, "x");
  std::string text = storeText();
  EXPECT_EQ(text, R"({"xq-9":{"one":{"cut":0.75,"res":0.2},"two":{"cut":0.25,"res":0.2}},"xr-9":{"x":{"cut":0.5,"res":0.2}}})");
  EXPECT_EQ(p.d.patch, "one");
  // Python's json reads the same keys in the same order.
  FILE* py = popen(("python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                    "print(','.join(k+':'+'/'.join(v) for k,v in d.items()))\" " +
                    base::dataDir() + "/patches.json 2>/dev/null")
                       .c_str(),
                   "r");
  ASSERT_TRUE(py);
  char buf[256] = {};
  // One byte less than the buffer is read, so the zero-filled array always ends in a zero and can
  // be turned into a string.
  size_t n = fread(buf, 1, sizeof buf - 1, py);
  // The pipe is closed before the skip below, so the child process is collected on either way out.
  int rc = pclose(py);
  if (rc != 0 || n == 0) GTEST_SKIP() << "python3 is not available";
  EXPECT_EQ(std::string(buf), "xq-9:one/two,xr-9:x\n");
}

TEST_F(Patches, NamesCleanAndSortByBytes) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"  a <b>  &\"c  ", "a b  c"}, {" <>&\" ", ""}, {"plain", "plain"}, {"\tx\n", "x"}};
  // The characters < > & and " are removed and the ends trimmed, but inner spaces stay: in the
  // first case the two spaces before c survive. A name made only of such characters becomes empty.
  for (auto& c : cases) EXPECT_EQ(cleanPatchName(c.in), c.out) << c.in;
  userStore = parse(R"({"xq-9":{"b":{},"B":{},"a":{},"\u00e9":{},"Z":{}}})");
  PDev p;
  // Byte order puts capitals first (B is 0x42, Z 0x5a, a 0x61) and the accented letter last, as
  // its UTF-8 form starts with 0xc3.
  EXPECT_EQ(userPatches(p.d), (std::vector<std::string>{"B", "Z", "a", "b", "\xc3\xa9"}));
}

TEST_F(Patches, BadStoresListWhatCanBeRead) {
  std::string huge(10000, 'n');
  std::string big = "{\"xq-9\":{\"pad\":{\"blob\":\"" + std::string(5 << 20, 'x') + "\"},\"ok\":{}}}";
  // In the third case the first of two equal codes counts, and as it is the number 5 there are no
  // patches. Names are listed as they stand in the file: marks that cleanPatchName would remove,
  // invalid UTF-8 and 10000 characters all come through. The last case puts a 5 MiB value beside a
  // small patch.
  struct {
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"[1,2]", {}},
      {"not json", {}},
      {R"({"xq-9":5,"xq-9":{"shadowed":{}}})", {}},
      {R"({"xq-9":{"<b>&\"":{"cut":0.1}}})", {"<b>&\""}},
      {"{\"xq-9\":{\"bad\xff\xfe\":{}}}", {"bad\xff\xfe"}},
      {"{\"xq-9\":{\"" + huge + "\":{}}}", {huge}},
      {big, {"ok", "pad"}},
  };
  for (auto& c : cases) {
    // The store in memory is emptied first, so a text that cannot be read does not show the
    // patches of the case before it.
    userStore = base::newObj();
    base::storeSet("patches", c.text);
    loadPatches();
    PDev p;
    auto got = userPatches(p.d);
    EXPECT_EQ(got.size(), c.names.size()) << c.text.substr(0, 60);
    // A wrong count has already failed above. This check keeps the loop from indexing past the
    // shorter list, and the remaining cases still run.
    if (got.size() == c.names.size()) {
      for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], c.names[i]);
    }
    patchStep(p.d, -1);  // loading the last entry of what was read does not crash
  }
  // A code that maps to a non-object gets an object on its first store.
  base::storeSet("patches", R"({"xq-9":"x","zz":1})");
  loadPatches();
  PDev p;
  // The text stored under "xq-9" gives way to an object at the same place, and the unrelated
  // "zz":1 is written back unchanged.
  storePatch(p.d, "first");
  EXPECT_EQ(storeText(), R"({"xq-9":{"first":{"cut":0.5,"res":0.2}},"zz":1})");
}

TEST_F(Patches, ADamagedStoreIsKeptAsideAndFailedWritesAreTold) {
  base::storeSet("patches", "{broken");
  loadPatches();
  PDev p;
  // The store succeeds on a fresh file, while the unreadable text is kept byte for byte under the
  // other name.
  EXPECT_TRUE(storePatch(p.d, "new"));
  std::ifstream kept(base::dataDir() + "/patches.broken.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{broken");
  EXPECT_EQ(storeText(), R"({"xq-9":{"new":{"cut":0.5,"res":0.2}}})");

  // Makes the rename step of the save fail. The store must then return false and leave the file as
  // it was, so "again" does not appear in it.
  base::safeFs.rename = [](const char*, const char*) {
    errno = EACCES;
    return -1;
  };
  base::noticeText.clear();
  EXPECT_FALSE(storePatch(p.d, "again"));
  // rfind with position 0 tests for a prefix only, which leaves the system's error text after it
  // open.
  EXPECT_EQ(base::noticeText.rfind("patches not saved: ", 0), 0u) << base::noticeText;
  base::safeFs = base::realFs();
  EXPECT_EQ(storeText(), R"({"xq-9":{"new":{"cut":0.5,"res":0.2}}})");
}

TEST_F(Patches, APatchStoredByAnotherProcessSurvives) {
  PDev p;
  storePatch(p.d, "mine");
  pid_t child = qvtest::forkAlone();
  ASSERT_GE(child, 0);
  // A failed expectation in the child would not reach the parent's test run, so the result travels
  // in the exit status. _exit also keeps the child from running the destructors and exit handlers
  // it inherited.
  if (child == 0) {
    // The other window: its own memory, the same store file.
    PDev q("xr-9");
    // Emptying the copied memory leaves the child knowing nothing of "mine". That patch can only
    // survive if storePatch takes in what the file holds before it writes.
    userStore = base::newObj();
    bool ok = storePatch(q.d, "theirs");
    _exit(ok ? 0 : 1);
  }
  int st = 0;
  // The parent waits so that "theirs" is surely on disk before its own next store. Its memory has
  // no "xr-9", so the expected text again needs the file to be merged in.
  waitpid(child, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  storePatch(p.d, "mine too");
  EXPECT_EQ(storeText(),
            R"({"xq-9":{"mine":{"cut":0.5,"res":0.2},"mine too":{"cut":0.5,"res":0.2}},"xr-9":{"theirs":{"cut":0.5,"res":0.2}}})");
}

TEST_F(Patches, FortyRandomizesAndFortyBacks) {
  PDev p;
  std::vector<double> seen;
  p.d.inst->bar = std::make_shared<ui::Dev>();
  // The button writes the number of draws so far, so forty randomizes set cut to 0, 1, up to 39,
  // and every restored value shows which record it came from.
  p.d.inst->bar->rnd = ui::tb(nullptr, "randomize", labelFont, [&](ui::Btn&) {
    p.cur->Set("cut", double(seen.size()));
    seen.push_back(double(seen.size()));
  });
  p.cur->Set("cut", -1.0);
  for (int i = 0; i < 40; i++) devRandomize(p.d);
  EXPECT_EQ(p.d.patch, "random");
  // Forty records were added, holding the values before each draw: -1, 0, up to 38. The history
  // keeps the newest 32, which are 7 to 38.
  EXPECT_EQ(p.d.undo.size(), 32u);
  std::vector<double> back;
  for (int i = 0; i < 40; i++) {
    devBack(p.d);
    back.push_back(p.cur->Num("cut").first);
  }
  // 32 restores, newest first, down to the value before the ninth randomize; then nothing.
  for (int i = 0; i < 32; i++) EXPECT_EQ(back[size_t(i)], 38 - i) << i;
  // The last eight calls find the history empty and leave the value at 7.
  for (int i = 32; i < 40; i++) EXPECT_EQ(back[size_t(i)], 7);
  EXPECT_EQ(p.d.patch, "");
}

TEST_F(Patches, RandomizeWithoutAFrameButtonSetsEachKeyOnItsOwn) {
  PDev p;
  p.cur = parse(R"({"cut":0.5,"res":0.2,"on":true,"name":"x","big":7})");
  int before = p.setCalls;
  devRandomize(p.d);
  // With no bar there is no randomize button to press, so the settings go through setParams in
  // separate calls. "on" and "big" must still read as before, "cut" must land in [0, 1), and
  // settle runs once for the whole draw, not once per call.
  EXPECT_EQ(p.setCalls - before, 3);
  EXPECT_TRUE(p.cur->find("on")->boolean());
  double cut = p.cur->Num("cut").first;
  EXPECT_TRUE(cut >= 0 && cut < 1);
  EXPECT_EQ(p.cur->Num("big").first, 7);
  EXPECT_EQ(p.settles, 1);
  int evolves = 0;
  p.d.inst->bar = std::make_shared<ui::Dev>();
  p.d.inst->bar->evolve = [&] { evolves++; };
  devEvolve(p.d);
  EXPECT_EQ(evolves, 1);
  EXPECT_EQ(p.d.patch, "");
  // One record is from the randomize and one from the evolve, so evolving can be taken back too.
  EXPECT_EQ(p.d.undo.size(), 2u);
  Device empty;
  devBack(empty);  // nothing to go back to: nothing at all
  EXPECT_EQ(empty.patch, "");
}

// A device that keeps the text of its settings as it last read them, and takes a text equal to
// that as nothing new (as a plug-in's host does with its state): "back" right after a random draw,
// before anything read the drawn settings, still brings the kept ones back.
TEST_F(Patches, BackRightAfterARandomDrawRestoresADeviceThatCachesItsSettings) {
  PDev p;
  std::string live = "a", cached;
  // Reading is what updates `cached`. The draw changes only `live`, so until the next read
  // `cached` still says "a".
  p.d.inst->getParams = [&] {
    cached = live;
    auto o = base::newObj();
    o->Set("state", base::Value(live));
    return o;
  };
  // A text equal to `cached` is ignored. Right after the draw that text is "a", exactly what going
  // back wants to set, so devBack has to read the settings once before it writes. Without that
  // read, `live` would stay "drawn".
  p.d.inst->setParams = [&](const base::Obj& o) {
    auto [st, ok] = o.Str("state");
    if (!ok || st == cached) return;
    live = cached = st;
  };
  p.d.inst->bar = std::make_shared<ui::Dev>();
  p.d.inst->bar->rnd = ui::tb(nullptr, "randomize", labelFont, [&](ui::Btn&) { live = "drawn"; });
  devRandomize(p.d);
  ASSERT_EQ(live, "drawn");
  devBack(p.d);
  EXPECT_EQ(live, "a");
}

// ---- the header's actions ----

struct Header : Patches {
  std::vector<std::string> asked;
  std::vector<askBtn> buttons;
  void SetUp() override {
    Patches::SetUp();
    // Records each question in place of opening a dialog. Only the first text line is kept, and
    // `buttons` holds those of the latest question, so a test answers by calling act() on one of
    // them.
    devices::hooks.openAsk = [this](const std::string& kind, const std::string& head,
                                    const std::vector<std::string>& lines, const std::vector<askBtn>& b) {
      asked.push_back(kind + "|" + head + "|" + (lines.empty() ? "" : lines[0]));
      buttons = b;
    };
    ui::initRename();
  }
  std::vector<std::string> labels(Device& d) {
    std::vector<std::string> l;
    for (auto& a : patchActs(d, nullptr)) l.push_back(a.label);
    return l;
  }
  // Returns after the first match, so an action runs once even when two share a label. The list is
  // built anew on each call, as the actions on offer change with the current patch and the store.
  void run(Device& d, const std::string& label) {
    for (auto& a : patchActs(d, nullptr))
      if (a.label == label) return a.fn();
    ADD_FAILURE() << "no action " << label;
  }
  // Ends the rename as a user would: the text goes into the shared field, then it is committed, or
  // dropped when `commit` is false.
  void type(const std::string& s, bool commit = true) {
    ui::renameIn->setValue(s);
    ui::endRename(commit);
  }
};

TEST_F(Header, ActionsOfferedByTheCurrentPatch) {
  files["xq-9"] = R"([{"name":"warm","params":{}}])";
  PDev p;
  EXPECT_EQ(labels(p.d), (std::vector<std::string>{"save as"}));
  p.d.patch = "init";
  run(p.d, "save as");
  // "init" is not proposed as a name, so the field starts empty. The blanks typed next clean to an
  // empty name, and nothing is stored.
  EXPECT_EQ(ui::renameIn->value(), "");
  type("   ");
  EXPECT_TRUE(userPatches(p.d).empty());
  // "save as" from a factory patch starts from its name and stores a user patch beside it.
  p.d.patch = "warm";
  run(p.d, "save as");
  EXPECT_EQ(ui::renameIn->value(), "warm");
  type("warm");
  EXPECT_EQ(userPatches(p.d), (std::vector<std::string>{"warm"}));
  EXPECT_EQ(labels(p.d), (std::vector<std::string>{"save", "save as", "rename", "delete"}));
  EXPECT_EQ(names(p.d), (std::vector<std::string>{"init", "warm", "warm"}));

  run(p.d, "save as");
  // The name is taken, so this only asks. The store changes when the second button's act() runs.
  type("warm", true);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "patch|replace warm?|a patch named warm already exists. saving replaces it.");
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].label, "cancel");
  EXPECT_TRUE(buttons[1].primary);
  EXPECT_EQ(buttons[1].label, "replace");
  // The settings change while the question is open, and 0.9 is what gets stored: replacing reads
  // the device when the button is pressed, not when the question was asked.
  p.cur->Set("cut", 0.9);
  buttons[1].act();
  EXPECT_EQ(userStore->find("xq-9")->obj()->find("warm")->obj()->Num("cut").first, 0.9);

  run(p.d, "rename");
  type("cold");
  EXPECT_EQ(p.d.patch, "cold");
  storePatch(p.d, "hot");
  // storePatch made "hot" the current patch, so "cold" is set again to be the one renamed. Unlike
  // "save as", a rename to a taken name is refused with a notice, with no offer to replace.
  p.d.patch = "cold";
  run(p.d, "rename");
  type("hot");
  EXPECT_EQ(base::noticeText, "a patch named hot already exists");
  EXPECT_EQ(p.d.patch, "cold");

  run(p.d, "delete");
  EXPECT_EQ(asked.back(), "patch|delete cold?|the patch leaves your list. restore in this menu brings it back until you quit.");
  buttons[1].act();
  EXPECT_EQ(p.d.patch, "");
  // "hot" is still stored, but with no current patch there is nothing to save over, rename or
  // delete.
  EXPECT_EQ(labels(p.d), (std::vector<std::string>{"save as", "restore cold"}));
}

TEST_F(Header, RestoreNeverOverwrites) {
  PDev p;
  std::string longName(50, 'q');
  storePatch(p.d, longName);
  deletePatch(p.d, longName);
  // Only the label is shortened, to 40 characters and three dots. The restore further down still
  // brings back the full name of 50.
  EXPECT_EQ(labels(p.d).back(), "restore " + std::string(40, 'q') + "...");
  p.cur->Set("cut", 0.1);
  storePatch(p.d, longName);
  p.cur->Set("cut", 0.2);
  storePatch(p.d, longName + " restored");
  // Both the name and the name with " restored" are taken, so the number 2 is added. The cut
  // values tell the records apart: 0.5 is the deleted one, 0.1 and 0.2 those stored since, which
  // must stay as they are.
  run(p.d, "restore " + std::string(40, 'q') + "...");
  EXPECT_EQ(base::noticeText, "restored " + longName + " restored 2");
  auto* rec = userStore->find("xq-9")->obj();
  EXPECT_EQ(rec->find(longName)->obj()->Num("cut").first, 0.1);
  EXPECT_EQ(rec->find(longName + " restored")->obj()->Num("cut").first, 0.2);
  EXPECT_EQ(rec->find(longName + " restored 2")->obj()->Num("cut").first, 0.5);
  EXPECT_EQ(labels(p.d), (std::vector<std::string>{"save", "save as", "rename", "delete"}));
  deletePatch(p.d, "not there");
  // The restored patch has left the list of deleted ones, and deleting a name that does not exist
  // adds no entry for the device.
  EXPECT_EQ(deletedPatches.count("xq-9"), 0u);
}

TEST_F(Header, ShorteningCutsWholeCharacters) {
  // Each pass drops a whole character of the name (never of the shown text) and the loop ends.
  std::string wide = "\xe7\x95\x8c";  // one three-byte character
  // A single character that is too wide comes back whole and without dots, as there is nothing
  // left to drop.
  EXPECT_EQ(fitName(wide, labelFont, 1), wide);
  std::string name;
  for (int i = 0; i < 30; i++) name += "\xc3\xa9";
  std::string s = fitName(name, labelFont, 80);
  EXPECT_LE(ui::textW(s, labelFont), 80);
  EXPECT_EQ(s.substr(s.size() - 2), "..");
  // A character cut in the middle would decode to U+FFFD, so its absence shows that only whole
  // ones were dropped.
  EXPECT_EQ(ui::utf32(s).find(U'\uFFFD'), std::u32string::npos);
  // Even at width 0 one character is kept before the dots.
  EXPECT_EQ(fitName("ab", labelFont, 0), "a..");
  EXPECT_EQ(cut40(std::string(40, 'x')), std::string(40, 'x'));
  std::string accents;
  for (int i = 0; i < 41; i++) accents += "\xc3\xa9";
  std::string c = cut40(accents);
  // 41 two-byte characters become 40 plus three dots. The limit counts characters, not bytes, and
  // exactly 40 pass uncut.
  EXPECT_EQ(ui::utf8Count(c), 43u);
  EXPECT_EQ(ui::utf32(c).find(U'\uFFFD'), std::u32string::npos);
}

TEST_F(Header, PatchButtonZonesAndPixels) {
  patchPick = patchPicker{};
  patchPick.init();
  ui::ui.top->Add(patchPick.el);
  Host h;
  fxShellCfg cf;
  cf.code = "xq-9";
  cf.label = "eq";
  auto s = newFxShell(h, cf);
  PDev p;
  p.d.inst->bar = s->d;
  p.d.inst->el = s->d->el;
  topline(p.d);
  ui::ui.body->Add(s->d->el);
  s->layout();
  storePatch(p.d, "a");
  storePatch(p.d, "b");
  p.d.patch = "a";
  ui::El* pb = p.d.patchEl;
  ASSERT_TRUE(pb);
  // The absolute position read next is only valid once the layout is done.
  ui::ui.layoutDone();
  double x0 = pb->ax, y0 = pb->ay + pb->R.H / 2;
  EXPECT_EQ(pb->R.W, 112);
  auto click = [&](double x) {
    ui::ui.pointerMove(x0 + x, y0);
    ui::ui.pointerDown(0);
    ui::ui.pointerUp(0);
  };
  // The button is 112 wide with an arrow in the 14 at each end. From "a" in the list init, a, b,
  // the left arrow gives "init" and the right one "a" again. The middle, at 56, opens and closes
  // the picker.
  click(5);
  EXPECT_EQ(p.d.patch, "init");
  click(108);
  EXPECT_EQ(p.d.patch, "a");
  ui::ui.pointerMove(x0 + 5, y0);
  auto px = paint(900, 300);
  // The left arrow lights in slot 6 while the pointer is over it, the right one stays in slot 5.
  EXPECT_GT(px.count(int(x0), int(pb->ay), int(x0 + 14), int(pb->ay + pb->R.H), ui::pal[6]), 0);
  EXPECT_EQ(px.count(int(x0 + 98), int(pb->ay), int(x0 + 112), int(pb->ay + pb->R.H), ui::pal[6]), 0);
  ui::ui.pointerMove(x0 + 56, y0);
  ui::ui.wheel(0, 100);
  EXPECT_EQ(p.d.patch, "b");
  click(56);
  EXPECT_TRUE(patchPick.open);
  click(56);
  EXPECT_FALSE(patchPick.open);
}

// ---- the patch picker ----

struct Picker : Header {
  PDev p;
  ui::ElP opener;
  void SetUp() override {
    Header::SetUp();
    patchPick = patchPicker{};
    patchPick.init();
    ui::ui.top->Add(patchPick.el);
    opener = box(ui::ui.body, 100, 50, 112, 24, "tb");
    ui::ui.layoutDone();
  }
  void fill(int n) {
    std::string f = "[";
    // Numbers from 1000 on all have four digits, so sorting by text gives the same order as
    // counting.
    for (int i = 0; i < n; i++) f += std::string(i ? "," : "") + "{\"name\":\"f" + std::to_string(1000 + i) + "\"}";
    files["xq-9"] = f + "]";
    clearFactoryCache();
  }
};

TEST_F(Picker, OrderPagesAndCells) {
  files["xq-9"] = R"([{"name":"beta"},{"name":"Alpha"},{"name":"alpha"},{"name":"zulu"},{"name":"init"}])";
  storePatch(p.d, "Beta");
  p.d.patch = "Beta";
  patchPick.show(p.d, opener.get());
  std::vector<std::string> all;
  for (auto& e : patchPick.all) all.push_back(e.name + (e.factory == -2 ? "*" : ""));
  // "init" leads, and the rest are sorted without regard to case. Names equal but for case keep
  // the order of the patch list, so the factory "beta" precedes the user's "Beta". The factory
  // entry that happens to be called "init" is sorted like any other.
  EXPECT_EQ(all, (std::vector<std::string>{"init", "Alpha", "alpha", "beta", "Beta*", "init", "zulu"}));
  EXPECT_EQ(patchPick.cur, 4);
  EXPECT_EQ(patchPick.el->R.X, 100);
  EXPECT_EQ(patchPick.el->R.Y, 50 + 24 + 4);
  // Cells fill by column: 12 a column, 152 apart.
  EXPECT_EQ(patchPick.cellAt(12, 44), 0);
  EXPECT_EQ(patchPick.cellAt(12 + 143.9, 44 + 19.9), 0);
  // A cell is 144 wide and the columns are 152 apart, so this point lies in the 8 wide gap, which
  // belongs to no cell.
  EXPECT_EQ(patchPick.cellAt(12 + 144, 44), -1);
  EXPECT_EQ(patchPick.cellAt(12, 44 + 20 * 6), 6);
  EXPECT_EQ(patchPick.cellAt(12, 44 + 20 * 7), -1);  // no entry there
  patchPick.close();

  fill(99);
  p.d.patch = "";
  patchPick.show(p.d, opener.get());
  // 99 factory patches, "init" and the user's "Beta". A page holds 4 columns of 12, so 101 entries
  // take pages of 48, 48 and 5.
  EXPECT_EQ(patchPick.shown.size(), 101u);
  EXPECT_EQ(patchPick.pages(), 3);
  EXPECT_EQ(patchPick.cellAt(12 + 152, 44), 12);
  EXPECT_EQ(patchPick.cellAt(12 + 152 * 3, 44 + 20 * 11), 47);
  patchPick.flip(1);
  patchPick.flip(1);
  EXPECT_EQ(patchPick.page, 2);
  // Flipping puts the cursor on the first entry of the new page, 2 * 48 = 96. Past either end the
  // pages wrap.
  EXPECT_EQ(patchPick.cur, 96);
  patchPick.flip(1);
  EXPECT_EQ(patchPick.page, 0);
  EXPECT_EQ(patchPick.cur, 0);
  patchPick.flip(-1);
  EXPECT_EQ(patchPick.page, 2);
  EXPECT_EQ(patchPick.pageAt(530, 300), -1);
  EXPECT_EQ(patchPick.pageAt(619, 315), 1);
  EXPECT_EQ(patchPick.pageAt(620, 300), 0);
  // cellAt counts over the whole list, not the page: the second cell of page 2 is entry 97. Two
  // entries stand before f1000, so 97 is f1095.
  patchPick.load(patchPick.cellAt(12, 44 + 20));
  EXPECT_FALSE(patchPick.open);
  EXPECT_EQ(p.d.patch, "f1095");  // "init", the user patch "Beta", then f1000 on
}

TEST_F(Picker, SearchWordsAndKeys) {
  files["xq-9"] = R"([{"name":"Warm Pad"},{"name":"pad warm"},{"name":"cold pad"},{"name":"warmish"}])";
  patchPick.show(p.d, opener.get());
  auto shownNames = [&] {
    std::vector<std::string> n;
    for (int i : patchPick.shown) n.push_back(patchPick.all[size_t(i)].name);
    return n;
  };
  // The words may come in any order, case and extra spaces do not matter, and each word must
  // occur: "cold pad" lacks warm and "warmish" lacks pad.
  patchPick.in->setValue("  PAD   warm ");
  patchPick.filter();
  EXPECT_EQ(shownNames(), (std::vector<std::string>{"pad warm", "Warm Pad"}));
  EXPECT_EQ(patchPick.cur, 0);
  ui::Ev up;
  up.Name = "keydown";
  up.Key = "ArrowUp";
  // Going up from the first match wraps to the last of the two.
  patchPick.key(up);
  EXPECT_EQ(patchPick.cur, 1);
  EXPECT_TRUE(up.prevented);
  // Any other key (Shift among them) re-filters and puts the cursor back on the first match.
  ui::Ev sh;
  sh.Key = "Shift";
  patchPick.key(sh);
  EXPECT_EQ(patchPick.cur, 0);
  EXPECT_FALSE(sh.prevented);
  patchPick.in->setValue("nothing here");
  patchPick.filter();
  EXPECT_TRUE(patchPick.shown.empty());
  auto px = paint(800, 600);
  EXPECT_GT(px.count(int(patchPick.el->R.X) + 12, int(patchPick.el->R.Y) + 44, int(patchPick.el->R.X) + 200,
                     int(patchPick.el->R.Y) + 64, ui::pal[9]),
            0);
  patchPick.load(0);  // Enter with nothing shown does nothing
  EXPECT_TRUE(patchPick.open);
  patchPick.in->setValue("");
  patchPick.filter();
  EXPECT_EQ(patchPick.shown.size(), 5u);
  EXPECT_EQ(patchPick.in->Max, 48);
}

TEST_F(Picker, OutsidePressesCloseAndTheOpenerToggles) {
  patchPick.show(p.d, opener.get());
  ui::Ev e;
  e.Target = opener;
  // A press on the opener must not close the picker. The click that follows calls show() again,
  // which closes an open picker for the same opener, so closing here already would make that click
  // open it anew.
  patchPickDown(e);
  EXPECT_TRUE(patchPick.open);
  e.Target = patchPick.in;
  patchPickDown(e);
  EXPECT_TRUE(patchPick.open);
  e.Target = ui::ui.body;
  patchPickDown(e);
  EXPECT_FALSE(patchPick.open);
  patchPick.show(p.d, opener.get());
  patchPick.show(p.d, opener.get());
  EXPECT_FALSE(patchPick.open);
  // Low on the window it opens above the opener.
  auto low = box(ui::ui.body, 700, 560, 112, 24, "tb");
  ui::ui.layoutDone();
  patchPick.show(p.d, low.get());
  // Below the opener the picker would reach from 588 to 916, so it sits above, at 228. It is also
  // 632 wide and would run past the right edge from 700, so it is moved left to 160.
  EXPECT_EQ(patchPick.el->R.Y, 560 - 4 - 328);
  EXPECT_EQ(patchPick.el->R.X, 800 - 632 - 8);
}

TEST_F(Picker, PaintedCellsAndActions) {
  files["xq-9"] = R"([{"name":"warm"},{"name":"cold"}])";
  storePatch(p.d, "mine");
  p.d.patch = "warm";
  patchPick.show(p.d, opener.get());
  // The entries are init, cold, mine, warm. The cursor is put on "cold" so that its marking does
  // not disturb the colours of the three cells checked.
  patchPick.cur = 1;
  auto px = paint(800, 600);
  double X = patchPick.el->R.X, Y = patchPick.el->R.Y;
  // "init" in slot 5, the current patch in slot 3, the user patch in slot 6.
  auto cellHas = [&](int k, const std::string& col) {
    ui::Rect r{X + 12 + 152.0 * (k / 12), Y + 44 + 20.0 * (k % 12), 144, 20};
    return px.count(int(r.X + 8), int(r.Y), int(r.X + 136), int(r.Y + 20), col, 10) > 0;
  };
  EXPECT_TRUE(cellHas(0, ui::pal[5]));
  EXPECT_TRUE(cellHas(3, ui::pal[3]));
  EXPECT_TRUE(cellHas(2, ui::pal[6]));
  // The current patch is a factory one, so "save as" is the only action.
  EXPECT_EQ(patchPick.acts.size(), 1u);
  EXPECT_EQ(patchPick.acts[0].r.X, 12);
  EXPECT_EQ(patchPick.acts[0].r.W, ui::textW("save as", labelFont) + 16);
  EXPECT_EQ(patchPick.actAt(14, 300), 0);
  EXPECT_EQ(patchPick.actAt(14, 291), -1);
}

}  // namespace

namespace {

TEST_F(Picker, ADeviceThatGoesAwayIsForgotten) {
  // Held by pointer so that the device can be destroyed in the middle of the test, while the
  // picker and the actions made for it live on.
  auto gone = std::make_unique<PDev>("xq-7");
  patchPick.show(gone->d, opener.get());
  auto acts = patchActs(gone->d, opener.get());
  EXPECT_TRUE(patchPick.open);
  gone.reset();
  patchPick.load(0);  // nothing happens
  paint(800, 600);    // the picker notices and closes
  EXPECT_FALSE(patchPick.open);
  for (auto& a : acts) a.fn();  // answers for a vanished device do nothing
  EXPECT_TRUE(asked.empty());
}

}  // namespace
