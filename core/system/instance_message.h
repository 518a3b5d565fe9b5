#pragma once
// The message a later start of the wizard sends to the running one over the
// single-instance socket (Qt-free, so that it can be checked on its own).
#include <cstddef>
#include <string>
#include <string_view>

namespace kvr {

constexpr char kInstanceGreeting[] = "kvrwiz-instance 1\n";

// A message is the greeting line, then the file argument line; no more than
// kMaxInstanceMessage bytes in all.
constexpr std::size_t kMaxInstanceMessage = 64 * 1024;
enum class InstanceMessage { Incomplete, Bad, Complete };
// Reads what has arrived so far; the file argument once `result` is Complete.
std::string InstanceMessageFile(std::string_view message, InstanceMessage& result);

}  // namespace kvr
