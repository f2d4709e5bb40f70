// A walk whose batches go to a function and whose problems are collected,
// for the tests that look at what the walker yields.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "scout/sources/walker.h"

namespace sample {

inline bool WalkInto(const std::vector<std::string>& patterns, const scout::WalkOptions& opt,
                     std::function<bool(const scout::Batch&)> onBatch,
                     std::vector<scout::Problem>& problems) {
  struct Into final : scout::WalkVisitor {
    std::function<bool(const scout::Batch&)> onBatch;
    std::vector<scout::Problem>* problems;
    bool OnBatch(scout::Batch&& b) override { return onBatch(b); }
    void OnProblem(const scout::Problem& p) override { problems->push_back(p); }
  } into;
  into.onBatch = std::move(onBatch);
  into.problems = &problems;
  return scout::Walk(patterns, opt, into);
}

}  // namespace sample
