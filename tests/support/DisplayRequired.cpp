// Linked into every test program of label display: without an X display that answers, its tests
// are skipped with the reason, unless QUORLEX_REQUIRE_DISPLAY is set (./quorlex.sh test sets it
// after starting Xvfb), in which case a missing display fails every test, so CI never skips one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "ChildWindow.h"

namespace {

const char kSkipped[] =
    "no X display can be opened ($DISPLAY unset or not answering): the window tests are skipped; "
    "./quorlex.sh test starts Xvfb and runs them";

class DisplayRequired : public ::testing::Environment {
  public:
    void SetUp() override {
        if (HaveDisplay()) return;
        const char* required = std::getenv("QUORLEX_REQUIRE_DISPLAY");
        if (required != nullptr && *required != '\0') {
            // A failure here would leave the tests skipped and the run passed: end it instead.
            std::fprintf(stderr, "%s\n", kNoDisplay);
            std::exit(1);
        }
        GTEST_SKIP() << kSkipped;
    }
};

::testing::Environment* const kRegistered = ::testing::AddGlobalTestEnvironment(new DisplayRequired);

}  // namespace
