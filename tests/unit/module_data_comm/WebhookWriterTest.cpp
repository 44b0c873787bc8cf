#include "outputs/WebhookWriter.h"

#include "WebhookTest.h"
#include "support/WaitUntil.h"

#include <Poco/UUID.h>

#include <sys/stat.h>

#include <atomic>
#include <set>

namespace {

using Engine::OutgoingAlarm;
using Texts = std::vector<std::string>;

class WebhookWriter : public WebhookTest {
protected:
    /// A file of headers that is as it should be.
    std::string Headers(const std::string& text) {
        const std::string path = m_folder.Write("headers", text);
        EXPECT_EQ(::chmod(path.c_str(), 0600), 0);
        return path;
    }

    /// What is logged when a writer is refused.
    std::string Refusal(const std::string& url) {
        m_log.Clear();
        EXPECT_EQ(Writer(url), nullptr) << url;
        const Texts lines = m_log.Texts(Poco::Message::PRIO_ERROR);
        return lines.size() == 1 ? lines[0] : "";
    }
};

TEST_F(WebhookWriter, PostsABatchAsAnArray) {
    WebServer server(Answer(200));
    const auto writer = Writer(server.Url() + "/hook?of=alarms");
    EXPECT_EQ(writer->Name(), "webhook");
    EXPECT_EQ(writer->BatchSize(), 100U);
    EXPECT_EQ(writer->Write(Alarms(1, 3), m_why), 3U) << m_why;
    ASSERT_EQ(server.Requests().size(), 1U);
    Request request = server.Requests()[0];
    EXPECT_EQ(request.m_target, "/hook?of=alarms");
    EXPECT_EQ(request.m_body, "[{\"event_id\":1},\n{\"event_id\":2},\n{\"event_id\":3}]\n");
    EXPECT_EQ(request.m_headers["Content-Type"], "application/json");
    EXPECT_EQ(request.m_headers["User-Agent"], "vmescape-agent/" VMESCAPE_VERSION);
}

TEST_F(WebhookWriter, PostsTextAsLines) {
    WebServer server(Answer(204));
    const auto writer = Writer(server.Url(), false);
    EXPECT_EQ(writer->Write({{"", "one"}, {"", "two"}}, m_why), 2U) << m_why;
    ASSERT_EQ(server.Requests().size(), 1U);
    EXPECT_EQ(server.Requests()[0].m_target, "/");
    EXPECT_EQ(server.Requests()[0].m_body, "one\ntwo\n");
    EXPECT_EQ(server.Requests()[0].m_headers["Content-Type"], "text/plain; charset=utf-8");
}

TEST_F(WebhookWriter, LeavesThePathAsItWasWritten) {
    WebServer server(Answer(200));
    const auto writer = Writer(server.Url() + "/a%2Fb//c%20d?e=%2f&f#not-sent");
    EXPECT_EQ(writer->Write(Alarms(1, 1), m_why), 1U) << m_why;
    ASSERT_EQ(server.Requests().size(), 1U);
    EXPECT_EQ(server.Requests()[0].m_target, "/a%2Fb//c%20d?e=%2f&f");
}

TEST_F(WebhookWriter, NamesTheSameAlarmsTheSameWhenItSendsThemAgain) {
    WebServer server(Answer(503));
    const auto writer = Writer(server.Url());
    writer->Write(Alarms(1, 3), m_why);
    writer->Write(Alarms(1, 3), m_why);
    writer->Write(Alarms(1, 2), m_why);
    std::vector<Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3U);
    const std::string key = requests[0].m_headers["Idempotency-Key"];
    EXPECT_EQ(Poco::UUID(key).version(), Poco::UUID::UUID_NAME_BASED_SHA1);
    EXPECT_EQ(requests[1].m_headers["Idempotency-Key"], key);
    EXPECT_NE(requests[2].m_headers["Idempotency-Key"], key);
}

