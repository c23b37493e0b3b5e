// Dynamic JSON values: the ordered record `Obj`, its lookups, and the program's one JSON codec.
//
// Design note. Every JSON text the program keeps (settings, store keys, project heads, device
// settings, patches, caches, undo snapshots) is a tree of `Value`s. A record is an ordered list of
// entries, not a map: a file read and written again keeps its key order, duplicates are kept and
// the first entry with a key decides every lookup, so the same state always gives the same bytes
// (the unsaved-changes signature compares them). Records and lists are shared by reference;
// `cloneJSON` makes the deep copy that an edited working copy needs. The writer is compact and
// deterministic; the parser accepts exactly one value and is lenient only in its number and
// string-escape rules. This file depends on nothing but the standard library, so the fuzzer and
// the codec tests link it on its own.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace base {

struct Obj;
struct Value;
using ObjP = std::shared_ptr<Obj>;
using List = std::vector<Value>;
using ListP = std::shared_ptr<List>;

struct Null {};
// The marker of an entry to leave out when its record is written or copied.
struct Undef {};

// One dynamic value. Numbers read from files are always `double`; `int64_t` exists only in values
// the program builds (and `Num` does not read it). There is deliberately no constructor from
// `int`: a literal such as 5 must say whether it is a number (5.0) or an integer (int64_t(5)).
struct Value {
  std::variant<Null, bool, double, int64_t, std::string, ListP, ObjP, Undef> v;
  Value() = default;
  Value(Null) {}
  Value(Undef u) : v(u) {}
  Value(bool b) : v(b) {}
  Value(double d) : v(d) {}
  Value(int64_t i) : v(i) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(ListP l) : v(std::move(l)) {}
  Value(ObjP o) : v(std::move(o)) {}

  bool isNull() const { return std::holds_alternative<Null>(v); }
  bool isUndef() const { return std::holds_alternative<Undef>(v); }
  const bool* boolean() const { return std::get_if<bool>(&v); }
  const double* num() const { return std::get_if<double>(&v); }
  const int64_t* integer() const { return std::get_if<int64_t>(&v); }
  const std::string* str() const { return std::get_if<std::string>(&v); }
  // The list or record held, or null (also for a value holding an empty pointer).
  List* list() const;
  Obj* obj() const;
  ListP listP() const;
  ObjP objP() const;
};

struct KV {
  std::string K;
  Value V;
};

struct Obj {
  std::vector<KV> kv;

  // The value of the first entry with the key, or null.
  const Value* find(std::string_view k) const;
  Value* find(std::string_view k);

  std::pair<Value, bool> Get(std::string_view k) const;
  bool Has(std::string_view k) const;
  // Only a `double` counts: an integer gives 0 and false.
  std::pair<double, bool> Num(std::string_view k) const;
  std::pair<std::string, bool> Str(std::string_view k) const;
  std::pair<bool, bool> Bool(std::string_view k) const;
  // The list held, or a new empty list and false.
  std::pair<ListP, bool> Arr(std::string_view k) const;
  // The record held, or a new empty record and false. (The record lookup cannot share the name
  // of the record type it belongs to, so it is called `Rec`.)
  std::pair<ObjP, bool> Rec(std::string_view k) const;
  bool Truthy(std::string_view k) const;
  // Replaces the first entry's value in place, or appends an entry.
  void Set(std::string_view k, Value v);
  // Removes the first entry with the key; later duplicates stay.
  void Del(std::string_view k);
};

ObjP newObj();
ListP newList();

// ---- the codec ----

// Appends the compact JSON text of the value.
void writeJSON(std::string& out, const Value& v);
// The JSON text of the value, with `hint` bytes reserved up front.
std::string toJSONSized(const Value& v, size_t hint);
inline std::string toJSON(const Value& v) { return toJSONSized(v, 0); }
// A number's text: the shortest digits that read back to the same double, positional between
// 1e-6 and 1e21, else in exponent form ("1e-7", "1.5e+21"); NaN and infinities give "null".
std::string jsNum(double d);
// Appends the text as a quoted JSON string; bytes that are not valid UTF-8 become U+FFFD.
void jsStr(std::string& out, std::string_view s);

// The nesting depth past which a text is refused rather than parsed.
constexpr int jsonMaxDepth = 512;

// The value and true, or null and false when the text is not exactly one well-formed value.
std::pair<Value, bool> parseJSON(std::string_view text);

// A cap on lists while a text is parsed, so that a small file cannot build a tree of gigabytes
// that its reader would cut down afterwards. The lists at `path` (keys from the top record, "*"
// standing for any element of a list) keep their first `keep` elements, and all of them together
// no more than `all`; an element past that is checked as usual but never built (nor anything in
// it), and the records among such elements are counted in `over`. With `recordsOnly`, elements
// that are not records take no place and are dropped uncounted (for lists whose reader skips
// anything else). `taken` counts the elements kept under `all`.
// With `each`, every element kept is handed to it as soon as it is parsed and the list holds none
// of them, so a reader that turns them into records of its own never holds them all as values
// at once; the list's place then holds what `done` gives as the list ends (null without it). A
// list whose text turns out damaged past some elements has handed those over all the same.
struct listCap {
  std::vector<std::string> path;
  size_t keep = SIZE_MAX;
  size_t all = SIZE_MAX;
  bool recordsOnly = false;
  size_t over = 0;
  size_t taken = 0;
  std::function<void(Value&&)> each = nullptr;
  std::function<Value()> done = nullptr;
};
// As above, applying the caps while parsing; their counters start from what they hold.
std::pair<Value, bool> parseJSON(std::string_view text, std::vector<listCap>& caps);

// A deep copy; `undef` entries of records are left out.
Value cloneJSON(const Value& v);
ObjP cloneObj(const ObjP& o);

}  // namespace base
