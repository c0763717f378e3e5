/*
 * Checks KRSNMP::GetPing against a printer, the black hole and the limited broadcast address of
 * the simulated site. Ping gives each call a fresh session that logs into mLog, and Replies counts
 * the log lines for received echoes. The table therefore asserts both the result and how many
 * tries were answered.
 */
#include "ScanEngine/tests/integration/KRSNMPSiteTest.h"

#include <algorithm>

namespace {

class KRSNMPPingTest : public KRSNMPSiteTest {
  protected:
    int Ping(const std::string& host, int tries, int timeoutMs, bool stopAtFirstReply) {
        KRSNMP session;
        session.mblnSetLogCallback(&KRSNMPLogLines::Collect, &mLog);
        return session.GetPing(host, tries, timeoutMs, stopAtFirstReply);
    }
    long Replies() const {
        return std::count(mLog.Lines.begin(), mLog.Lines.end(),
                          "KRSNMP::GetPing - Successfully received a reply to the ping");
    }
};

TEST_F(KRSNMPPingTest, ResultsAndTriesAsAsked) {
    const std::string printer = Site().Printers.begin()->second;
    const struct {
        const char* what;
        std::string host;
        int tries;
        bool stop;
        int result;
        long replies;
    } cases[] = {
        {"answered, stops at the first reply", printer, 3, true, KRSNMP_SUCCESS, 1},
        {"answered, every try made", printer, 3, false, KRSNMP_SUCCESS, 3},
        {"no tries", printer, 0, true, KRSNMP_NO_ECHO_REPLY, 0},
        {"nobody there", Site().Blackhole, 2, true, KRSNMP_NO_ECHO_REPLY, 0},
        {"limited broadcast", "255.255.255.255", 1, true, KRSNMP_ADDRESS_INVALID, 0},
        // A site configuration asking for more echo requests than the bound gets the bound.
        {"tries bounded", printer, 1000, false, KRSNMP_SUCCESS, KRSNMP::kMaxRetries},
    };
    for (const auto& c : cases) {
        // Cleared for each case, since Replies counts every matching line that mLog holds.
        mLog.Lines.clear();
        EXPECT_EQ(Ping(c.host, c.tries, 300, c.stop), c.result) << c.what;
        EXPECT_EQ(Replies(), c.replies) << c.what;
    }
}

}  // namespace
