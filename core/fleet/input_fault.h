#pragma once
// A fault found in a profile or a device table: the file, where in it (a line
// number, a field), and why. Readers collect every fault instead of stopping
// at the first, so that one run shows everything to mend.
#include <string>
#include <vector>

namespace kvr::fleet {

struct InputFault {
    std::string strFile;
    int nLine = 0;          // 1-based line of the file; 0 when not known
    std::string strField;   // "ports[1].baudRate", "ip", ...; may be empty
    std::string strReason;

    // "<file>:<line>: <field>: <reason>" (parts that are not known left out).
    std::string Text() const;
};

using InputFaults = std::vector<InputFault>;

}  // namespace kvr::fleet
