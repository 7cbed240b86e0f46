#include "process_cpu.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace tavrix::bench {

namespace {

struct ProcessRecord {
    pid_t group = 0;
    unsigned long long ticks = 0;  // user plus system time
};

// What /proc/PID/stat says of the process; nothing when it is gone or cannot be read.
std::optional<ProcessRecord> ReadRecord(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string record{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The program's name (field 2) is in parentheses and may hold blanks: count after its end.
    const std::size_t nameEnd = record.rfind(')');
    if (nameEnd == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(record.substr(nameEnd + 1));
    std::string skipped;
    ProcessRecord read;
    fields >> skipped >> skipped >> read.group;  // state, parent, process group
    for (int field = 6; field < 14; ++field) {
        fields >> skipped;
    }
    unsigned long long userTicks = 0;
    unsigned long long systemTicks = 0;
    if (!(fields >> userTicks >> systemTicks)) {
        return std::nullopt;
    }
    read.ticks = userTicks + systemTicks;
    return read;
}

double Seconds(unsigned long long ticks) {
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

std::optional<double> CpuSeconds(pid_t pid) {
    const std::optional<ProcessRecord> record = ReadRecord(pid);
    return record ? std::optional<double>(Seconds(record->ticks)) : std::nullopt;
}

std::optional<double> GroupCpuSeconds(pid_t group) {
    std::error_code error;
    unsigned long long ticks = 0;
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::optional<ProcessRecord> record =
            ReadRecord(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)));
        if (record && record->group == group) {
            ticks += record->ticks;
            found = true;
        }
    }
    return found ? std::optional<double>(Seconds(ticks)) : std::nullopt;
}

}  // namespace tavrix::bench
