// What every reader must give for any input: an error text, or channels of one length.
#pragma once
#include <cstdlib>
#include <string>

#include "media/codec.h"

inline void checkPcm(const std::string& err, const media::pcm& p) {
  if (!err.empty()) return;
  if (p.ch.empty()) std::abort();
  for (auto& c : p.ch)
    if (c.size() != p.ch[0].size()) std::abort();
}