TEST_F(WebhookWriter, NamesNothingElseTheSame) {
    const auto key = [](const std::vector<OutgoingAlarm>& alarms) {
        return Engine::WebhookWriter::IdempotencyKey(alarms.data(), alarms.data() + alarms.size());
    };
    const std::set<std::string> keys = {key({{"a", "x"}}), key({{"b", "x"}}), key({{"a", "y"}}),
                                        key({{"a", "x"}, {"b", "x"}}),
                                        key({{"b", "x"}, {"a", "x"}})};
    EXPECT_EQ(keys.size(), 5U) << "another document, format, number or order";
}

TEST_F(WebhookWriter, AddsTheHeadersOfTheOperator) {
    WebServer server(Answer(200));
    Set("headers_file", Headers("Authorization: Bearer abc\nX-Site: one\n"));
    const auto writer = Writer(server.Url());
    EXPECT_EQ(writer->Write(Alarms(1, 1), m_why), 1U) << m_why;
    ASSERT_EQ(server.Requests().size(), 1U);
    EXPECT_EQ(server.Requests()[0].m_headers["Authorization"], "Bearer abc");
    EXPECT_EQ(server.Requests()[0].m_headers["X-Site"], "one");
    EXPECT_TRUE(m_log.Lines().empty());
}

TEST_F(WebhookWriter, KeepsWhatTheServerMayTakeLater) {
    std::atomic<int> status = 503;
    WebServer server([&status](const Request&) { return Reply{status, "not\nnow", {}}; });
    const auto writer = Writer(server.Url());
    for (const int later : {503, 429, 401, 404, 302}) {
        status = later;
        EXPECT_EQ(writer->Write(Alarms(1, 2), m_why), 0U);
        EXPECT_TRUE(writer->ShouldRetry()) << later;
        EXPECT_EQ(m_why.rfind(server.Url() + " answered " + std::to_string(later), 0), 0U) << m_why;
        EXPECT_NE(m_why.find(R"(: "not\nnow")"), std::string::npos) << m_why;
    }
    EXPECT_EQ(server.Requests().size(), 5U) << "each time all in one, and no redirect followed";
    status = 202;
    EXPECT_EQ(writer->Write(Alarms(1, 2), m_why), 2U);
}

TEST_F(WebhookWriter, LeavesTheServerAloneAsLongAsItAsks) {
    WebServer server([](const Request&) { return Reply{503, "", {{"Retry-After", "1"}}}; });
    const auto writer = Writer(server.Url());
    EXPECT_EQ(writer->Write(Alarms(1, 1), m_why), 0U);
    const std::string why = m_why;
    EXPECT_NE(why.find("asks to wait for 1 s"), std::string::npos) << why;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        EXPECT_EQ(writer->Write(Alarms(1, 1), m_why), 0U);
        EXPECT_TRUE(writer->ShouldRetry());
        EXPECT_EQ(m_why, why);
        return server.Requests().size() > 1;
    }));
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST_F(WebhookWriter, GivesUpOnlyWhatIsRefusedAlone) {
    WebServer server([](const Request& request) {
        const bool bad = Holds(request, 38) || Holds(request, 71);
        return Reply{bad ? 422 : 200, bad ? "no" : "", {}};
    });
    const auto writer = Writer(server.Url());
    std::vector<OutgoingAlarm> alarms = Alarms(1, 100);
    EXPECT_EQ(writer->Write(alarms, m_why), 37U);
    EXPECT_FALSE(writer->ShouldRetry());
    EXPECT_TRUE(writer->CanBeProbed());
    EXPECT_EQ(m_why, server.Url() + " answered 422 Unprocessable Entity: \"no\"");
    alarms.erase(alarms.begin(), alarms.begin() + 38);
    EXPECT_EQ(writer->Write(alarms, m_why), 32U);
    EXPECT_FALSE(writer->ShouldRetry());
    alarms.erase(alarms.begin(), alarms.begin() + 33);
    EXPECT_EQ(writer->Write(alarms, m_why), alarms.size());
    EXPECT_LT(server.Requests().size(), 40U);
}

