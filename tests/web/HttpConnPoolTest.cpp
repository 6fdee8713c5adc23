#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "charset/ContentCoding.h"
#include "platform/Platform.h"
#include "web/HttpConnPool.h"
#include "web/HttpPeer.h"
#include "web/HttpResponseHeader.h"

using namespace hanamail;
using httptest::answers;
using httptest::answersAndCloses;
using httptest::has;
using httptest::Seen;
using httptest::str;
using loopback::LoopbackServer;

namespace {

struct Result {
    bool ok = false;
    int32_t status = 0;
    std::string body, url;
};

Result fetch(HttpConnPool& pool, const std::string& url, Logger& log, const char* login = "", const char* password = "")
{
    DataBuffer body;
    StringBuffer charset;
    HttpResponseHeader response;
    Result r;
    r.ok = pool.fetch(url.c_str(), "", login, password, body, charset, log, &response);
    r.status = response.statusCode();
    r.body = str(body);
    r.url = response.url().getString();
    return r;
}

std::string redirect(int code, const std::string& location)
{
    return "HTTP/1.1 " + std::to_string(code) + " Moved\r\nLocation: " + location + "\r\nContent-Length: 3\r\n\r\nmov";
}

std::string page(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string base64(const std::string& s)
{
    StringBuffer out;
    ContentCoding c;
    EXPECT_TRUE(c.encodeBase64Flat(s.data(), static_cast<uint32_t>(s.size()), out));
    return out.getString();
}

bool hasAuthorization(const std::string& request)
{
    return request.find("Authorization:") != std::string::npos;
}

}  // namespace

TEST(HttpConnPool, KeepAliveServesManyFetchesOnOneConnection)
{
    auto seen = std::make_shared<Seen>();
    LoopbackServer server(answers({page("one"), page("two")}, seen), 2, 1000);
    Logger log;
    {
        HttpConnPool pool;
        EXPECT_EQ(fetch(pool, httptest::url(server, "/1"), log).body, "one");
        EXPECT_EQ(fetch(pool, httptest::url(server, "/2"), log).body, "two");
        EXPECT_EQ(pool.clientCount(), 1);
    }
    server.join();
    EXPECT_EQ(server.served(), 1);
    const auto requests = seen->all();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].substr(0, 15), "GET /1 HTTP/1.1");
    EXPECT_EQ(requests[1].substr(0, 15), "GET /2 HTTP/1.1");
}

TEST(HttpConnPool, AConnectionTheServerClosedIsReplaced)
{
    std::atomic<int> closed{0};
    LoopbackServer server(
        [&closed](loopback::Peer& p) {
            httptest::readRequest(p);
            p.send(page("x"));
            p.close();
            ++closed;
        },
        2);
    Logger log;
    HttpConnPool pool;
    EXPECT_TRUE(fetch(pool, httptest::url(server, "/a"), log).ok);
    // Once the close has arrived, the kept connection is seen to be gone
    // before anything is sent on it.
    while (closed.load() == 0) platform::sleepMs(5);
    platform::sleepMs(50);
    EXPECT_TRUE(fetch(pool, httptest::url(server, "/b"), log).ok);
    EXPECT_FALSE(has(log, "Failed to get response header"));
    server.join();
    EXPECT_EQ(server.served(), 2);
    EXPECT_EQ(pool.clientCount(), 1);
}

TEST(HttpConnPool, AConnectionClosedWhileInUseIsRetried)
{
    // The server closes after its answer without saying so: whichever comes
    // first, the close or the next request, the fetch succeeds.
    LoopbackServer server(answersAndCloses(page("x"), nullptr), 6, 1500);
    Logger log;
    HttpConnPool pool;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(fetch(pool, httptest::url(server, "/" + std::to_string(i)), log).ok);
    EXPECT_EQ(pool.clientCount(), 1);
}

