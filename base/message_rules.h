// What each program accepts of the other's messages: for every packet type, who may send it, the
// length its payload must have, from which point of the connection it may come, what is reported
// when it breaks a rule, and which of the receiver's handlers takes it. Both programs dispatch
// through this one table; each maps the handler ids to handlers of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "wire_protocol.h"

namespace tavrix {

// Who sends a message: the handheld (or the browser page) to the server, or the server to it.
enum class Sender : std::uint8_t { Client, Server };

// The payload length a message must have. A length the receiver checks itself (a version table's,
// against the block count) is Any here.
enum class LengthRule : std::uint8_t { Any, Exact, AtLeast };

// From which point of its connection a message may come: as soon as the connection is open, or
// only once the client has signed in.
enum class AllowedFrom : std::uint8_t { Open, SignedIn };

// What the connection speaks (PROTOCOL.md): the base protocol; a sign-in that asked for a fast
// session and awaits the server's reply; or, once a grant came before that reply, a fast session.
enum class Session : std::uint8_t { Base, Asking, Fast };

// The sessions that carry a message, one bit per Session.
using SessionSet = std::uint8_t;
constexpr SessionSet InSessions(Session session) {
    return static_cast<SessionSet>(1U << static_cast<unsigned>(session));
}
inline constexpr SessionSet kEverySession =
    InSessions(Session::Base) | InSessions(Session::Asking) | InSessions(Session::Fast);

// The receiver's handler of a message. The server handles the first eight and the three after
// ServerReply's group, the client PeerDropped, its own group and ClipboardText.
enum class MessageHandler : std::uint8_t {
    SignIn,
    SignInAnswer,
    ViewRequest,
    PreviewRequest,
    MouseInput,
    KeyInput,
    VersionTable,
    PeerDropped,
    ServerReply,
    BlockUpdate,
    ScreenPreview,
    SessionGrant,
    RectUpdate,
    WheelInput,
    KeysymInput,
    ClipboardText,
};

struct MessageRule {
    std::uint32_t type;
    Sender sender;
    LengthRule lengthRule;
    std::int32_t length;  // for Exact and AtLeast
    AllowedFrom allowedFrom;
    MessageHandler handler;
    // The reports of a breach, printf formats given the message's length: a length against the
    // rule, and a message before its time. Either is null where it cannot happen.
    const char* badLength;
    const char* tooEarly;
    // A message that comes in a session that does not carry it is one of an unknown type.
    SessionSet sessions = kEverySession;
};

// The length of a record on the wire.
template <class Record>
inline constexpr std::int32_t kWireSize = static_cast<std::int32_t>(sizeof(Record));

inline constexpr MessageRule kMessageRules[] = {
    {PTYPE_INITIALIZATION, Sender::Client, LengthRule::Exact, kWireSize<InitializationPayload>,
     AllowedFrom::Open, MessageHandler::SignIn, "Bad PTYPE_INITIALIZATION (%i)", nullptr},
    // Only the page sends it, on its WebSocket; the server takes it for an unknown type over TCP.
    {PTYPE_SIGNINANSWER, Sender::Client, LengthRule::Exact, kWireSize<SignInAnswer>,
     AllowedFrom::Open, MessageHandler::SignInAnswer, "Bad PTYPE_SIGNINANSWER (%i)", nullptr},
    {PTYPE_CLIENTSETTINGS, Sender::Client, LengthRule::Exact, kWireSize<ViewRequest>,
     AllowedFrom::SignedIn, MessageHandler::ViewRequest, "Bad PTYPE_CLIENTSETTINGS (%i)",
     "Bad PTYPE_CLIENTSETTINGS (%i)"},
    {PTYPE_REQUESTFULLSHOT, Sender::Client, LengthRule::Any, 0, AllowedFrom::SignedIn,
     MessageHandler::PreviewRequest, nullptr, "Bad PTYPE_REQUESTFULLSHOT"},
    {PTYPE_MOUSEINPUT, Sender::Client, LengthRule::Exact, kWireSize<MouseInput>,
     AllowedFrom::SignedIn, MessageHandler::MouseInput, "Bad PTYPE_MOUSEINPUT (%i)",
     "Bad PTYPE_MOUSEINPUT (%i)"},
    {PTYPE_KEYINPUT, Sender::Client, LengthRule::Exact, kWireSize<KeyInput>, AllowedFrom::SignedIn,
     MessageHandler::KeyInput, "Bad PTYPE_KEYINPUT (%i)", "Bad PTYPE_KEYINPUT (%i)"},
    // A table of another length than the server's block count is left out, not a breach.
    {PTYPE_VERIFYBLOCKS, Sender::Client, LengthRule::Any, 0, AllowedFrom::SignedIn,
     MessageHandler::VersionTable, nullptr, "PTYPE_VERIFYBLOCKS while not connected"},
    {PTYPE_DROPMESSAGE, Sender::Client, LengthRule::Any, 0, AllowedFrom::Open,
     MessageHandler::PeerDropped, nullptr, nullptr},
    // What a fast session adds for the client to send; its handler checks the grant named it.
    {PTYPE_WHEELINPUT, Sender::Client, LengthRule::Exact, kWireSize<WheelInput>,
     AllowedFrom::SignedIn, MessageHandler::WheelInput, "Bad PTYPE_WHEELINPUT (%i)",
     "Bad PTYPE_WHEELINPUT (%i)", InSessions(Session::Fast)},
    {PTYPE_KEYSYMINPUT, Sender::Client, LengthRule::Exact, kWireSize<KeysymInput>,
     AllowedFrom::SignedIn, MessageHandler::KeysymInput, "Bad PTYPE_KEYSYMINPUT (%i)",
     "Bad PTYPE_KEYSYMINPUT (%i)", InSessions(Session::Fast)},
    {PTYPE_CLIPBOARDTEXT, Sender::Client, LengthRule::AtLeast, kWireSize<ClipboardHeader>,
     AllowedFrom::SignedIn, MessageHandler::ClipboardText, "Bad PTYPE_CLIPBOARDTEXT (%i)",
     "Bad PTYPE_CLIPBOARDTEXT (%i)", InSessions(Session::Fast)},
    {PTYPE_SERVERREPLY, Sender::Server, LengthRule::Exact, kWireSize<ServerReply>,
     AllowedFrom::Open, MessageHandler::ServerReply, "Bad PTYPE_SERVERREPLY (%i)", nullptr},
    // A fast session carries rectangles in place of blocks, and a grant only before the reply
    // of a sign-in that asked for it.
    {PTYPE_BLOCKUPDATE, Sender::Server, LengthRule::AtLeast, kWireSize<BlockUpdateHeader>,
     AllowedFrom::Open, MessageHandler::BlockUpdate, "Bad PTYPE_BLOCKUPDATE (%i)", nullptr,
     InSessions(Session::Base) | InSessions(Session::Asking)},
    {PTYPE_SESSIONGRANT, Sender::Server, LengthRule::Exact, kWireSize<SessionGrant>,
     AllowedFrom::Open, MessageHandler::SessionGrant, "Bad PTYPE_SESSIONGRANT (%i)", nullptr,
     InSessions(Session::Asking)},
    {PTYPE_RECTUPDATE, Sender::Server, LengthRule::AtLeast, kWireSize<RectUpdateHeader>,
     AllowedFrom::Open, MessageHandler::RectUpdate, "Bad PTYPE_RECTUPDATE (%i)", nullptr,
     InSessions(Session::Fast)},
    {PTYPE_CLIPBOARDTEXT, Sender::Server, LengthRule::AtLeast, kWireSize<ClipboardHeader>,
     AllowedFrom::Open, MessageHandler::ClipboardText, "Bad PTYPE_CLIPBOARDTEXT (%i)", nullptr,
     InSessions(Session::Fast)},
    {PTYPE_SCREENPREVIEW, Sender::Server, LengthRule::AtLeast, kWireSize<PreviewHeader>,
     AllowedFrom::Open, MessageHandler::ScreenPreview, "Bad PTYPE_SCREENPREVIEW (%i)", nullptr},
    {PTYPE_DROPMESSAGE, Sender::Server, LengthRule::Any, 0, AllowedFrom::Open,
     MessageHandler::PeerDropped, nullptr, nullptr},
};

// Every breach the table can find has its report, and no sender has two rules for one type.
constexpr bool RulesAreWhole() {
    for (const MessageRule& rule : kMessageRules) {
        if ((rule.lengthRule != LengthRule::Any && rule.badLength == nullptr) ||
            (rule.allowedFrom != AllowedFrom::Open && rule.tooEarly == nullptr)) {
            return false;
        }
        for (const MessageRule& other : kMessageRules) {
            if (&other != &rule && other.sender == rule.sender && other.type == rule.type) {
                return false;
            }
        }
    }
    return true;
}
static_assert(RulesAreWhole());

// Any other message, of a type the sender never sends, is reported with this, given the type and
// the length, and ends the connection.
inline constexpr const char* kUnknownMessageReport = "Unknown message type (%i, %i)";

// The rule for a message of `type` from `sender`; none for a type that sender never sends.
constexpr const MessageRule* FindMessageRule(Sender sender, std::uint32_t type) {
    for (const MessageRule& rule : kMessageRules) {
        if (rule.sender == sender && rule.type == type) {
            return &rule;
        }
    }
    return nullptr;
}

constexpr bool LengthKeepsRule(const MessageRule& rule, std::int32_t length) {
    switch (rule.lengthRule) {
        case LengthRule::Any:
            return true;
        case LengthRule::Exact:
            return length == rule.length;
        case LengthRule::AtLeast:
            return length >= rule.length;
    }
    return false;
}

// What becomes of a received message: handed to its handler, or a breach that ends the
// connection with a report.
struct MessageVerdict {
    const MessageRule* accepted = nullptr;  // its rule, for its handler; null for a breach
    // For a breach: a printf format given the length, or the type and the length.
    const char* report = nullptr;
    bool namesType = false;

    // The report of a breach of a message of `type` and `length`.
    std::string Report(std::uint32_t type, std::int32_t length) const {
        char text[64];
        if (namesType) {
            std::snprintf(text, sizeof(text), report, static_cast<int>(type), length);
        } else {
            std::snprintf(text, sizeof(text), report, length);
        }
        return text;
    }
};

// Judges a message of `type` and `length` from `sender`, on a connection whose client has signed
// in or not, in the session it speaks. A message before its time is judged before its length.
constexpr MessageVerdict JudgeMessage(Sender sender, std::uint32_t type, std::int32_t length,
                                      bool signedIn, Session session = Session::Base) {
    const MessageRule* rule = FindMessageRule(sender, type);
    if (rule == nullptr || (rule->sessions & InSessions(session)) == 0) {
        return {.report = kUnknownMessageReport, .namesType = true};
    }
    if (rule->allowedFrom == AllowedFrom::SignedIn && !signedIn) {
        return {.report = rule->tooEarly};
    }
    if (!LengthKeepsRule(*rule, length)) {
        return {.report = rule->badLength};
    }
    return {.accepted = rule};
}

}  // namespace tavrix
