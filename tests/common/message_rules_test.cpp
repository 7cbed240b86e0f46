#include "message_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix {
namespace {

// What the rules make of a message: the handler that takes it, or the report of its breach.
std::string Outcome(Sender sender, std::uint32_t type, std::int32_t length, bool signedIn,
                    Session session = Session::Base) {
    const MessageVerdict verdict = JudgeMessage(sender, type, length, signedIn, session);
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
        // The page's answer to its challenge (the server takes it only from a WebSocket).
        {Sender::Client, PTYPE_SIGNINANSWER, 144, false, Handler(MessageHandler::SignInAnswer)},
        {Sender::Client, PTYPE_SIGNINANSWER, 144, true, Handler(MessageHandler::SignInAnswer)},
        {Sender::Client, PTYPE_SIGNINANSWER, 36, false, "Bad PTYPE_SIGNINANSWER (36)"},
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
        // The page's challenge and pairing are its own: the handheld knows neither.
        {Sender::Server, PTYPE_SIGNINCHALLENGE, 32, false, "Unknown message type (12, 32)"},
        {Sender::Server, PTYPE_DEVICEPAIRED, 72, false, "Unknown message type (14, 72)"},
        {Sender::Server, 0xFFFFFFFFu, 0, true, "Unknown message type (-1, 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome + " for type " + std::to_string(c.type) + ", length " +
                     std::to_string(c.length) + (c.signedIn ? ", signed in" : ""));
        EXPECT_EQ(Outcome(c.sender, c.type, c.length, c.signedIn), c.outcome);
    }
}

// What the handheld accepts in each session: a grant only while the sign-in that asked awaits
// its reply, rectangles only in a fast session, blocks only outside one; a message out of its
// session is one of an unknown type, whatever its length.
TEST(MessageRules, TheServersMessagesInEachSession) {
    struct Case {
        std::uint32_t type;
        std::int32_t length;
        bool signedIn;
        Session session;
        std::string outcome;
    };
    const Case cases[] = {
        {PTYPE_SESSIONGRANT, 8, false, Session::Asking, Handler(MessageHandler::SessionGrant)},
        {PTYPE_SESSIONGRANT, 9, false, Session::Asking, "Bad PTYPE_SESSIONGRANT (9)"},
        // A client that did not ask, or a grant after the reply.
        {PTYPE_SESSIONGRANT, 8, false, Session::Base, "Unknown message type (10, 8)"},
        {PTYPE_SESSIONGRANT, 8, true, Session::Base, "Unknown message type (10, 8)"},
        {PTYPE_SESSIONGRANT, 8, true, Session::Fast, "Unknown message type (10, 8)"},
        {PTYPE_SESSIONGRANT, 3, true, Session::Fast, "Unknown message type (10, 3)"},
        {PTYPE_RECTUPDATE, 20, true, Session::Fast, Handler(MessageHandler::RectUpdate)},
        {PTYPE_RECTUPDATE, 9000, true, Session::Fast, Handler(MessageHandler::RectUpdate)},
        {PTYPE_RECTUPDATE, 19, true, Session::Fast, "Bad PTYPE_RECTUPDATE (19)"},
        {PTYPE_RECTUPDATE, 30, true, Session::Base, "Unknown message type (11, 30)"},
        {PTYPE_RECTUPDATE, 30, false, Session::Asking, "Unknown message type (11, 30)"},
        {PTYPE_BLOCKUPDATE, 8, false, Session::Asking, Handler(MessageHandler::BlockUpdate)},
        {PTYPE_BLOCKUPDATE, 8, true, Session::Fast, "Unknown message type (7, 8)"},
        // The rest is carried alike.
        {PTYPE_SERVERREPLY, 16, false, Session::Asking, Handler(MessageHandler::ServerReply)},
        {PTYPE_SERVERREPLY, 16, true, Session::Fast, Handler(MessageHandler::ServerReply)},
        {PTYPE_SCREENPREVIEW, 4, true, Session::Fast, Handler(MessageHandler::ScreenPreview)},
        {PTYPE_DROPMESSAGE, 0, true, Session::Fast, Handler(MessageHandler::PeerDropped)},
        {12, 0, true, Session::Fast, "Unknown message type (12, 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome + " for type " + std::to_string(c.type) + " in session " +
                     std::to_string(static_cast<int>(c.session)));
        EXPECT_EQ(Outcome(Sender::Server, c.type, c.length, c.signedIn, c.session), c.outcome);
    }
}

}  // namespace
}  // namespace tavrix
