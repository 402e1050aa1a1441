// Replacing a file so that its name only ever holds the complete old or the complete new
// contents: the text is written to a scratch file beside the target and renamed into place once
// it is flushed, synced and closed. A failure removes the scratch file, and so does SIGINT,
// SIGTERM or SIGHUP while it exists.
//
// The target's name decides:
//   - an existing regular file keeps its permission bits; one without write permission (for its
//     owner, or for the caller) is refused rather than silently replaced;
//   - a symbolic link is followed, and the file it names is replaced (the link stays);
//   - a directory is refused;
//   - any other existing file (a terminal, /dev/null, a FIFO) is written directly, since it
//     cannot be replaced.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

class AtomicFile {
  public:
    // `tag` names the scratch file ".quorlex-TAG-XXXXXX" so that a leftover can be recognised.
    explicit AtomicFile(const char* tag) : tag_(tag) {}
    ~AtomicFile() { Abort(); }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Opens the scratch file for writing. False, with `error` set to the reason ("No such file or
    // directory", "is a directory", "is read-only"), when that cannot be done.
    bool Open(const char* path, std::string& error);
    FILE* File() const { return file_; }
    // Flushes, syncs, closes and renames into place. False, with `error` set, on any failure;
    // the target is then untouched.
    bool Commit(std::string& error);
    // Drops the scratch file (nothing happens once committed or when never opened).
    void Abort();

    // The whole cycle for one file: opens, lets `write` fill it (false: a failed write, errno
    // says why), commits. False, with `error` set to the one line "cannot write PATH: REASON"
    // (then "; nothing was changed" when the file was opened), on any failure.
    static bool Write(const char* tag, const std::string& path, const std::function<bool(FILE*)>& write,
                      std::string& error);

  private:
    const char* tag_;
    FILE* file_ = nullptr;
    std::string target_;   // the file that is replaced (a link resolved)
    std::string scratch_;  // empty when writing directly or not open
    unsigned mode_ = 0;    // permission bits the finished file gets
};
