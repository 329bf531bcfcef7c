// A LinkList as a vector of strings, for tests that compare whole lists.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/link_list.hpp"

namespace vintrale::core {

inline std::vector<std::string> linksOf(const LinkList& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) out.emplace_back(list[i]);
  return out;
}

}  // namespace vintrale::core
