/*
 * Formats printf-style arguments into strings and hands them to a sink's Write, which each kind of
 * sink supplies. VFormat does this for plain text, log lines, timing reports and construction
 * errors alike. Timing text gathers in the sink until it is flushed or printed; no lock guards it,
 * so threads must not append to one sink at once.
 */
#include "Log.h"

#include <cstdarg>
#include <cstdio>

namespace {

std::string VFormat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::string VFormat(const char* format, va_list args) {
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs a copy of its own.
    va_copy(again, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string out;
    if (n < 0) {
        va_end(again);
        return out;
    }
    // n leaves out the NUL: 511 characters fit in small, 512 take the second pass.
    if ((std::size_t)n < sizeof small) {
        out.assign(small, (std::size_t)n);
    } else {
        out.resize((std::size_t)n + 1);
        std::vsnprintf(&out[0], out.size(), format, again);
        out.resize((std::size_t)n);
    }
    va_end(again);
    return out;
}

}  // namespace

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = VFormat(format, args);
    va_end(args);
    return out;
}

void LogSink::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = VFormat(format, args);
    va_end(args);
    Write(text.data(), text.size());
}

void LogSink::StartTiming() { timing.clear(); }

void LogSink::appendTiming(const char* format, ...) {
    // Room for one NUL past the text and one byte never written, as the fixed buffer had.
    const std::size_t limit = kTimingBufferSize - 2;
    if (timing.size() >= limit) return;
    va_list args;
    va_start(args, format);
    const std::string text = VFormat(format, args);
    va_end(args);
    // The subtraction cannot wrap, because a full buffer has already returned above.
    timing.append(text, 0, limit - timing.size());
}

void LogSink::flushTimingBuffer() {
    Write(timing.data(), timing.size());
    timing.clear();
}

void LogSink::printTimingBuffer() {
    Write(timing.data(), timing.size());
    Flush();
}

void StandardOutputLog::Write(const char* text, std::size_t length) {
    if (length > 0) std::fwrite(text, 1, length, stdout);
}

void StandardOutputLog::Flush() { std::fflush(stdout); }

LogSink& StandardOutput() {
    static StandardOutputLog log;
    return log;
}

void CapturingLog::Write(const char* text, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    this->text.append(text, length);
}

std::string CapturingLog::Text() const {
    std::lock_guard<std::mutex> lock(mutex);
    return text;
}

std::string CapturingLog::Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string out;
    // Swapping under the lock puts each concurrent Write wholly in this result or in a later one.
    out.swap(text);
    return out;
}

#include "ConstructionError.h"

void FailConstruction(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    // Only one line end goes: a text ending in two keeps the first.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    throw ConstructionError(text);
}
