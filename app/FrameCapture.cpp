#include "FrameCapture.h"

#include <GL/freeglut.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

char fileNameRoot[] = "./ppm/frame";
int frameNo = 0;

namespace {

const char* const kMsgUnableToWrite = "Unable to write file %s\n";
const char* const kFrameNameFormat = "%s%03d.ppm";
const char* const kHeaderFormat = "P6\n%d %d\n255\n";
constexpr int kNameRoom = 100;          // at most 99 characters and the terminator
constexpr int kSignalPollMs = 100;      // how often the timer looks for a request
constexpr int kMaxNameAttempts = 1000;  // numbers tried when other writers keep taking them

volatile sig_atomic_t captureRequested = 0;
int captureWindow = 0;

void OnCaptureSignal(int) { captureRequested = 1; }

void PollCaptureRequest(int) {
    if (captureRequested && captureWindow > 0) {
        const int current = glutGetWindow();
        glutSetWindow(captureWindow);
        glutPostRedisplay();
        if (current > 0 && current != captureWindow) glutSetWindow(current);
    }
    glutTimerFunc(kSignalPollMs, PollCaptureRequest, 0);
}

// The directory and file prefix of fileNameRoot: "./ppm" and "frame".
void SplitRoot(std::string* directory, std::string* prefix) {
    const std::string root = fileNameRoot;
    const size_t slash = root.rfind('/');
    *directory = slash == std::string::npos ? "." : root.substr(0, slash == 0 ? 1 : slash);
    *prefix = slash == std::string::npos ? root : root.substr(slash + 1);
}

bool WriteAll(FILE* file, const unsigned char* rgbBottomUp, int w, int h) {
    if (std::fprintf(file, kHeaderFormat, w, h) < 0) return false;
    const size_t row = (size_t)w * 3;
    // glReadPixels gives the bottom row first; the image format wants the top row first.
    for (int y = h - 1; y >= 0; y--)
        if (std::fwrite(rgbBottomUp + row * (size_t)y, 1, row, file) != row) return false;
    return true;
}

}  // namespace

int HighestFrameNumber() {
    std::string directory, prefix;
    SplitRoot(&directory, &prefix);
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return -1;
    int highest = -1;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        const char* digits = name + prefix.size();
        size_t n = std::strspn(digits, "0123456789");
        if (n < 3 || n > 9 || std::strcmp(digits + n, ".ppm") != 0) continue;
        const int number = std::atoi(digits);
        if (number > highest) highest = number;
    }
    closedir(dir);
    return highest;
}

bool WriteFrame(const unsigned char* rgbBottomUp, int w, int h) {
    int n = frameNo;
    const int highest = HighestFrameNumber();
    if (highest >= n) n = highest + 1;
    frameNo = n + 1;
    char name[kNameRoom];
    std::snprintf(name, sizeof name, kFrameNameFormat, fileNameRoot, n);

    // The temporary file sits beside the frame (same file system), named so that no frame name
    // can match it.
    std::string directory, prefix;
    SplitRoot(&directory, &prefix);
    std::string temporary = directory + "/.partial-" + prefix + "-XXXXXX";
    std::vector<char> path(temporary.begin(), temporary.end());
    path.push_back('\0');
    const int fd = w > 0 && h > 0 ? mkstemp(path.data()) : -1;
    if (fd >= 0) {
        // mkstemp makes the file private; a frame gets the mode any new file would get.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) {
            close(fd);
            unlink(path.data());
        }
        std::printf(kMsgUnableToWrite, name);
        return false;
    }
    bool ok = WriteAll(file, rgbBottomUp, w, h);
    ok = std::fclose(file) == 0 && ok;
    // link() never replaces an existing file: a number taken meanwhile by another writer moves
    // this frame on to the next one.
    bool placed = false;
    for (int attempt = 0; ok && !placed && attempt < kMaxNameAttempts; attempt++) {
        if (link(path.data(), name) == 0) {
            placed = true;
        } else if (errno == EEXIST) {
            n = frameNo++;
            std::snprintf(name, sizeof name, kFrameNameFormat, fileNameRoot, n);
        } else {
            // A file system without hard links: rename, after checking that the name is free.
            placed = access(name, F_OK) != 0 && rename(path.data(), name) == 0;
            break;
        }
    }
    unlink(path.data());
    if (!placed) {
        std::printf(kMsgUnableToWrite, name);
        return false;
    }
    return true;
}

void WriteToFile() {
    const int w = glutGet(GLUT_WINDOW_WIDTH);
    const int h = glutGet(GLUT_WINDOW_HEIGHT);
    std::vector<unsigned char> pixels((size_t)(w > 0 ? w : 0) * (size_t)(h > 0 ? h : 0) * 3);
    if (!pixels.empty()) {
        // Rows of exactly w * 3 bytes, whatever w is; the window's own pack state is kept.
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        glPopClientAttrib();
    }
    WriteFrame(pixels.data(), w, h);
    std::fflush(stdout);
}

void InstallFrameCaptureSignal(int windowID) {
    captureWindow = windowID;
    struct sigaction action {};
    action.sa_handler = OnCaptureSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    glutTimerFunc(kSignalPollMs, PollCaptureRequest, 0);
}

void RequestFrameCapture() { captureRequested = 1; }

void CaptureFrameIfRequested() {
    if (!captureRequested) return;
    captureRequested = 0;
    WriteToFile();
}
