// A fixture whose cases share one private GNOME-like session of Width x Height: started before
// the first case of the suite, ended after the last, showing the asymmetric pattern at the start
// of each case, its clients ended after it. The cases are skipped, with what is missing, where
// the session cannot be had.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "mutter_session.h"
#include "x11_painter.h"

namespace tavrix::test {

template <int Width, int Height>
class MutterSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (MutterSession::Missing().empty()) {
            session = new MutterSession(Width, Height);
        }
    }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }

    void SetUp() override {
        if (session == nullptr) {
            GTEST_SKIP() << "not installed: " << MutterSession::Missing()
                         << " (scripts/install-deps installs them), so there is no GNOME "
                            "session with a desktop portal";
        }
        ASSERT_TRUE(session->Started()) << session->Log();
        ASSERT_TRUE(session->ShowPicture(AsymmetricPattern)) << session->ClientOutput();
    }

    void TearDown() override {
        if (session != nullptr) {
            session->EndClients();
        }
    }

    inline static MutterSession* session = nullptr;
};

}  // namespace tavrix::test