TEST(HttpConnPool, RedirectsAbsoluteAndRelative)
{
    auto seenB = std::make_shared<Seen>();
    LoopbackServer b(answersAndCloses(page("at b"), seenB));
    auto seenA = std::make_shared<Seen>();
    int n = 0;
    const std::string toB = httptest::url(b, "/final.htm");
    LoopbackServer a(
        [&](loopback::Peer& p) {
            const std::string request = httptest::readRequest(p);
            seenA->add(request);
            p.send(n++ == 0 ? redirect(302, "../up/./next.htm") : redirect(301, toB));
        },
        2);
    Logger log;
    HttpConnPool pool;
    Result r = fetch(pool, httptest::url(a, "/dir/sub/page.htm"), log);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "at b");
    EXPECT_EQ(r.url, toB);
    a.join();
    ASSERT_EQ(seenA->all().size(), 2u);
    EXPECT_EQ(seenA->all()[1].substr(0, 30), "GET /dir/up/next.htm HTTP/1.1\r");
}

TEST(HttpConnPool, RedirectLoopEndsAfterFourFollowed)
{
    auto seen = std::make_shared<Seen>();
    LoopbackServer server(answersAndCloses(redirect(302, "/again"), seen), 10, 1500);
    Logger log;
    HttpConnPool pool;
    Result r = fetch(pool, httptest::url(server, "/start"), log);
    EXPECT_TRUE(r.ok);  // the last answer is a complete response
    EXPECT_EQ(r.status, 302);
    EXPECT_TRUE(has(log, "Aborted to avoid infinite redirects."));
    EXPECT_TRUE(has(log, "limit: redirects"));
    server.join();
    EXPECT_EQ(seen->all().size(), 5u);
}

TEST(HttpConnPool, RedirectWithoutLocationOrToAnotherScheme)
{
    {
        LoopbackServer server(answers({"HTTP/1.1 301 Moved\r\nContent-Length: 0\r\n\r\n"}, nullptr));
        Logger log;
        HttpConnPool pool;
        EXPECT_TRUE(fetch(pool, httptest::url(server, "/"), log).ok);
        EXPECT_TRUE(has(log, "Got 301/302 redirect, but no new location."));
    }
    {
        LoopbackServer server(answers({redirect(302, "file:///etc/passwd")}, nullptr));
        Logger log;
        HttpConnPool pool;
        EXPECT_FALSE(fetch(pool, httptest::url(server, "/"), log).ok);
        EXPECT_TRUE(has(log, "Failed to parse URL"));
    }
}

TEST(HttpConnPool, CredentialsStayWithTheirHostAndPort)
{
    auto seenOther = std::make_shared<Seen>();
    LoopbackServer other(answersAndCloses(page("other"), seenOther), 2, 5000);
    auto seenHome = std::make_shared<Seen>();
    int n = 0;
    const std::string toOther = httptest::url(other, "/img.gif");
    // One answer per connection.
    LoopbackServer home(
        [&](loopback::Peer& p) {
            const std::string request = httptest::readRequest(p);
            seenHome->add(request);
            const int i = n++;
            p.send(i == 0 ? redirect(302, "/page.htm") : i == 1 ? page("home") : redirect(302, toOther));
        },
        3, 5000);
    const std::string port = std::to_string(home.port());
    Logger log;
    {
        HttpConnPool pool;
        pool.setTimeoutsS(2, 2);
        // The page with credentials in its URL, redirected on its own host.
        EXPECT_EQ(fetch(pool, "http://joe:s3cret@127.0.0.1:" + port + "/", log).body, "home");
        // A resource of the same host gets them, a redirect elsewhere does not.
        EXPECT_EQ(fetch(pool, "http://127.0.0.1:" + port + "/moved.gif", log).body, "other");
        // Nor does another port given the defaults.
        EXPECT_EQ(fetch(pool, httptest::url(other, "/direct.gif"), log, "joe", "s3cret").body, "other");
    }
    home.join();
    other.join();
    const auto homeRequests = seenHome->all();
    ASSERT_EQ(homeRequests.size(), 3u);
    const std::string auth = "Authorization: Basic " + base64("joe:s3cret") + "\r\n";
    for (const std::string& r : homeRequests) EXPECT_NE(r.find(auth), std::string::npos) << r;
    const auto otherRequests = seenOther->all();
    ASSERT_EQ(otherRequests.size(), 2u);
    for (const std::string& r : otherRequests) EXPECT_FALSE(hasAuthorization(r)) << r;

    const std::string text = httptest::logText(log);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find(base64("joe:s3cret")), std::string::npos);
}

