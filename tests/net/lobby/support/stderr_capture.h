// What a step writes to standard error, and how often a line stands in it: the
// bridge tests check its log lines this way.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace bridgetest {

inline std::string captured(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

}  // namespace bridgetest
