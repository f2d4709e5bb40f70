// Terminfo strings are checked before tiparm reads our integers with them.
#include "console/terminfo_parameters.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminfoParameters, OnlyIntegersWeHaveAreTaken) {
  const struct {
    const char* capability;
    int integers;
    bool taken;
  } cases[] = {
      // xterm-256color's initc, and Linux console's.
      {"\x1b]4;%p1%d;rgb:%p2%{255}%*%{1000}%/%2.2X/%p3%{255}%*%{1000}%/%2.2X/"
       "%p4%{255}%*%{1000}%/%2.2X\x1b\\",
       4, true},
      {"\x1b]P%p1%x%p2%{255}%*%{1000}%/%02x%p3%{255}%*%{1000}%/%02x%p4%{255}%*%{1000}%/%02x", 4,
       true},
      {"\x1b]104\a", 0, true},
      {"100%% %c%'x'%Pa%ga%?%p1%t;%e%;%i%:-3d%# 4o%!%~%A%O%>%<%=%^%|%&%m", 1, true},
      // A string where an integer goes: tiparm would read it as a pointer.
      {"\x1b]4;%p1%s;rgb:%p2%d/%p3%d/%p4%d\x1b\\", 4, false},
      {"%p1%l%d", 1, false},
      {"%p1%:-16s", 1, false},
      // More parameters than we pass, or none where we pass none.
      {"%p5%d", 4, false},
      {"\x1b]104;%p1%d\a", 0, false},
      {"%p0%d", 4, false},
      // Malformed: unknown codes and unfinished ones.
      {"%z", 4, false},
      {"%p", 4, false},
      {"%", 4, false},
      {"%'x", 4, false},
      {"%{12", 4, false},
      {"%5", 4, false},
      {"%P", 4, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(console::TakesOnlyIntegers(c.capability, c.integers), c.taken) << c.capability;
}

}  // namespace