TEST(HttpConnPool, DefaultsGoToTheFirstHostOnly)
{
    auto seen = std::make_shared<Seen>();
    LoopbackServer server(answers({page("a"), page("b")}, seen), 1, 1500);
    Logger log;
    {
        HttpConnPool pool;
        EXPECT_TRUE(fetch(pool, httptest::url(server, "/a"), log, "ann", "pw").ok);
        EXPECT_TRUE(fetch(pool, httptest::url(server, "/b"), log, "ann", "pw").ok);
    }
    server.join();
    const auto requests = seen->all();
    ASSERT_EQ(requests.size(), 2u);
    for (const std::string& r : requests)
        EXPECT_NE(r.find("Authorization: Basic " + base64("ann:pw")), std::string::npos);
}

TEST(HttpConnPool, RefusedConnectionGivesNoClient)
{
    uint16_t port = 0;
    {
        // A port that was just free.
        LoopbackServer probe([](loopback::Peer&) {}, 0);
        port = probe.port();
    }
    Logger log;
    HttpConnPool pool;
    pool.setTimeoutsS(2, 2);
    EXPECT_FALSE(fetch(pool, "http://127.0.0.1:" + std::to_string(port) + "/", log).ok);
    EXPECT_EQ(pool.clientCount(), 0);
    EXPECT_TRUE(has(log, "Connect function failed."));
}

namespace {

// A plain HTTP server that also meets TLS clients: a ClientHello (a
// handshake record, 0x16) gets a plain HTTP error, as a real server gives,
// and the connection closes; a request gets a page.
LoopbackServer::Handler plainAndTls(std::shared_ptr<Seen> seen, std::shared_ptr<std::atomic<int>> hellos)
{
    return [seen, hellos](loopback::Peer& p) {
        std::string first = p.receive(65536, 5000);
        if (first.empty()) return;
        if (first[0] == '\x16') {
            ++*hellos;
            p.send("HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        while (first.find("\r\n\r\n") == std::string::npos) {
            const std::string more = p.receive(65536, 5000);
            if (more.empty()) return;
            first += more;
        }
        seen->add(first);
        p.send(page("plain"));
        // A next request on this connection is recorded too (and not answered).
        const std::string next = p.receive(65536, 500);
        if (!next.empty()) seen->add(next);
    };
}

}  // namespace

TEST(HttpConnPool, HttpAndHttpsOnOneHostAndPortAreKeptApart)
{
    auto seen = std::make_shared<Seen>();
    auto hellos = std::make_shared<std::atomic<int>>(0);
    LoopbackServer server(plainAndTls(seen, hellos), 4, 5000);
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    {
        // The page over https fails at the handshake: nothing else was sent,
        // and the defaults, being for https, do not go to http there.
        Logger log;
        HttpConnPool pool;
        pool.setTimeoutsS(2, 2);
        EXPECT_FALSE(fetch(pool, "https://" + where + "/page", log, "ann", "pw").ok);
        EXPECT_TRUE(has(log, "TLS handshake failed."));
        EXPECT_EQ(pool.clientCount(), 0);
        EXPECT_TRUE(fetch(pool, "http://" + where + "/img", log, "ann", "pw").ok);
        EXPECT_EQ(pool.clientCount(), 1);
    }
    {
        // A kept-open http connection is not taken for https.
        Logger log;
        HttpConnPool pool;
        pool.setTimeoutsS(2, 2);
        EXPECT_EQ(fetch(pool, "http://" + where + "/a", log).body, "plain");
        EXPECT_FALSE(fetch(pool, "https://" + where + "/b", log).ok);
        EXPECT_TRUE(has(log, "TLS handshake failed."));
        EXPECT_EQ(pool.clientCount(), 1);
    }
    server.join();
    EXPECT_EQ(hellos->load(), 2);
    const auto requests = seen->all();
    ASSERT_EQ(requests.size(), 2u);
    for (const std::string& r : requests) EXPECT_FALSE(hasAuthorization(r)) << r;
    EXPECT_EQ(requests[0].rfind("GET /img ", 0), 0u);
    EXPECT_EQ(requests[1].rfind("GET /a ", 0), 0u);
}
