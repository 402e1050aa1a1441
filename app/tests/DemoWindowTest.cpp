// After a successful construction quorlex opens its window of widgets and stays in the main loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "RunCommand.h"

namespace {

std::string Output(const std::string& command) {
    std::string out = RunCommand(command).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

TEST(DemoWindow, OpensAfterConstructionAndItsCheckBoxAnswersAClick) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && *display != '\0' && std::system("xdpyinfo >/dev/null 2>&1") == 0)
        << "no X display: this test needs one in $DISPLAY (./quorlex.sh test starts Xvfb)";
    std::string volume = std::string(QUORLEX_SOURCE_DIR) + "/data/density_1jzv_u16.raw";
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // no window outlives a test run that crashed
        freopen("/dev/null", "w", stdout);
        // GLUT takes -geometry out of the arguments; the window opens below the toolkit tests' windows.
        execl(QUORLEX_BIN, QUORLEX_BIN, "-geometry", "+0+520", volume.c_str(), "2", "70", "76", "96",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string window =
        Output("timeout 30 xdotool search --sync --onlyvisible --name '^Quorlex Demo$' | head -n 1");
    ASSERT_FALSE(window.empty()) << "no window titled Quorlex Demo";
    EXPECT_EQ(
        Output("xdotool getwindowgeometry --shell " + window + " | grep -E 'WIDTH|HEIGHT' | tr '\\n' ' '"),
        "WIDTH=900 HEIGHT=460");
    // The first check box sits under the 24-pixel title of the left column: its square's middle is
    // 20 pixels in and 24 + 20 pixels down. Unticked, it shows no cross; a click draws one.
    auto middle = [&] {
        return Output("import -window " + window +
                      " -depth 8 -crop 1x1+20+44 txt:- | tail -n 1 | grep -o '#[0-9A-F]*'");
    };
    for (int i = 0; i < 100 && middle() != "#FFFFFF"; i++) usleep(100000);
    EXPECT_EQ(middle(), "#FFFFFF");
    std::system(("xdotool mousemove --window " + window + " 20 44 click 1").c_str());
    for (int i = 0; i < 100 && middle() != "#000000"; i++) usleep(100000);
    EXPECT_EQ(middle(), "#000000");
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "quorlex left its main loop";
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace
