// The "state EVENT WORDS key=value ..." lines the GUI test probes print after every event: the
// words without '=' make up the event, the rest are fields. Each suite adds its own readings of
// the field values.
#pragma once

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

struct StateLine {
    std::string event;
    std::map<std::string, std::string> fields;

    // A field as a number; -999 when the line has no such field.
    double Number(const std::string& key) const {
        auto it = fields.find(key);
        return it == fields.end() ? -999 : std::atof(it->second.c_str());
    }

    // Fills the event and fields from a line starting with "state ".
    void Parse(const std::string& line) {
        std::istringstream in(line.substr(6));  // after "state "
        std::string word;
        while (in >> word) {
            const size_t eq = word.find('=');
            if (eq == std::string::npos)
                event += (event.empty() ? "" : " ") + word;
            else
                fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
    }
};
