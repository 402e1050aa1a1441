/*
 * Runs a long construction on a worker thread while the calling thread keeps handling GLUT events,
 * so the window stays alive and progress reaches both the screen and standard output.
 * BuildShowingProgress publishes the file's progress record through constructionProgress, pumps
 * events until the build ends, then returns its result or rethrows its exception.
 * DrawConstructionScreen and PrintProgress read that same record, and ConstructionScreenShown
 * tells whether the pump is running. The state is shared by the whole file, so builds must not
 * overlap.
 */
#include "ConstructionScreen.h"

#include <GL/freeglut.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "ConstructionProgress.h"
#include "GLUTPane.h"
#include "WindowPixels.h"

namespace {

constexpr int kRedrawMs = 200;                   // the screen is redrawn this often
constexpr int kPumpMs = 20;                      // events are handled this often
constexpr double kReshapeWaitSeconds = 5;        // longest wait for the first reshape after the build
constexpr int kExitInterrupted = 130;            // Ctrl-C, as the shell reports a SIGINT death
constexpr int kBarWidth = 600, kBarHeight = 24;  // pixels
constexpr float kBarColour[3] = {0.2f, 0.4f, 0.9f};

bool shown = false;
ConstructionProgress progress;
// The handler only sets this flag; the event loop does the flushing and exiting, because stdio is
// not async-signal-safe.
volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

// Closing the window while construction runs: nothing to keep, and the constructing thread must
// not meet static destructors, so the process ends here.
void OnCloseDuringConstruction() {
    // _exit does not flush stdio, so buffered lines would be lost without this.
    std::fflush(stdout);
    _exit(0);
}

// One line when a phase begins, and one per further tenth of its share.
void PrintProgress(int* lastPhase, int* lastTenth) {
    const int phase = progress.phase.load(std::memory_order_relaxed);
    const double share = progress.Fraction();
    // A share of 0.37 gives tenth 3, printed as 30; a negative share gives -1 and the line without
    // a figure.
    const int tenth = share < 0 ? -1 : (int)(share * 10);
    if (phase == ConstructionProgress::kIdle || phase == ConstructionProgress::kDone) return;
    if (phase == *lastPhase && tenth <= *lastTenth) return;
    if (tenth < 0)
        std::printf(kMsgProgressPhase, ConstructionProgress::PhaseName(phase));
    else
        std::printf(kMsgProgressShare, ConstructionProgress::PhaseName(phase), tenth * 10);
    std::printf("\n");
    std::fflush(stdout);
    *lastPhase = phase;
    *lastTenth = tenth;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

bool ConstructionScreenShown() { return shown; }

HeightField* BuildShowingProgress(const std::function<HeightField*()>& build, const bool* reshaped) {
    progress.Enter(ConstructionProgress::kIdle);
    constructionProgress.store(&progress);
    std::atomic<bool> finished{false};
    HeightField* result = nullptr;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            result = build();
        } catch (...) {
            // An exception leaving a thread's function would terminate the process, so it is
            // carried over to the calling thread.
            failure = std::current_exception();
        }
        finished.store(true);
    });

    struct sigaction action {
    }, previous{};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);
    glutCloseFunc(OnCloseDuringConstruction);
    shown = true;
    int lastPhase = -1, lastTenth = -1;
    auto lastDraw = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point builtAt;
    bool built = false;
    // After the build, events are still pumped until *reshaped turns true, for at most 5 seconds.
    // The flag is a plain bool, so it must be set on this thread, as a callback run by
    // glutMainLoopEvent would.
    while (!built || (!*reshaped && Seconds(builtAt) < kReshapeWaitSeconds)) {
        if (interrupted) {
            std::fflush(stdout);
            _exit(kExitInterrupted);
        }
        glutMainLoopEvent();
        PrintProgress(&lastPhase, &lastTenth);
        if (Seconds(lastDraw) * 1000 >= kRedrawMs) {
            glutPostRedisplay();
            lastDraw = std::chrono::steady_clock::now();
        }
        if (!built && finished.load()) {
            built = true;
            builtAt = std::chrono::steady_clock::now();
        }
        if (!built) std::this_thread::sleep_for(std::chrono::milliseconds(kPumpMs));
    }
    // The join comes before result and failure are read and before the progress pointer is
    // cleared, so the worker can no longer be using them.
    worker.join();
    shown = false;
    glutCloseFunc(nullptr);
    sigaction(SIGINT, &previous, nullptr);
    constructionProgress.store(nullptr);
    std::fflush(stdout);
    // Rethrown last, so a failed build also leaves the handlers and the pointer reset.
    if (failure) std::rethrow_exception(failure);
    return result;
}

void DrawConstructionScreen(int width, int height) {
    const WindowPixels pixels(width, height);

    const int phase = progress.phase.load(std::memory_order_relaxed);
    const double share = progress.Fraction();
    char text[128];
    if (share < 0)
        std::snprintf(text, sizeof text, kMsgProgressPhase, ConstructionProgress::PhaseName(phase));
    else
        std::snprintf(text, sizeof text, kMsgProgressShare, ConstructionProgress::PhaseName(phase),
                      (int)(share * 100));
    const int x = (width - kBarWidth) / 2, y = height / 2;
    glColor3f(0, 0, 0);
    glRasterPos2i(x, y + kBarHeight + 12);
    PrintString(text);
    // The bar: a black frame, filled in blue as far as the share goes.
    if (share >= 0) {
        glColor3fv(kBarColour);
        // A share of 0.25 fills 150 of the 600 pixels.
        glRecti(x, y, x + (int)(kBarWidth * share), y + kBarHeight);
    }
    glColor3f(0, 0, 0);
    glBegin(GL_LINE_LOOP);
    glVertex2i(x, y);
    glVertex2i(x + kBarWidth, y);
    glVertex2i(x + kBarWidth, y + kBarHeight);
    glVertex2i(x, y + kBarHeight);
    glEnd();
}
