// Dynamic JSON values: the ordered record `Obj` that settings, the store and projects are kept in.
//
// This first version holds the value kinds and the record lookups; the reader and writer follow.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace shell {

struct Obj;
struct Value;
using ObjP = std::shared_ptr<Obj>;
using List = std::vector<Value>;
using ListP = std::shared_ptr<List>;

struct Null {};
struct Undef {};

// One dynamic value. Records and lists are shared by reference, like the rest of the program's
// records; cloneJSON makes deep copies.
struct Value {
  std::variant<Null, bool, double, int64_t, std::string, ListP, ObjP, Undef> v;
  Value() = default;
  Value(Null) {}
  Value(Undef u) : v(u) {}
  Value(bool b) : v(b) {}
  Value(double d) : v(d) {}
  Value(int64_t i) : v(i) {}
  Value(int i) : v(int64_t(i)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(ListP l) : v(std::move(l)) {}
  Value(ObjP o) : v(std::move(o)) {}
  bool isNull() const { return std::holds_alternative<Null>(v); }
};

struct KV {
  std::string K;
  Value V;
};

struct Obj {
  std::vector<KV> kv;

  const Value* find(const std::string& k) const;
  std::pair<Value, bool> Get(const std::string& k) const;
  bool Has(const std::string& k) const;
  std::pair<double, bool> Num(const std::string& k) const;
  std::pair<std::string, bool> Str(const std::string& k) const;
  std::pair<bool, bool> Bool(const std::string& k) const;
  bool Truthy(const std::string& k) const;
  void Set(const std::string& k, Value v);
  void Del(const std::string& k);
};

ObjP newObj();

}  // namespace shell
