#include "message_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix {
namespace {

// What the rules make of a message: the handler that takes it, or the report of its breach.
std::string Outcome(Sender sender, std::uint32_t type, std::int32_t length, bool signedIn) {
    const MessageVerdict verdict = JudgeMessage(sender, type, length, signedIn);
    if (verdict.accepted == nullptr) {
        return verdict.Report(type, length);
    }
    return "handler " + std::to_string(static_cast<int>(verdict.accepted->handler));
}

std::string Handler(MessageHandler handler) {
    return "handler " + std::to_string(static_cast<int>(handler));
}

// Every type from each sender, before and after the sign-in, at its right length and at a wrong
// one.
TEST(MessageRules, EachTypeInEachPhaseAtARightAndAWrongLength) {
    struct Case {
        Sender sender;
        std::uint32_t type;
        std::int32_t length;
        bool signedIn;
        std::string outcome;
    };
    const Case cases[] = {
        // What the server accepts: a sign-in at any time, the rest once signed in.
        {Sender::Client, PTYPE_INITIALIZATION, 36, false, Handler(MessageHandler::SignIn)},
        {Sender::Client, PTYPE_INITIALIZATION, 36, true, Handler(MessageHandler::SignIn)},
        {Sender::Client, PTYPE_INITIALIZATION, 35, false, "Bad PTYPE_INITIALIZATION (35)"},
        {Sender::Client, PTYPE_INITIALIZATION, 37, true, "Bad PTYPE_INITIALIZATION (37)"},
        {Sender::Client, PTYPE_CLIENTSETTINGS, 20, true, Handler(MessageHandler::ViewRequest)},
        {Sender::Client, PTYPE_CLIENTSETTINGS, 20, false, "Bad PTYPE_CLIENTSETTINGS (20)"},
        {Sender::Client, PTYPE_CLIENTSETTINGS, 19, true, "Bad PTYPE_CLIENTSETTINGS (19)"},
        {Sender::Client, PTYPE_REQUESTFULLSHOT, 0, true, Handler(MessageHandler::PreviewRequest)},
        {Sender::Client, PTYPE_REQUESTFULLSHOT, 3, true, Handler(MessageHandler::PreviewRequest)},
        {Sender::Client, PTYPE_REQUESTFULLSHOT, 0, false, "Bad PTYPE_REQUESTFULLSHOT"},
        {Sender::Client, PTYPE_MOUSEINPUT, 12, true, Handler(MessageHandler::MouseInput)},
        {Sender::Client, PTYPE_MOUSEINPUT, 12, false, "Bad PTYPE_MOUSEINPUT (12)"},
        {Sender::Client, PTYPE_MOUSEINPUT, 13, true, "Bad PTYPE_MOUSEINPUT (13)"},
        {Sender::Client, PTYPE_KEYINPUT, 4, true, Handler(MessageHandler::KeyInput)},
        {Sender::Client, PTYPE_KEYINPUT, 4, false, "Bad PTYPE_KEYINPUT (4)"},
        {Sender::Client, PTYPE_KEYINPUT, 3, true, "Bad PTYPE_KEYINPUT (3)"},
        // The block count decides a table's length, so any length reaches its handler.
        {Sender::Client, PTYPE_VERIFYBLOCKS, 3, true, Handler(MessageHandler::VersionTable)},
        {Sender::Client, PTYPE_VERIFYBLOCKS, 4, false, "PTYPE_VERIFYBLOCKS while not connected"},
        {Sender::Client, PTYPE_DROPMESSAGE, 0, false, Handler(MessageHandler::PeerDropped)},
        {Sender::Client, PTYPE_DROPMESSAGE, 9, true, Handler(MessageHandler::PeerDropped)},
        {Sender::Client, PTYPE_SERVERREPLY, 16, true, "Unknown message type (6, 16)"},
        {Sender::Client, PTYPE_BLOCKUPDATE, 0, true, "Unknown message type (7, 0)"},
        {Sender::Client, PTYPE_SCREENPREVIEW, 4, false, "Unknown message type (8, 4)"},
        {Sender::Client, 12, 3, false, "Unknown message type (12, 3)"},
        // What the handheld accepts: everything the server sends, before its reply too.
        {Sender::Server, PTYPE_SERVERREPLY, 16, false, Handler(MessageHandler::ServerReply)},
        {Sender::Server, PTYPE_SERVERREPLY, 16, true, Handler(MessageHandler::ServerReply)},
        {Sender::Server, PTYPE_SERVERREPLY, 15, false, "Bad PTYPE_SERVERREPLY (15)"},
        {Sender::Server, PTYPE_SERVERREPLY, 17, true, "Bad PTYPE_SERVERREPLY (17)"},
        {Sender::Server, PTYPE_BLOCKUPDATE, 8, true, Handler(MessageHandler::BlockUpdate)},
        {Sender::Server, PTYPE_BLOCKUPDATE, 9000, false, Handler(MessageHandler::BlockUpdate)},
        {Sender::Server, PTYPE_BLOCKUPDATE, 7, true, "Bad PTYPE_BLOCKUPDATE (7)"},
        {Sender::Server, PTYPE_SCREENPREVIEW, 4, true, Handler(MessageHandler::ScreenPreview)},
        {Sender::Server, PTYPE_SCREENPREVIEW, 3, false, "Bad PTYPE_SCREENPREVIEW (3)"},
        {Sender::Server, PTYPE_DROPMESSAGE, 0, true, Handler(MessageHandler::PeerDropped)},
        {Sender::Server, PTYPE_INITIALIZATION, 36, true, "Unknown message type (0, 36)"},
        {Sender::Server, PTYPE_MOUSEINPUT, 12, false, "Unknown message type (3, 12)"},
        {Sender::Server, PTYPE_VERIFYBLOCKS, 5, true, "Unknown message type (5, 5)"},
        {Sender::Server, 10, 0, true, "Unknown message type (10, 0)"},
        {Sender::Server, 0xFFFFFFFFu, 0, true, "Unknown message type (-1, 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome + " for type " + std::to_string(c.type) + ", length " +
                     std::to_string(c.length) + (c.signedIn ? ", signed in" : ""));
        EXPECT_EQ(Outcome(c.sender, c.type, c.length, c.signedIn), c.outcome);
    }
}

// A fast session's messages come only where the client's negotiation lets them: the grant after
// an ask and before its reply, the rectangles once the reply followed a grant. Anywhere else
// they are of an unknown type, as they are to a client of the base protocol.
TEST(MessageRules, AFastSessionsMessagesComeOnlyWhereItsNegotiationLetsThem) {
    struct Case {
        FastSession fast;
        std::uint32_t type;
        std::int32_t length;
        std::string outcome;
    };
    const Case cases[] = {
        {FastSession::Asked, PTYPE_SESSIONGRANT, 8, Handler(MessageHandler::SessionGrant)},
        {FastSession::Asked, PTYPE_SESSIONGRANT, 7, "Bad PTYPE_SESSIONGRANT (7)"},
        {FastSession::Off, PTYPE_SESSIONGRANT, 8, "Unknown message type (10, 8)"},
        {FastSession::Granted, PTYPE_SESSIONGRANT, 8, "Unknown message type (10, 8)"},
        {FastSession::On, PTYPE_SESSIONGRANT, 8, "Unknown message type (10, 8)"},
        {FastSession::On, PTYPE_RECTUPDATE, 20, Handler(MessageHandler::RectUpdate)},
        {FastSession::On, PTYPE_RECTUPDATE, 9000, Handler(MessageHandler::RectUpdate)},
        {FastSession::On, PTYPE_RECTUPDATE, 19, "Bad PTYPE_RECTUPDATE (19)"},
        {FastSession::Off, PTYPE_RECTUPDATE, 40, "Unknown message type (11, 40)"},
        {FastSession::Asked, PTYPE_RECTUPDATE, 40, "Unknown message type (11, 40)"},
        {FastSession::Granted, PTYPE_RECTUPDATE, 40, "Unknown message type (11, 40)"},
        // The base protocol's messages keep their rules in every state.
        {FastSession::On, PTYPE_SERVERREPLY, 16, Handler(MessageHandler::ServerReply)},
        {FastSession::Asked, PTYPE_BLOCKUPDATE, 8, Handler(MessageHandler::BlockUpdate)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome + " in state " + std::to_string(static_cast<int>(c.fast)));
        const MessageVerdict verdict = JudgeMessage(Sender::Server, c.type, c.length, true, c.fast);
        EXPECT_EQ(verdict.accepted == nullptr ? verdict.Report(c.type, c.length)
                                              : Handler(verdict.accepted->handler),
                  c.outcome);
    }
    // The server's messages are judged as before: a grant from a client is of an unknown type.
    EXPECT_EQ(Outcome(Sender::Client, PTYPE_SESSIONGRANT, 8, true), "Unknown message type (10, 8)");
}

// The negotiation, message by message: an asking client whose server grants runs a fast session
// from the reply on, and keeps it through later replies; one whose server answers with the reply
// alone runs the base protocol.
TEST(MessageRules, TheNegotiationFollowsTheGrantAndTheReply) {
    struct Case {
        const char* what;
        FastSession start;
        std::vector<std::uint32_t> types;
        FastSession end;
    };
    const Case cases[] = {
        {"granted", FastSession::Asked, {PTYPE_SESSIONGRANT, PTYPE_SERVERREPLY}, FastSession::On},
        {"a server of the base protocol",
         FastSession::Asked,
         {PTYPE_SERVERREPLY},
         FastSession::Off},
        {"a new grid in a fast session",
         FastSession::On,
         {PTYPE_SERVERREPLY, PTYPE_RECTUPDATE, PTYPE_SERVERREPLY},
         FastSession::On},
        {"granted, the reply still to come",
         FastSession::Asked,
         {PTYPE_SESSIONGRANT},
         FastSession::Granted},
        {"not asked", FastSession::Off, {PTYPE_SERVERREPLY, PTYPE_BLOCKUPDATE}, FastSession::Off},
    };
    for (const Case& c : cases) {
        FastSession now = c.start;
        for (const std::uint32_t type : c.types) {
            now = FastSessionAfter(now, type);
        }
        EXPECT_EQ(now, c.end) << c.what;
    }
}

}  // namespace
}  // namespace tavrix
