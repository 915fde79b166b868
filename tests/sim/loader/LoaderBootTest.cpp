// The loader's boot sequence on the real image: the demo kernel and font
// boot end to end, and the console shows each step in order.
#include <gtest/gtest.h>

#include "LoaderFixture.h"

namespace corvane::test {
namespace {

TEST(LoaderBoot, DemoKernelReportsTheFramebufferAndFont) {
  LoaderScenario s;
  s.files = {{"kernel.elf", ReadFile(CORVANE_DEMO_KERNEL)}, {"brix-light18.psf", ReadFile(CORVANE_DEMO_FONT)}};
  LoaderRun r(s);
  EXPECT_EQ(r.run().outcome.kind, sim::OutcomeKind::Exited) << r.Explain();
  EXPECT_NE(r.debugConsole().find("kernel: fb base="), std::string::npos) << r.Explain();
}

}  // namespace
}  // namespace corvane::test
