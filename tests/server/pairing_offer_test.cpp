// What pairing shows: the address at the machine's first address a phone can reach, and the QR
// code drawn with half blocks in a terminal, its quiet zone light around it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pairing_offer.h"
#include "qr_code.h"

namespace tavrix::server {
namespace {

TEST(PairingOfferTest, TheAddressIsTheFirstAPhoneCanReach) {
    struct Case {
        std::vector<std::string> hosts;
        std::vector<std::string> reachable;
    };
    const Case cases[] = {
        {{"127.0.0.1", "192.168.1.20", "fd00::2", "deskbox", "deskbox.local"},
         {"192.168.1.20", "[fd00::2]"}},
        {{"::1", "fe80::1", "169.254.3.4", "2001:db8::7", "10.0.0.5"},
         {"[2001:db8::7]", "10.0.0.5"}},
        {{"127.0.0.1", "::1", "deskbox"}, {"127.0.0.1"}},
        {{}, {"127.0.0.1"}},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(PairingHosts(row.hosts), row.reachable) << row.hosts.size();
        EXPECT_EQ(PairingHost(row.hosts), row.reachable.front());
    }
    EXPECT_EQ(PairingUrl("[fd00::2]", 21920, "r99ZZL1rQZb2Sbl3Ljm6Rg"),
              "https://[fd00::2]:21920/#pair=r99ZZL1rQZb2Sbl3Ljm6Rg");
}

TEST(PairingOfferTest, TheTerminalCodeHasTwoRowsALineAndALightQuietZone) {
    // A code of 2 x 3 modules' worth: dark at (0, 0), (1, 1) and (0, 2) of a 3-module code.
    QrCode code{3, {true, false, false, false, true, false, true, false, false}};
    const std::string blank(11, ' ');
    const std::string expected = blank + "\n" + blank + "\n" +
                                 "    \u2580\u2584     \n" +  // rows 0 and 1
                                 "    \u2580      \n" +       // row 2, and the first light row
                                 blank + "\n" + blank + "\n";
    EXPECT_EQ(TerminalQrCode(code, false), expected);
    const std::string coloured = TerminalQrCode(code, true);
    EXPECT_EQ(coloured.rfind("\x1b[30;47m", 0), 0u);
    EXPECT_NE(coloured.find("\x1b[0m\n"), std::string::npos);

    const QrCode real = EncodeQrCode("https://192.168.1.20:21920/#pair=r99ZZL1rQZb2Sbl3Ljm6Rg");
    EXPECT_GE(real.size, 21);
    EXPECT_EQ((real.size - 21) % 4, 0);
    // The finder pattern's corner.
    EXPECT_TRUE(real.Dark(0, 0) && real.Dark(6, 0) && real.Dark(0, 6) && !real.Dark(7, 7));
}

}  // namespace
}  // namespace tavrix::server
