// IDLE against the sandbox's Dovecot over STARTTLS: a mail put into the
// INBOX from another connection ends the wait as new mail within a second
// or two, and a stop ends the next IDLE with DONE, after which LOGOUT goes
// through. Skipped without a sandbox (see test.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "clients/mail_imap4.h"
#include "net/mail_ssl_io_handler.h"
#include "support/mail_sandbox.h"

namespace kdv::testing {
namespace {

using namespace std::chrono_literals;

TEST(ImapIdleSandbox, NewMailEndsTheWaitAndAStopEndsTheNext) {
    KDV_REQUIRE_MAIL_SANDBOX();
    const TMailSandboxInfo& sandbox = *SharedMailSandbox();
    const TSandboxMailbox mailbox(sandbox, "idle");
    TMailSSLIOHandlerSocketOpenSSL tls;
    tls.SSLOptions.SetSSLVersions({TMailSSLVersion::sslvTLSv1_2});
    TMailIMAP4 imap;
    imap.Host = sandbox.Host();
    imap.Username = mailbox.Name();
    imap.Password = mailbox.Password();
    imap.ReadTimeout = 10000;
    imap.SetIOHandler(&tls);
    imap.SetUseTLS(TUseTLS::utUseRequireTLS);
    imap.Port = static_cast<std::uint16_t>(std::stoi(sandbox.Get("DIRAVID_IMAP_PORT")));
    std::atomic<bool> stop{false};
    imap.StopRequested = [&] { return stop.load(); };
    imap.Connect();
    ASSERT_TRUE(imap.CanIdle());
    ASSERT_TRUE(imap.SelectMailBox("INBOX"));
    ASSERT_EQ(imap.MailBox.TotalMsgs, 0u);

    auto idle = std::async(std::launch::async, [&] { return imap.Idle(30s); });
    std::this_thread::sleep_for(300ms);
    mailbox.Append("From: hans@example.org\r\nTo: " + mailbox.Address() +
                   "\r\nSubject: Eilt\r\n\r\nBitte sofort lesen.\r\n");
    const auto appended = std::chrono::steady_clock::now();
    ASSERT_EQ(idle.wait_for(2s), std::future_status::ready) << "no new-mail outcome within 2 s of the delivery";
    EXPECT_LT(std::chrono::steady_clock::now() - appended, 2s);
    EXPECT_EQ(idle.get().End, TIdleEnd::NewMail);
    EXPECT_EQ(imap.MailBox.TotalMsgs, 1u);
    EXPECT_EQ(imap.ConnectionState, TIMAPConnectionState::csSelected);

    idle = std::async(std::launch::async, [&] { return imap.Idle(30s); });
    std::this_thread::sleep_for(300ms);
    stop = true;
    ASSERT_EQ(idle.wait_for(1s), std::future_status::ready) << "still idling a second after the stop";
    EXPECT_EQ(idle.get().End, TIdleEnd::Stopped);
    EXPECT_EQ(imap.ConnectionState, TIMAPConnectionState::csSelected);
    EXPECT_EQ(imap.LastReply.Code, "OK") << imap.LastReply.Last;
    imap.Disconnect();
    // The LOGOUT's reply: the server's farewell, then its tagged OK.
    ASSERT_EQ(imap.LastReply.Text.size(), 1u);
    EXPECT_EQ(imap.LastReply.Text[0].substr(0, 4), "BYE ");
    EXPECT_EQ(imap.LastReply.Code, "OK") << imap.LastReply.Last;
}

}  // namespace
}  // namespace kdv::testing