TEST_F(WebhookWriter, KeepsWhatIsLeftWhenTheServerGoesBetweenThePieces) {
    std::atomic<int> requests = 0;
    WebServer server([&requests](const Request&) {
        const int number = ++requests;
        return Reply{number == 1 ? 413 : number == 2 ? 200 : 500, "", {}};
    });
    const auto writer = Writer(server.Url());
    EXPECT_EQ(writer->Write(Alarms(1, 4), m_why), 2U);
    EXPECT_TRUE(writer->ShouldRetry());
}

TEST_F(WebhookWriter, SendsNotMoreAtOnceThanServersUsuallyTake) {
    WebServer server(Answer(200));
    const auto writer = Writer(server.Url());
    const OutgoingAlarm big = {"", std::string(400 << 10, 'x')};
    const OutgoingAlarm bigger = {"", std::string(2 << 20, 'x')};
    EXPECT_EQ(writer->Write({big, big, big, bigger, big}, m_why), 5U) << m_why;
    std::vector<std::size_t> sizes;
    for (const Request& request : server.Requests()) {
        sizes.push_back(request.m_body.size() >> 10);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{800, 400, 2048, 400}));
}

TEST_F(WebhookWriter, TakesAMendedTokenWithoutANewStart) {
    WebServer server([](const Request& request) {
        const auto token = request.m_headers.find("Authorization");
        return Reply{token->second == "Bearer new-token" ? 200 : 401, "", {}};
    });
    Set("headers_file", Headers("Authorization: Bearer old-token\n"));
    const auto writer = Writer(server.Url());
    EXPECT_EQ(writer->Write(Alarms(1, 1), m_why), 0U);
    Headers("Authorization: Bearer new-token\n");
    EXPECT_EQ(writer->Write(Alarms(1, 1), m_why), 1U) << m_why;
}

TEST_F(WebhookWriter, KeepsAlarmsWhileItsFilesAreWrong) {
    WebServer server(Answer(401));
    const std::string path = Headers("Authorization: Bearer token\n");
    Set("headers_file", path);
    const auto writer = Writer(server.Url());
    EXPECT_EQ(writer->Write(Alarms(1, 1), m_why), 0U);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(writer->Write(Alarms(1, 1), m_why), 0U);
    EXPECT_TRUE(writer->ShouldRetry());
    EXPECT_NE(m_why.find("may be read by others"), std::string::npos) << m_why;
    EXPECT_EQ(server.Requests().size(), 1U);
}

TEST_F(WebhookWriter, TellsNoSecretThatTheServerRepeats) {
    WebServer server([](const Request& request) {
        return Reply{
            302,
            "POST " + request.m_target + ' ' + request.m_headers.at("Authorization").substr(7),
            {{"Location", "https://other" + request.m_target}}};
    });
    Set("headers_file", Headers("Authorization: Bearer 0123456789\n"));
    const auto writer = Writer(server.Url() + "/hooks/T00/abcdef");
    EXPECT_EQ(writer->Write(Alarms(1, 1), m_why), 0U);
    EXPECT_EQ(m_why, server.Url() +
                         " answered 302 Found, redirects are not followed (to "
                         "https://other***): \"POST *** ***\"");
}

