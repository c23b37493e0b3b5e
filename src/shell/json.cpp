// Lookups and changes of the ordered record.
#include "shell/json.h"

#include <cmath>

namespace shell {

// Keeps a record as a vector of key and value pairs searched front to back, so keys stay in
// insertion order and a lookup takes linear time. The typed getters go through find and return a
// pair whose second member is false when the key is missing or holds another kind.
ObjP newObj() { return std::make_shared<Obj>(); }

// The pointer leads into kv, so a Set that appends or a Del can invalidate it.
const Value* Obj::find(const std::string& k) const {
  for (auto& e : kv)
    if (e.K == k) return &e.V;
  return nullptr;
}

std::pair<Value, bool> Obj::Get(const std::string& k) const {
  if (auto* v = find(k)) return {*v, true};
  return {Value{}, false};
}

bool Obj::Has(const std::string& k) const { return find(k) != nullptr; }

std::pair<double, bool> Obj::Num(const std::string& k) const {
  auto* v = find(k);
  if (v && std::holds_alternative<double>(v->v)) return {std::get<double>(v->v), true};
  return {0, false};
}

std::pair<std::string, bool> Obj::Str(const std::string& k) const {
  auto* v = find(k);
  if (v && std::holds_alternative<std::string>(v->v)) return {std::get<std::string>(v->v), true};
  return {"", false};
}

std::pair<bool, bool> Obj::Bool(const std::string& k) const {
  auto* v = find(k);
  if (v && std::holds_alternative<bool>(v->v)) return {std::get<bool>(v->v), true};
  return {false, false};
}

bool Obj::Truthy(const std::string& k) const {
  auto* v = find(k);
  if (!v || v->isNull()) return false;
  if (auto* b = std::get_if<bool>(&v->v)) return *b;
  if (auto* d = std::get_if<double>(&v->v)) return *d != 0 && !std::isnan(*d);
  if (auto* s = std::get_if<std::string>(&v->v)) return !s->empty();
  return true;
}

void Obj::Set(const std::string& k, Value v) {
  // A known key keeps its place and gets the new value; a new key goes to the end.
  for (auto& e : kv)
    if (e.K == k) {
      e.V = std::move(v);
      return;
    }
  kv.push_back({k, std::move(v)});
}

void Obj::Del(const std::string& k) {
  for (auto it = kv.begin(); it != kv.end(); ++it)
    if (it->K == k) {
      kv.erase(it);
      return;
    }
}

}  // namespace shell
