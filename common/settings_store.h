// Where a program keeps its settings: one fixed-size record, stored in one file as it lies in
// memory, the password scrambled in the file only. Both programs keep theirs so; they differ in
// the file, in how long it must be, and in how a loaded record is put in shape.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "settings_file.h"
#include "settings_scramble.h"

namespace tavrix {

// How long a settings file must be for its record to count.
enum class RecordLength {
    Exact,    // exactly the record
    AtLeast,  // the record first; what follows is ignored
};

// Record: a magic field (SETTINGS_MAGIC marks a valid record) and a password field of
// kPasswordFieldSize bytes, plain in memory.
template <class Record>
class SettingsStore {
    static_assert(std::is_trivially_copyable_v<Record>,
                  "the record is stored as it lies in memory");

public:
    // program names the program in the report about a file it cannot read.
    SettingsStore(std::filesystem::path file, RecordLength length, std::string_view program)
        : file_(std::move(file)), length_(length), program_(program) {}

    // Reads record from the file. A record counts when the file is long enough by the rule and
    // its magic is SETTINGS_MAGIC: its password is unscrambled, then tidy puts it in shape.
    // Otherwise record becomes the defaults, which are written at once. A file that exists but
    // cannot be read may hold what the user stored: record becomes the defaults without the
    // magic, so that no save goes over that file, and the text returned says why (empty
    // otherwise).
    std::string Load(Record& record, const Record& defaults, void (*tidy)(Record&)) const {
        Record loaded{};
        const platform::SettingsFileRead read =
            platform::ReadSettingsFile(file_, std::as_writable_bytes(std::span(&loaded, 1)));
        if (read.outcome == platform::SettingsFileRead::Outcome::Unreadable) {
            record = defaults;
            record.magic = 0;
            return read.problem + " " + program_ +
                   " runs with the default settings and will not save them.";
        }
        if (Counts(read.length) && loaded.magic == SETTINGS_MAGIC) {
            UnscramblePassword(loaded.password);
            tidy(loaded);
            record = loaded;
            return {};
        }
        record = defaults;
        Save(record);
        return {};
    }

    // Writes record to the file, unless it holds no valid record (never loaded, or its file
    // could not be read). A file that cannot be written is skipped silently; the answer says
    // whether the file was written.
    bool Save(const Record& record) const {
        if (record.magic != SETTINGS_MAGIC) {
            return false;
        }
        // Only a copy is scrambled: memory keeps the plain password whether or not the write
        // works.
        Record stored = record;
        ScramblePassword(stored.password);
        return platform::WriteSettingsFile(file_, std::as_bytes(std::span(&stored, 1)));
    }

private:
    bool Counts(std::int64_t fileLength) const {
        constexpr auto kRecordLength = std::int64_t{sizeof(Record)};
        return length_ == RecordLength::Exact ? fileLength == kRecordLength
                                              : fileLength >= kRecordLength;
    }

    std::filesystem::path file_;
    RecordLength length_;
    std::string program_;
};

}  // namespace tavrix
