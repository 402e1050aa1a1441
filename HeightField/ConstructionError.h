// ConstructionError: how loading and construction of a HeightField fail. It carries the one line
// that explains the failure, without its line end; nothing has been written to the log for it.
// A front end writes what() and a line end to its log (the program then adds "Construction
// failed."), or hands the text on (the Python module raises it as a ValueError).
#pragma once

#include <stdexcept>
#include <string>

class ConstructionError : public std::runtime_error {
  public:
    explicit ConstructionError(const std::string& message) : std::runtime_error(message) {}
};

// Throws a ConstructionError whose text is the formatted line; one trailing line end is dropped.
[[noreturn]] void FailConstruction(const char* format, ...) __attribute__((format(printf, 1, 2)));
