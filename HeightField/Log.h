// LogSink: where the core writes its progress, timing and error lines instead of standard output.
// Every HeightField writes to the sink it was built with; the front ends choose it (the program's
// is StandardOutput(), whose lines are byte for byte what the core always printed). The timing
// buffer belongs to the sink: timed phases append their reports to it, and a flush writes them.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

// Bytes the timing buffer holds at most, its terminating NUL included: appends beyond are cut.
inline constexpr std::size_t kTimingBufferSize = 2048576;

// printf-style formatting into a string (no length limit).
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

class LogSink {
  public:
    LogSink() = default;
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;
    virtual ~LogSink() = default;

    // Takes text exactly as it is to read: whole lines, a part of a line, or several lines.
    // May be called from several threads at once only where a sink says so.
    virtual void Write(const char* text, std::size_t length) = 0;
    // Where a user waits for what was written so far (a prompt, the end of a phase).
    virtual void Flush() {}

    void Print(const std::string& text) { Write(text.data(), text.size()); }
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // ---- the timing buffer ----
    void StartTiming();  // empties the buffer (construction starts with this)
    // Appends formatted text, cut to the room left (at most kTimingBufferSize - 2 bytes are held).
    void appendTiming(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void flushTimingBuffer();  // writes what the buffer holds and empties it
    void printTimingBuffer();  // writes what it holds and flushes, keeping it (the exit print)
    const std::string& TimingText() const { return timing; }

  private:
    std::string timing;
};

// Standard output, through C's stdout: the program's sink; Flush flushes stdout. One per process.
class StandardOutputLog final : public LogSink {
  public:
    void Write(const char* text, std::size_t length) override;
    void Flush() override;
};
LogSink& StandardOutput();

// Keeps everything written, in order; safe to write from several threads.
class CapturingLog final : public LogSink {
  public:
    void Write(const char* text, std::size_t length) override;
    std::string Text() const;
    std::string Take();  // the text so far, leaving the sink empty

  private:
    mutable std::mutex mutex;
    std::string text;
};
