#include "pairing_codes.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <utility>
#include <vector>

#include "settings_file.h"
#include "sign_in_proof.h"

namespace tavrix::server {

namespace {

// Far more than the codes a user makes in five minutes.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

struct StoredCode {
    PairingToken token;
    std::int64_t expires;
};

struct StoredCodes {
    std::vector<StoredCode> codes;
    std::string problem;  // the file could not be read, or is no list of codes
};

StoredCodes ReadCodes(const std::filesystem::path& file) {
    const platform::TextFileRead read = platform::ReadTextFile(file, kMaxFileBytes);
    if (read.outcome == platform::SettingsFileRead::Outcome::Unreadable) {
        return {{}, read.problem};
    }
    StoredCodes stored;
    const int damaged = platform::ForEachEntryLine(read.text, [&](std::string_view entry) {
        const std::size_t space = entry.find(' ');
        const std::optional<PairingToken> token = TokenFromText(entry.substr(0, space));
        StoredCode code{};
        const std::string_view expires =
            space == std::string_view::npos ? std::string_view() : entry.substr(space + 1);
        const auto [last, error] =
            std::from_chars(expires.data(), expires.data() + expires.size(), code.expires);
        if (!token || error != std::errc() || last != expires.data() + expires.size()) {
            return false;
        }
        code.token = *token;
        stored.codes.push_back(code);
        return true;
    });
    if (damaged != 0) {
        return {{},
                "The pairing codes file " + file.native() + " is damaged at line " +
                    std::to_string(damaged) + "; remove it to start afresh."};
    }
    return stored;
}

bool WriteCodes(const std::filesystem::path& file, const std::vector<StoredCode>& codes) {
    std::string text = "# Tavrix pairing codes: each good for one sign-in until it expires\n";
    for (const StoredCode& code : codes) {
        text += TokenText(code.token) + ' ' + std::to_string(code.expires) + '\n';
    }
    return platform::WriteSettingsFile(file, std::as_bytes(std::span(text)));
}

// The terminal's --pair and the server take turns with the file: a code taken is never
// written back by a maker that read the file before.
std::filesystem::path LockFile(const std::filesystem::path& file) {
    return file.native() + ".lock";
}

std::string CannotWrite(const std::filesystem::path& file) {
    return "Cannot write the pairing codes file " + file.native() + ".";
}

}  // namespace

std::string TokenText(const PairingToken& token) {
    return QByteArray(reinterpret_cast<const char*>(token.data()), token.size())
        .toBase64(kBase64Url)
        .toStdString();
}

std::optional<PairingToken> TokenFromText(std::string_view text) {
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                       kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kPairingTokenSize ||
        text.size() != TokenText({}).size()) {
        return std::nullopt;
    }
    PairingToken token;
    std::copy(decoded.decoded.begin(), decoded.decoded.end(), token.begin());
    return token;
}

PairingCodes::PairingCodes(std::filesystem::path file) : file_(std::move(file)) {}

PairingCodes::Made PairingCodes::Make(std::int64_t now) const {
    if (file_.empty()) {
        return {std::nullopt, "This server keeps no pairing codes."};
    }
    const platform::FileLock lock(LockFile(file_));
    StoredCodes stored = ReadCodes(file_);
    if (!stored.problem.empty()) {
        return {std::nullopt, stored.problem};
    }
    std::erase_if(stored.codes, [now](const StoredCode& code) { return code.expires <= now; });
    StoredCode code{};
    FillRandom(code.token);
    code.expires = now + kPairingCodeLifetimeSeconds;
    stored.codes.push_back(code);
    if (!WriteCodes(file_, stored.codes)) {
        return {std::nullopt, CannotWrite(file_)};
    }
    return {code.token, {}};
}

PairingCodes::Taking PairingCodes::Take(std::span<const std::uint8_t, kPairingTokenSize> token,
                                        std::int64_t now) const {
    if (file_.empty()) {
        return {Taken::ExpiredOrUsed, {}};
    }
    const platform::FileLock lock(LockFile(file_));
    StoredCodes stored = ReadCodes(file_);
    if (!stored.problem.empty()) {
        return {Taken::Failed, stored.problem};
    }
    const auto found =
        std::find_if(stored.codes.begin(), stored.codes.end(),
                     [&](const auto& code) { return SecretsEqual(code.token, token.data()); });
    if (found == stored.codes.end()) {
        return {Taken::ExpiredOrUsed, {}};
    }
    const bool fresh = found->expires > now;
    stored.codes.erase(found);
    std::erase_if(stored.codes, [now](const StoredCode& code) { return code.expires <= now; });
    // Taken only once it is gone from the file: a code that stays there could be taken again.
    if (!WriteCodes(file_, stored.codes)) {
        return {Taken::Failed, CannotWrite(file_)};
    }
    return {fresh ? Taken::Yes : Taken::ExpiredOrUsed, {}};
}

}  // namespace tavrix::server
