#include "AtomicFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kIsDirectory = "is a directory";
const char* const kIsReadOnly = "is read-only";

// Scratch files alive now, for the signal handler; at most a few at a time. A slot holds a
// NUL-terminated path while its file exists.
constexpr int kSlots = 4;
constexpr size_t kMaxPath = PATH_MAX;
char scratchPaths[kSlots][kMaxPath];
volatile sig_atomic_t slotUsed[kSlots];
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];
int liveScratchFiles = 0;

void RemoveScratchFilesAndDie(int signal) {
    for (int i = 0; i < kSlots; i++)
        if (slotUsed[i]) unlink(scratchPaths[i]);
    // Then end the way the signal would have: its earlier disposition, normally the default.
    for (int i = 0; i < 3; i++)
        if (kSignals[i] == signal) sigaction(signal, &previous[i], nullptr);
    raise(signal);
}

void Register(const std::string& path) {
    for (int i = 0; i < kSlots; i++) {
        if (slotUsed[i] || path.size() >= kMaxPath) continue;
        std::memcpy(scratchPaths[i], path.c_str(), path.size() + 1);
        slotUsed[i] = 1;
        break;
    }
    if (liveScratchFiles++ == 0) {
        struct sigaction action {};
        action.sa_handler = RemoveScratchFilesAndDie;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < 3; i++) {
            sigaction(kSignals[i], nullptr, &previous[i]);
            // A signal the caller ignores stays ignored.
            if (previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
        }
    }
}

void Unregister(const std::string& path) {
    for (int i = 0; i < kSlots; i++)
        if (slotUsed[i] && path == scratchPaths[i]) slotUsed[i] = 0;
    if (--liveScratchFiles == 0)
        for (int i = 0; i < 3; i++) sigaction(kSignals[i], &previous[i], nullptr);
}

}  // namespace

bool AtomicFile::Open(const char* path, std::string& error) {
    Abort();
    target_ = path;
    mode_ = 0;
    struct stat info;
    if (lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
        char* resolved = realpath(path, nullptr);
        if (resolved == nullptr) {
            error = std::strerror(errno);
            return false;
        }
        target_ = resolved;
        std::free(resolved);
    }
    if (stat(target_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            error = kIsDirectory;
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            // Not a file that can be replaced: write into it.
            file_ = std::fopen(target_.c_str(), "w");
            if (file_ == nullptr) error = std::strerror(errno);
            return file_ != nullptr;
        }
        // Root passes access(); the missing write bits still say the file is meant to stay.
        if ((info.st_mode & 0222) == 0 || access(target_.c_str(), W_OK) != 0) {
            error = kIsReadOnly;
            return false;
        }
        mode_ = info.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
    }
    size_t slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash == 0 ? 1 : slash);
    std::string scratch = dir + "/.quorlex-" + tag_ + "-XXXXXX";
    // The signals wait while the scratch file is made and registered: one arriving in between
    // would otherwise end the process with the file left behind.
    sigset_t blocked, saved;
    sigemptyset(&blocked);
    for (int signal : kSignals) sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &saved);
    int fd = mkstemp(&scratch[0]);
    int made = errno;
    if (fd >= 0) Register(scratch);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (fd < 0) {
        error = std::strerror(made);
        return false;
    }
    scratch_ = scratch;
    file_ = fdopen(fd, "w");
    if (file_ == nullptr) {
        error = std::strerror(errno);
        close(fd);
        Abort();
        return false;
    }
    return true;
}

bool AtomicFile::Commit(std::string& error) {
    if (file_ == nullptr) {
        error = std::strerror(EBADF);
        return false;
    }
    errno = 0;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    if (ok && !scratch_.empty()) ok = fsync(fileno(file_)) == 0 && fchmod(fileno(file_), mode_) == 0;
    int failure = errno != 0 ? errno : EIO;
    // A write error seen only at close (a full NFS disk) counts as well.
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    file_ = nullptr;
    if (ok && !scratch_.empty() && std::rename(scratch_.c_str(), target_.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        error = std::strerror(failure);
        Abort();
        return false;
    }
    if (!scratch_.empty()) Unregister(scratch_);
    scratch_.clear();
    return true;
}

void AtomicFile::Abort() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!scratch_.empty()) {
        unlink(scratch_.c_str());
        Unregister(scratch_);
        scratch_.clear();
    }
}

bool AtomicFile::Write(const char* tag, const std::string& path, const std::function<bool(FILE*)>& write,
                       std::string& error) {
    AtomicFile out(tag);
    std::string reason;
    if (!out.Open(path.c_str(), reason)) {
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    const bool written = write(out.File());
    if (!written) reason = std::strerror(errno);
    if (!written || !out.Commit(reason)) {
        out.Abort();
        error = "cannot write " + path + ": " + reason + "; nothing was changed";
        return false;
    }
    return true;
}
