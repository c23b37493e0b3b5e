// The JSON codec: record lookups, the writer's exact bytes, the parser's leniency and limits, and a
// check of every written text against an independent reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <unistd.h>

#include "base/json.h"

using namespace base;

namespace {

// Fills the entries directly instead of through Set, which would replace an entry with the same
// key. Duplicate keys and `undef` entries thus stay exactly as listed.
ObjP rec(std::vector<KV> kv) {
  auto o = newObj();
  o->kv = std::move(kv);
  return o;
}

ListP lst(std::vector<Value> v) {
  auto l = newList();
  *l = std::move(v);
  return l;
}

std::string w(const Value& v) { return toJSON(v); }

}  // namespace

TEST(JsonWrite, ExactBytes) {
  // Infinity and NaN have no JSON form, so the writer is expected to give null for them.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value v;
    std::string want;
  };
  std::vector<Case> cases = {
      {Value(rec({{"a", 1.0}, {"b", Undef{}}, {"c", "x"}})), R"({"a":1,"c":"x"})"},
      {Value(lst({1.0, Undef{}})), "[1,null]"},
      {Value(Undef{}), "null"},
      {Value(), "null"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(0.1), "0.1"},
      {Value(0.5), "0.5"},
      {Value(123.456), "123.456"},
      {Value(1e-6), "0.000001"},
      {Value(1e-7), "1e-7"},
      {Value(-1.5e-7), "-1.5e-7"},
      {Value(5e-324), "5e-324"},
      {Value(1e20), "100000000000000000000"},
      {Value(1.2345678901234568e20), "123456789012345680000"},
      {Value(1e21), "1e+21"},
      {Value(1.5e21), "1.5e+21"},
      {Value(1e300), "1e+300"},
      {Value(9007199254740992.0), "9007199254740992"},
      {Value(9007199254740994.0), "9007199254740994"},
      {Value(3.0), "3"},
      {Value(-42.0), "-42"},
      {Value(0.0), "0"},
      {Value(-0.0), "-0"},
      {Value(std::nan("")), "null"},
      {Value(inf), "null"},
      {Value(-inf), "null"},
      {Value(int64_t(-5)), "-5"},
      {Value(int64_t(std::numeric_limits<int64_t>::max())), "9223372036854775807"},
      {Value(int64_t(std::numeric_limits<int64_t>::min())), "-9223372036854775808"},
      {Value("\t\f\xC3\xA9"), "\"\\t\\u000c\xC3\xA9\""},
      {Value("\xFF"), "\"\xEF\xBF\xBD\""},
      {Value("\"\\/\x7F"), "\"\\\"\\\\/\x7F\""},
      {Value("\b\x01\x1F\n\r"), "\"\\u0008\\u0001\\u001f\\n\\r\""},
      {Value(std::string("a\0b", 3)), "\"a\\u0000b\""},
      {Value("a\xC3"), "\"a\xEF\xBF\xBD\""},                          // cut sequence
      {Value("\xE0\x80\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong
      {Value("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {Value("\xF4\x90\x80\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {Value("\xC3\xA9\xFF\xC3\xA9"), "\"\xC3\xA9\xEF\xBF\xBD\xC3\xA9\""},
      {Value("\xF0\x9F\x98\x80\xE2\x82\xAC"), "\"\xF0\x9F\x98\x80\xE2\x82\xAC\""},
      {Value(rec({{"k", lst({true, false, Value(), Value(newObj())})}, {"e", newList()}})),
       R"({"k":[true,false,null,{}],"e":[]})"},
      {Value(rec({{"a", 1.0}, {"a", 2.0}})), R"({"a":1,"a":2})"},
      {Value(rec({{"a\"b", "c"}, {"\xFF", Undef{}}, {"\xFF", 1.0}})), "{\"a\\\"b\":\"c\",\"\xEF\xBF\xBD\":1}"},
      {Value(rec({{"x", Undef{}}})), "{}"},
      {Value(ObjP()), "null"},
      {Value(ListP()), "null"},
  };
  for (auto& c : cases) EXPECT_EQ(w(c.v), c.want) << c.want;
}

TEST(JsonWrite, NumberTextAndSizedBuilder) {
  EXPECT_EQ(jsNum(1e-7), "1e-7");
  EXPECT_EQ(jsNum(1e21), "1e+21");
  EXPECT_EQ(jsNum(-0.0), "-0");
  EXPECT_EQ(jsNum(3.0), "3");
  EXPECT_EQ(jsNum(0.25), "0.25");
  EXPECT_EQ(jsNum(std::nan("")), "null");
  auto o = rec({{"a", lst({1.0, 2.0})}});
  // The size is a hint for the buffer and must leave no trace in the text, which is far shorter
  // than 4096 bytes.
  EXPECT_EQ(toJSONSized(Value(o), 4096), R"({"a":[1,2]})");
  // Starts with text in the buffer, since writeJSON adds to what is there and must not clear it.
  std::string s = "x";
  writeJSON(s, Value(o));  // appends
  EXPECT_EQ(s, R"(x{"a":[1,2]})");
}

TEST(JsonParse, Grammar) {
  // `back` compares the parsed value through the writer, so it is in the writer's form: 1E2 comes
  // back as 100.
  struct Case {
    std::string in;
    bool ok;
    std::string back;  // the value written again
  };
  std::vector<Case> cases = {
      {" [ ] ", true, "[]"},
      {"{}", true, "{}"},
      {"\t\n\r {}\n", true, "{}"},
      {"", false, ""},
      {"   ", false, ""},
      {"1 2", false, ""},
      {R"({"a":1,})", false, ""},
      {"[1,]", false, ""},
      {"[1,,2]", false, ""},
      {"{,}", false, ""},
      {"[", false, ""},
      {"]", false, ""},
      {R"({"a":})", false, ""},
      {R"({"a" 1})", false, ""},
      {"{a:1}", false, ""},
      {"[1 2]", false, ""},
      {"{} x", false, ""},
      {"\xEF\xBB\xBF{}", false, ""},
      {"+1", true, "1"},
      {"01", true, "1"},
      {".5", true, "0.5"},
      {"-.5", true, "-0.5"},
      {"5.", true, "5"},
      {"3.0", true, "3"},
      {"1E2", true, "100"},
      {"1.5E+3", true, "1500"},
      {"0.50", true, "0.5"},
      {"1e-7", true, "1e-7"},
      {"-0", true, "-0"},
      {"1e-400", true, "0"},
      {"-1e-400", true, "-0"},
      {"4.9e-324", true, "5e-324"},
      {"0.0000000000000000000000000000000000000001e-300", true, "0"},
      {"123456789012345678901234567890", true, "1.2345678901234568e+29"},
      {"1e400", false, ""},
      {"-1e400", false, ""},
      {"1000000000000000000000e290", false, ""},
      {"0e400", true, "0"},
      {"1e", false, ""},
      {"1e+", false, ""},
      {"--1", false, ""},
      {"+-1", false, ""},
      {"1-2", false, ""},
      {"-", false, ""},
      {"+", false, ""},
      {".", false, ""},
      {"1.2.3", false, ""},
      {"0x10", false, ""},
      {"NaN", false, ""},
      {"Infinity", false, ""},
      {"true", true, "true"},
      {"truex", false, ""},
      {"tru", false, ""},
      {" null ", true, "null"},
      {"nul", false, ""},
      {"[true,false,null]", true, "[true,false,null]"},
      {R"({ "a" : 1 , "b":[ 1 , 2 ] })", true, R"({"a":1,"b":[1,2]})"},
      {R"({"a":1,"a":2})", true, R"({"a":1,"a":2})"},
      {R"("abc)", false, ""},
      {R"("abc\)", false, ""},
      {R"("\ud83d\ude00")", true, "\"\xF0\x9F\x98\x80\""},
      {R"("\uD83D\uDE00")", true, "\"\xF0\x9F\x98\x80\""},
      {R"("\ud83d")", true, "\"\xEF\xBF\xBD\""},
      {R"("\ud83d\u0041")", true, "\"\xEF\xBF\xBD" "A\""},
      {R"("\ud83dx\ude00")", true, "\"\xEF\xBF\xBDx\xEF\xBF\xBD\""},
      {R"("\ude00")", true, "\"\xEF\xBF\xBD\""},
      {R"("\u00zz")", true, "\"00zz\""},
      {R"("\u12")", true, "\"12\""},
      {R"("\u")", true, "\"\""},
      {R"("\u00e9\u00C9")", true, "\"\xC3\xA9\xC3\x89\""},
      {R"("\u0000")", true, "\"\\u0000\""},
      {R"("\x\/\"\\")", true, R"("x/\"\\")"},
      {R"("\b\f\n\r\t")", true, R"("\u0008\u000c\n\r\t")"},
      {"\"a\x01" "b\"", true, "\"a\\u0001b\""},
      {"\"\xC3\xA9\"", true, "\"\xC3\xA9\""},
  };
  for (auto& c : cases) {
    auto [v, ok] = parseJSON(c.in);
    EXPECT_EQ(ok, c.ok) << c.in;
    // The text is compared when both flags agree on success, so a wrong flag is reported once and
    // not again as a wrong value.
    if (ok && c.ok) {
      EXPECT_EQ(w(v), c.back) << c.in;
    }
    // A failed parse must hand back null and not the part it had read so far.
    if (!ok) {
      EXPECT_TRUE(v.isNull()) << c.in;
    }
  }
}

TEST(JsonParse, CapsKeepTheFirstElementsOfTheirListsAndCountTheRecordsLeftOut) {
  struct Case {
    const char* what;
    std::vector<listCap> caps;
    std::string in, back;
    // One expected count for each cap, in the order of `caps`.
    std::vector<size_t> over;
  };
  // `keep` limits each list on the path by itself, and `all` is a pool that the lists on the path
  // share. SIZE_MAX leaves either without a limit. A "*" in the path stands for any element of a
  // list.
  auto cap = [](std::vector<std::string> path, size_t keep, size_t all = SIZE_MAX, bool records = false) {
    listCap c;
    c.path = std::move(path);
    c.keep = keep;
    c.all = all;
    c.recordsOnly = records;
    return c;
  };
  // In the first row, keeping 2 leaves out {}, null and {}, and the count is 2 because null is no
  // record. In the pool row, the first list keeps 3 of 4, the second gets the one place left of
  // the 4, and the third gets nothing, so 1 + 1 + 1 = 3 records are left out. With records only,
  // other kinds are dropped uncounted and take no place.
  std::vector<Case> cases = {
      {"a top list", {cap({"a"}, 2)}, R"({"a":[{},{"x":1},{},null,{}]})", R"({"a":[{},{"x":1}]})", {2}},
      {"nulls past the cap are no records", {cap({"a"}, 1)}, R"({"a":[null,null,{}]})", R"({"a":[null]})", {1}},
      {"records only", {cap({"a"}, 2, SIZE_MAX, true)}, R"({"a":[1,{},"x",[],{"y":2},{}]})", R"({"a":[{},{"y":2}]})", {1}},
      {"every element of an outer list",
       {cap({"t", "*", "n"}, 1)},
       R"({"t":[{"n":[{},{}]},{"n":[{"a":1},{},{}]}],"n":[{},{}]})",
       R"({"t":[{"n":[{}]},{"n":[{"a":1}]}],"n":[{},{}]})",
       {3}},
      {"a pool shared by the lists",
       {cap({"t", "*", "n"}, 3, 4)},
       R"({"t":[{"n":[{},{},{},{}]},{"n":[{"a":1},{"b":2}]},{"n":[{}]}]})",
       R"({"t":[{"n":[{},{},{}]},{"n":[{"a":1}]},{"n":[]}]})",
       {3}},
      {"an outer element left out takes nothing of the inner caps",
       {cap({"t"}, 1), cap({"t", "*", "n"}, 5, 5)},
       R"({"t":[{"n":[{},{}]},{"n":[{},{},{},{}]}]})",
       R"({"t":[{"n":[{},{}]}]})",
       {1, 0}},
      {"a deeper list of the same key is not capped",
       {cap({"t", "*", "n"}, 1)},
       R"({"t":[{"n":[{"n":[1,2,3]},{}],"m":{"n":[4,5]}}]})",
       R"({"t":[{"n":[{"n":[1,2,3]}],"m":{"n":[4,5]}}]})",
       {1}},
      {"a key that is not the path", {cap({"a"}, 0)}, R"({"b":[{},{}],"a":{"x":[{}]}})", R"({"b":[{},{}],"a":{"x":[{}]}})", {0}},
      {"escaped keys read as their text", {cap({"ab"}, 0)}, R"({"a\u0062":[{},{}]})", R"({"ab":[]})", {2}},
  };
  // The cases aren't const because the parser writes each cap's count of left-out records into the
  // case's own list.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [v, ok] = parseJSON(c.in, c.caps);
    ASSERT_TRUE(ok);
    EXPECT_EQ(w(v), c.back);
    for (size_t i = 0; i < c.over.size(); i++) EXPECT_EQ(c.caps[i].over, c.over[i]) << i;
  }
}

// A reader that takes a list's elements one by one gets each element kept, in order, and the
// list's place holds what the reader gave for it: the caps decide what is handed over as they
// decide what is kept.
TEST(JsonParse, ACapHandsItsElementsOverOneByOne) {
  struct Case {
    const char* what;
    std::vector<std::string> path;
    size_t keep;
    bool records;
    bool withDone;
    std::string in, back;
    std::vector<std::string> handed;
    size_t over;
  };
  const std::vector<Case> cases = {
      {"in order", {"a"}, SIZE_MAX, false, true, R"({"a":[{"x":1},{},{"y":[2,3]}],"b":[{}]})", R"({"a":0,"b":[{}]})",
       {R"({"x":1})", "{}", R"({"y":[2,3]})"}, 0},
      {"past the cap", {"a"}, 2, false, true, R"({"a":[{},{"x":1},{"z":2}]})", R"({"a":0})", {"{}", R"({"x":1})"}, 1},
      {"records only", {"a"}, SIZE_MAX, true, true, R"({"a":[1,{"x":1},"s",{}]})", R"({"a":0})", {R"({"x":1})", "{}"}, 0},
      {"an empty list", {"a"}, SIZE_MAX, false, true, R"({"a":[]})", R"({"a":0})", {}, 0},
      {"each list in document order", {"t", "*", "n"}, SIZE_MAX, false, true, R"({"t":[{"n":[{"a":1}]},{"n":[{"b":2}]}]})",
       R"({"t":[{"n":0},{"n":1}]})", {R"({"a":1})", R"({"b":2})"}, 0},
      {"no stand-in given", {"a"}, SIZE_MAX, false, false, R"({"a":[{}]})", R"({"a":null})", {"{}"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> handed;
    // Numbers the lists as they finish, so the value put in a list's place shows which one it was:
    // the first gives 0, the second 1.
    int64_t lists = 0;
    std::vector<listCap> caps(1);
    caps[0].path = c.path;
    caps[0].keep = c.keep;
    caps[0].recordsOnly = c.records;
    // The element is handed over as an rvalue and belongs to the reader. It is written out at
    // once, so that the comparison below is between plain texts in the order they came.
    caps[0].each = [&handed](Value&& e) { handed.push_back(w(e)); };
    // Without `done` nothing is there to fill the list's place, and the key stays with a null
    // value.
    if (c.withDone) caps[0].done = [&lists] { return Value(lists++); };
    auto [v, ok] = parseJSON(c.in, caps);
    ASSERT_TRUE(ok);
    EXPECT_EQ(w(v), c.back);
    EXPECT_EQ(handed, c.handed);
    // Elements past the cap are counted here too, though they were never handed over.
    EXPECT_EQ(caps[0].over, c.over);
  }
  // A list damaged after its first element fails the whole text.
  std::vector<listCap> caps(1);
  caps[0].path = {"a"};
  // The reader does nothing, but it must be set so that the damaged list goes through the path
  // that hands elements over.
  caps[0].each = [](Value&&) {};
  EXPECT_FALSE(parseJSON(R"({"a":[{},{]})", caps).second);
}

TEST(JsonParse, WhatACapLeavesOutIsCheckedAsWhatItKeeps) {
  // Every text of the grammar, as the one element of a list whose cap keeps nothing, makes the
  // parse fail exactly where it fails kept.
  const char* texts[] = {"{}", "[1,]", R"({"a":1,})", R"({"a" 1})", "[1 2]", "1e400", "1e", "tru", "nul",
                         R"("abc)", R"("\u12")", R"({"a":[{"b":"c"},[null,true,false,-1.5e3]]})", "{a:1}", "[",
                         "+1", "01", ".", R"({"a":})"};
  // The expected result is the outcome of the same text without caps, so the table mixes sound and
  // broken texts and needn't say which is which.
  for (const char* t : texts) {
    std::string in = std::string(R"({"a":[)") + t + "]}";
    std::vector<listCap> caps(1);
    caps[0].path = {"a"};
    caps[0].keep = 0;
    EXPECT_EQ(parseJSON(in, caps).second, parseJSON(in).second) << t;
  }
  std::vector<listCap> caps(1);
  caps[0].path = {"a"};
  caps[0].keep = 0;
  // The depth limit also holds inside an element that the cap leaves out. The brackets are
  // balanced, so depth is the one thing wrong with this text.
  std::string deep = R"({"a":[)" + std::string(jsonMaxDepth + 1, '[') + std::string(jsonMaxDepth + 1, ']') + "]}";
  EXPECT_FALSE(parseJSON(deep, caps).second);
  // The cap list is used again, so its count is set back to 0 and the 2 below belongs to the next
  // parse alone.
  caps[0].over = 0;
  auto [v, ok] = parseJSON(R"({"a":[{"x":[1,2,3]},{"y":{"z":"w"}}]} )", caps);
  ASSERT_TRUE(ok);
  EXPECT_EQ(w(v), R"({"a":[]})");
  EXPECT_EQ(caps[0].over, 2u);
}

TEST(JsonParse, KeepsRawBytesAndCodeBuiltKindsStayApart) {
  // Bytes that are not UTF-8 are kept as read; only the writer replaces them.
  auto [v, ok] = parseJSON("\"\xFF\x80\"");
  ASSERT_TRUE(ok);
  // The two bytes are the same as in the input, not the replacement characters that the writer
  // would give for them.
  EXPECT_EQ(*v.str(), "\xFF\x80");
  // Every number read is a double, never an integer.
  auto [n, ok2] = parseJSON("7");
  ASSERT_TRUE(ok2);
  // num() and integer() are separate kinds: the integer kind comes from values that code builds,
  // so a reader of parsed text has to ask for num().
  EXPECT_TRUE(n.num());
  EXPECT_FALSE(n.integer());
}

TEST(JsonParse, NestingIsBoundedNotStackBound) {
  // Gives n opening and n closing marks, so the text is well formed and the depth alone decides.
  // The limit itself is still accepted, and one more is not.
  auto nest = [](int n, char o, char c) { return std::string(size_t(n), o) + std::string(size_t(n), c); };
  EXPECT_TRUE(parseJSON(nest(jsonMaxDepth, '[', ']')).second);
  EXPECT_FALSE(parseJSON(nest(jsonMaxDepth + 1, '[', ']')).second);
  // A parser that went one call deeper for each bracket without a limit would run out of stack
  // here instead of returning false. The next text does the same with records.
  EXPECT_FALSE(parseJSON(std::string(1000000, '[')).second);
  std::string deepObj;
  for (int i = 0; i < 100000; i++) deepObj += "{\"a\":";
  EXPECT_FALSE(parseJSON(deepObj).second);
}

TEST(JsonObj, LookupsTakeTheFirstEntry) {
  auto [v, ok] = parseJSON(R"({"a":1,"a":2,"s":"t","b":true,"l":[1],"o":{"x":1},"z":null})");
  ASSERT_TRUE(ok);
  Obj& o = *v.obj();
  EXPECT_EQ(o.Num("a"), std::make_pair(1.0, true));
  // A key that holds another kind gives that type's empty value and false. The flag is what tells
  // a stored 0 from a missing or wrong one.
  EXPECT_EQ(o.Num("s"), std::make_pair(0.0, false));
  EXPECT_EQ(o.Str("s"), std::make_pair(std::string("t"), true));
  EXPECT_EQ(o.Str("a"), std::make_pair(std::string(""), false));
  EXPECT_EQ(o.Bool("b"), std::make_pair(true, true));
  EXPECT_EQ(o.Bool("a"), std::make_pair(false, false));
  EXPECT_TRUE(o.Arr("l").second);
  EXPECT_EQ(o.Arr("l").first->size(), 1u);
  EXPECT_FALSE(o.Arr("o").second);
  // Even without a list there, the pointer can be followed and leads to an empty list.
  EXPECT_TRUE(o.Arr("o").first->empty());
  EXPECT_TRUE(o.Rec("o").second);
  EXPECT_EQ(o.Rec("o").first->Num("x").first, 1);
  EXPECT_FALSE(o.Rec("l").second);
  // A null value still counts as present, unlike a key that isn't there.
  EXPECT_TRUE(o.Has("z"));
  EXPECT_TRUE(o.Get("z").second);
  EXPECT_FALSE(o.Has("q"));
  EXPECT_FALSE(o.Get("q").second);

  // Set replaces the first entry with that key where it stands and leaves the second alone.
  o.Set("a", 5.0);
  EXPECT_EQ(w(v), R"({"a":5,"a":2,"s":"t","b":true,"l":[1],"o":{"x":1},"z":null})");
  // Del takes out just the first entry, so the lookup now finds the second one and its 2.
  o.Del("a");
  EXPECT_EQ(o.Num("a").first, 2);
  o.Set("new", "n");
  EXPECT_EQ(o.kv.back().K, "new");
  o.Del("missing");
  // Seven entries at the start, one deleted, one added at the end, and a missing key that changes
  // nothing.
  EXPECT_EQ(o.kv.size(), 7u);

  // An integer that code put in reads as no number.
  Obj b;
  b.Set("i", int64_t(3));
  EXPECT_EQ(b.Num("i"), std::make_pair(0.0, false));
  // `undef` still counts for lookups on the record that holds it.
  b.Set("u", Undef{});
  EXPECT_TRUE(b.Has("u"));
  EXPECT_TRUE(b.Get("u").first.isUndef());
}

TEST(JsonObj, Truthy) {
  struct Case {
    Value v;
    bool want;
  };
  // Zero, NaN, empty text, null and false are false, as in JavaScript. An integer 0 and `undef`
  // are true here, so the kind matters and not just the value: the double 0.0 is false and
  // int64_t(0) is true.
  std::vector<Case> cases = {
      {Value(0.0), false},       {Value(std::nan("")), false}, {Value(""), false},
      {Value(), false},          {Value(false), false},        {Value(true), true},
      {Value(-1.0), true},       {Value("0"), true},           {Value(int64_t(0)), true},
      {Value(newList()), true},  {Value(newObj()), true},      {Value(Undef{}), true},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    Obj o;
    o.Set("k", cases[i].v);
    EXPECT_EQ(o.Truthy("k"), cases[i].want) << i << " " << w(cases[i].v);
  }
  // A missing key is false as well, so callers needn't check for it first.
  EXPECT_FALSE(Obj().Truthy("k"));
}

TEST(JsonClone, DeepCopyWithoutUndef) {
  // The same record is put into the source twice, once under a key and once in a list, so a copy
  // that shared either place would show when it is changed.
  auto inner = rec({{"x", 1.0}});
  auto src = rec({{"a", Value(inner)}, {"u", Undef{}}, {"l", lst({Undef{}, Value(inner)})}, {"s", "t"}});
  Value c = cloneJSON(Value(src));
  EXPECT_EQ(w(c), R"({"a":{"x":1},"l":[null,{"x":1}],"s":"t"})");
  EXPECT_FALSE(c.obj()->Has("u"));
  EXPECT_TRUE((*c.obj()->Arr("l").first)[0].isUndef());  // a list keeps its length and marker
  // Both places in the copy are changed, and then the shared inner record is looked at: it must
  // still have x = 1 and no y.
  c.obj()->Rec("a").first->Set("x", 2.0);
  (*c.obj()->Arr("l").first)[1].obj()->Set("y", true);
  EXPECT_EQ(inner->Num("x").first, 1);
  EXPECT_FALSE(inner->Has("y"));
  // The `undef` entry is dropped from the copy and stays in the source.
  EXPECT_TRUE(src->Has("u"));
  // A null record clones to an empty one, so the result can be used without a check.
  EXPECT_EQ(cloneObj(nullptr)->kv.size(), 0u);
}

TEST(JsonRoundTrip, ReadWriteIsStable) {
  // Reading a written text and writing it again gives the same bytes.
  std::vector<std::string> texts = {
      R"({"app":"quorvane","version":"2.1.3","bpm":120,"tracks":[{"n":"a","v":0.75,"m":false}]})",
      R"([1,-0,0.1,1e-7,1e+21,"\u0008x",{"":{}}])",
  };
  for (auto& t : texts) {
    auto [v, ok] = parseJSON(t);
    ASSERT_TRUE(ok) << t;
    EXPECT_EQ(w(v), t);
  }
}

namespace {

// Random values of every kind the writer meets, numbers across the whole double range.
struct Gen {
  // The seed is fixed, so the same build makes the same values on each run and a text number in a
  // failure can be found again.
  std::mt19937_64 r{20240611};
  double num() {
    switch (r() % 6) {
      case 0: return double(int64_t(r() % 2000001) - 1000000);
      // Any 53-bit integer scaled by 2^-1127 up to 2^972, which covers subnormals and rounding to
      // 0 at the low end. At the top the result can reach infinity, which is written as null.
      case 1: return std::ldexp(double(r() % (1ull << 53)), int(r() % 2100) - 1074 - 53);
      case 2: {
        // Random bits read as a double reach values that arithmetic seldom gives. NaN and infinity
        // are swapped for 1.5.
        uint64_t bits = r();
        double d;
        std::memcpy(&d, &bits, 8);
        return std::isfinite(d) ? d : 1.5;
      }
      // Dividing by 7 gives long fractions that need many digits to be read back as the same
      // double.
      case 3: return std::pow(10.0, double(int(r() % 60) - 30)) * double(r() % 1000) / 7;
      // Multiples of 2^53 up to about 1.8e21, on both sides of 1e21, where the writer changes from
      // plain digits to an exponent.
      case 4: return (r() % 2 ? 1 : -1) * 9007199254740992.0 * double(1 + r() % 200000);
      default: return double(r() % 1000) / 100;
    }
  }
  std::string str() {
    std::string s;
    int n = int(r() % 12);
    for (int i = 0; i < n; i++) {
      switch (r() % 5) {
        case 0: s += char(r() % 0x20); break;
        case 1: s += char(0x80 + r() % 0x80); break;  // mostly invalid UTF-8
        // One byte out of three valid characters, so lead and continuation bytes turn up alone,
        // cut short or, now and then, in a valid order.
        case 2: s += "\xC3\xA9\xF0\x9F\x98\x80\xE2\x82\xAC"[r() % 9]; break;
        case 3: s += "\xF0\x9F\x98\x80"; break;
        default: s += char(0x20 + r() % 0x5F);
      }
    }
    return s;
  }
  Value val(int depth) {
    // Below the fourth level just the six plain kinds remain, which ends the recursion. Above
    // that, 6 gives a list and 7 or 8 a record.
    int k = int(r() % (depth > 3 ? 6 : 9));
    switch (k) {
      case 0: return Value();
      case 1: return Value(r() % 2 == 0);
      case 2: return Value(num());
      case 3: return Value(int64_t(r()));
      case 4: return Value(str());
      case 5: return Value(Undef{});
      case 6: {
        auto l = newList();
        int n = int(r() % 5);
        for (int i = 0; i < n; i++) l->push_back(val(depth + 1));
        return Value(l);
      }
      default: {
        auto o = newObj();
        int n = int(r() % 5);
        // A quarter of the keys are the same word, so that records with repeated keys come up
        // often. The entries are pushed directly because Set would merge them.
        for (int i = 0; i < n; i++) o->kv.push_back({r() % 4 == 0 ? std::string("dup") : str(), val(depth + 1)});
        return Value(o);
      }
    }
  }
};

// The value as an outside reader must see it: invalid bytes replaced, `undef` left out of records
// and null in lists, every number a double.
std::string hexOf(const std::string& s) {
  static const char h[] = "0123456789abcdef";
  std::string o;
  // The byte is unsigned so that one above 0x7F doesn't become a negative index into the table:
  // 0xC3 gives "c3".
  for (unsigned char c : s) {
    o += h[c >> 4];
    o += h[c & 15];
  }
  return o;
}

// The leading letter keeps the kinds apart: the number 1 becomes n1 and the text "1" becomes s31.
std::string tagged(char tag, const std::string& s) {
  std::string r(1, tag);
  r += s;
  return r;
}

std::string canon(const Value& v) {
  if (v.isNull() || v.isUndef()) return "z";
  if (auto* b = v.boolean()) return *b ? "t" : "f";
  // Integers go through double because the script does the same with float(), so a large int64 is
  // rounded alike on both sides.
  if (auto* i = v.integer()) return tagged('n', jsNum(double(*i)));
  // NaN and infinity share the mark of null, since null is what the writer puts for them.
  if (auto* d = v.num()) return std::isfinite(*d) ? tagged('n', jsNum(*d)) : "z";
  if (auto* s = v.str()) {
    std::string q;
    // The text is written and read back, so invalid bytes show as the replacements an outside
    // reader gets. Hex then keeps line breaks and control characters out of the form, which must
    // stay on one line.
    jsStr(q, *s);
    auto [u, ok] = parseJSON(q);  // the writer's text with its replacements
    return tagged('s', hexOf(*u.str()));
  }
  if (List* l = v.list()) {
    std::string o = "[";
    for (auto& e : *l) o += canon(e) + ",";
    return o + "]";
  }
  if (Obj* r = v.obj()) {
    std::string o = "{";
    for (auto& e : r->kv) {
      // Skipped as the writer skips it, whereas in a list the same marker gives "z" and keeps its
      // place.
      if (e.V.isUndef()) continue;
      Value k(e.K);
      o += canon(k) + ":" + canon(e.V) + ",";
    }
    return o + "}";
  }
  return "?";
}

}  // namespace

TEST(JsonRoundTrip, PythonReadsEveryWrittenTextToTheSameValues) {
  if (std::system("python3 -c 1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  namespace fs = std::filesystem;
  // The process number in the name keeps test runs at the same time out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("qv-json-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Gen g;
  std::vector<std::string> want;
  {
    // The stream lives in a block of its own, so it is closed and its last bytes are on disk
    // before the script reads the file.
    std::ofstream in(dir / "in.txt", std::ios::binary);
    for (int i = 0; i < 3000; i++) {
      Value v = g.val(0);
      std::string t = w(v);
      // The script splits its input at line breaks, so one inside a text would shift the texts
      // after it against their expected forms. The writer has to escape them.
      ASSERT_EQ(t.find('\n'), std::string::npos);  // one text a line
      in << t << "\n";
      want.push_back(canon(v));
    }
  }
  // Python prints the same canonical form: numbers by the shortest text of the double it read.
  std::ofstream(dir / "canon.py") << R"PY(
import json, sys, math
def fmt(x):
    # the writer's own number form, so both sides compare texts of the same double
    if x == 0: return "-0" if math.copysign(1, x) < 0 else "0"
    r = repr(x)
    a = abs(x)
    if (x == int(x) and a < 1e21) or (1e-6 <= a < 1e21):
        from decimal import Decimal
        d = Decimal(r)
        s = format(d, 'f')
        if '.' in s: s = s.rstrip('0').rstrip('.')
        return s
    m, e = r.split('e') if 'e' in r else (r, '0')
    if m.endswith('.0'): m = m[:-2]
    e = int(e)
    return m + 'e' + ('+' if e >= 0 else '-') + str(abs(e))
def canon(v):
    if v is None: return "z"
    if v is True: return "t"
    if v is False: return "f"
    if isinstance(v, (int, float)): return "n" + fmt(float(v))
    if isinstance(v, str): return "s" + v.encode('utf-8').hex()
    if isinstance(v, Pairs):
        return "{" + "".join(canon(k) + ":" + canon(x) + "," for k, x in v) + "}"
    if isinstance(v, list):
        return "[" + "".join(canon(e) + "," for e in v) + "]"
    return "?"
class Pairs(list): pass
def bad(c): raise ValueError(c)
data = open(sys.argv[1], 'rb').read().decode('utf-8')  # strict: the writer only makes UTF-8
out = open(sys.argv[2], 'w')
for line in data.split('\n')[:-1]:
    v = json.loads(line, object_pairs_hook=Pairs, parse_constant=bad)
    out.write(canon(v) + "\n")
)PY";
  std::string cmd = "python3 " + (dir / "canon.py").string() + " " + (dir / "in.txt").string() + " " +
                    (dir / "out.txt").string();
  // The script ends with an error when the bytes aren't strict UTF-8, a line isn't JSON or a bare
  // NaN or Infinity appears, so any of these stops the test here. It reads records as lists of
  // pairs, which keeps repeated keys and their order for the comparison.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream out(dir / "out.txt", std::ios::binary);
  std::string line;
  // Declared outside the loop so that the count can be checked afterwards: output that ends early
  // would otherwise pass, as each line present matches.
  size_t i = 0;
  for (; std::getline(out, line); i++) {
    // Stops before `want` is read past its end if the script wrote more lines than there were
    // texts.
    ASSERT_LT(i, want.size());
    EXPECT_EQ(line, want[i]) << "text " << i;
  }
  EXPECT_EQ(i, want.size());
  fs::remove_all(dir);
}
