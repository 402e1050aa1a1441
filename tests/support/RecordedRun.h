// A recorded run of `quorlex-batch info` on the shipped scan (tests/data/batch_info_density.txt,
// the scan's path written SCAN), and the mask that makes two runs comparable: clock readings,
// durations and the peak memory differ from run to run, every other byte must not.
#pragma once

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

inline std::string ShippedScanPath() {
    return std::string(QUORLEX_SOURCE_DIR) + "/data/density_1jzv_u16.raw";
}

inline std::string RecordedBatchInfo() {
    std::ifstream in(std::string(QUORLEX_SOURCE_DIR) + "/tests/data/batch_info_density.txt",
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Durations ("0.01219"), clock readings ("at: 851:478802", "at 851: 554645") and the peak memory
// line become fixed words; the scan's path becomes SCAN.
inline std::string MaskRunFigures(std::string text) {
    const std::string scan = ShippedScanPath();
    for (size_t at = text.find(scan); at != std::string::npos; at = text.find(scan, at))
        text.replace(at, scan.size(), "SCAN");
    text = std::regex_replace(text, std::regex("at: [0-9]+:[0-9]+"), "at: CLOCK");
    text = std::regex_replace(text, std::regex("at [0-9]+: [0-9]+"), "at CLOCK");
    text = std::regex_replace(text, std::regex("[0-9]+\\.[0-9]{5}"), "SECONDS");
    text = std::regex_replace(text, std::regex("peak memory .*"), "peak memory PEAK");
    return text;
}