TEST_F(WebhookWriter, FindsOutWithoutAnAlarmWhetherTheServerIsThere) {
    auto server = std::make_unique<WebServer>(Answer(200));
    const std::uint16_t port = server->Port();
    const auto writer = Writer(server->Url());
    EXPECT_TRUE(writer->Prepare(m_why));
    server.reset();
    EXPECT_FALSE(writer->Prepare(m_why));
    EXPECT_EQ(m_why, "http://127.0.0.1:" + std::to_string(port) +
                         ": Connection refused: 127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(writer->ShouldRetry());
    server = std::make_unique<WebServer>(Answer(200), port);
    EXPECT_TRUE(writer->Prepare(m_why));
    EXPECT_TRUE(server->Requests().empty());
}

TEST_F(WebhookWriter, GivesUpAServerThatDoesNotAnswerInTime) {
    const SilentServer server;
    Set("timeout", "1");
    const auto writer = Writer(server.Url());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(writer->Write(Alarms(1, 1), m_why), 0U);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(m_why, server.Url() + ": no answer within 1 s");
    EXPECT_TRUE(writer->ShouldRetry());
}

TEST_F(WebhookWriter, SpeaksTlsWithAServerOfATrustedAuthority) {
    const TestSupport::Certificates certificates;
    WebServer server(Answer(200), 0, &certificates);
    Set("ca", certificates.Authority());
    const auto writer = Writer(server.Url("localhost") + "/hook");
    EXPECT_TRUE(writer->Prepare(m_why)) << m_why;
    EXPECT_EQ(writer->Write(Alarms(1, 2), m_why), 2U) << m_why;
    ASSERT_EQ(server.Requests().size(), 1U);
    EXPECT_EQ(server.Requests()[0].m_target, "/hook");
}

TEST_F(WebhookWriter, TellsAServerNothingThatDoesNotProveWhoItIs) {
    const TestSupport::Certificates certificates("DNS:other.example");
    const TestSupport::Certificates others;
    WebServer server(Answer(200), 0, &certificates);
    for (const std::string& authorities :
         {certificates.Authority(), others.Authority(), std::string()}) {
        Set("ca", authorities);
        const auto writer = Writer(server.Url("localhost"));
        EXPECT_EQ(writer->Write(Alarms(1, 1), m_why), 0U);
        EXPECT_NE(m_why.find(": the server's certificate is refused: "), std::string::npos)
            << m_why;
        EXPECT_TRUE(writer->ShouldRetry());
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(WebhookWriter, RefusesAUrlThatItDoesNotUnderstandWithoutTellingIt) {
    for (const char* url :
         {"", "secret", "ftp://host/secret", "http:///secret", "https://host:port/secret",
          "https://host:65536/secret", "http://host/sec ret", "http://host/secret\xc3\xa9"}) {
        EXPECT_EQ(Refusal(url),
                  "report.webhook.url is not understood, expected http://HOST[:PORT]/PATH or "
                  "https://...")
            << url;
    }
    EXPECT_EQ(Refusal("https://user:secret@host/"),
              "report.webhook.url holds a user or a password, expected these in "
              "report.webhook.headers_file");
}

TEST_F(WebhookWriter, RefusesFilesThatItCannotUse) {
    const std::string none = m_folder / "none";
    Set("headers_file", none);
    EXPECT_EQ(Refusal("http://host/"), "Output(webhook) is refused: " + none +
                                           " cannot be examined: No such file or directory");
    Set("headers_file", "");
    Set("ca", none);
    EXPECT_EQ(Refusal("https://host/"), "Output(webhook) is refused: " + none +
                                            " cannot be examined: No such file or directory");
}

TEST_F(WebhookWriter, WarnsOfSecretsWithoutEncryption) {
    const std::string path = Headers("Authorization: Bearer token\n");
    Set("headers_file", path);
    EXPECT_NE(Writer("http://127.0.0.1:9/"), nullptr);
    EXPECT_NE(Writer("https://192.0.2.1/"), nullptr);
    EXPECT_TRUE(m_log.Lines().empty());
    EXPECT_NE(Writer("http://192.0.2.1/"), nullptr);
    EXPECT_EQ(m_log.Count(Poco::Message::PRIO_WARNING,
                          "Output(webhook) sends the headers of " + path + " without encryption"),
              1U);
}

}  // namespace
