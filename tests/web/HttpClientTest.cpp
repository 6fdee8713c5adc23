#include <gtest/gtest.h>

#include <string>

#include "web/HttpClient.h"
#include "web/HttpPeer.h"
#include "web/HttpResponseHeader.h"

using namespace hanamail;
using httptest::answers;
using httptest::answersAndCloses;
using httptest::has;
using httptest::Seen;
using httptest::str;
using loopback::LoopbackServer;
using loopback::Peer;
using loopback::Stopwatch;

namespace {

struct Fetch {
    bool ok = false;
    int32_t status = 0;
    std::string body, charset, url;
};

Fetch fetch(const std::string& url, Logger& log, uint32_t readTimeoutS = 2)
{
    HttpClient client;
    client.setReadTimeoutS(readTimeoutS);
    client.setConnectTimeoutS(2);
    DataBuffer body;
    StringBuffer charset;
    HttpResponseHeader response;
    Fetch f;
    f.ok = client.fetchWithCharset(url.c_str(), body, charset, log, &response);
    f.status = response.statusCode();
    f.body = str(body);
    f.charset = charset.getString();
    f.url = response.url().getString();
    return f;
}

std::string ok(const std::string& head, const std::string& body)
{
    return "HTTP/1.1 200 OK\r\n" + head + "\r\n" + body;
}

}  // namespace

TEST(HttpClientBody, ByLengthChunksOrClose)
{
    {
        auto seen = std::make_shared<Seen>();
        LoopbackServer server(
            answers({ok("Content-Type: text/html; charset=\"Shift_JIS\"\r\nContent-Length: 5\r\n", "hello")}, seen));
        Logger log;
        Fetch f = fetch(httptest::url(server, "/p?a=1"), log);
        EXPECT_TRUE(f.ok);
        EXPECT_EQ(f.status, 200);
        EXPECT_EQ(f.body, "hello");
        EXPECT_EQ(f.charset, "Shift_JIS");
        server.join();
        ASSERT_EQ(seen->all().size(), 1u);
        EXPECT_EQ(seen->all()[0].substr(0, 21), "GET /p?a=1 HTTP/1.1\r\n");
    }
    {
        // Extensions after ";", the last chunk and a trailer field.
        LoopbackServer server(answers({ok("Transfer-Encoding: chunked\r\n",
                                          "5;name=value\r\nhello\r\n0000A \r\n, chunked!\r\n0\r\nX-T: 1\r\n\r\n")},
                                      nullptr));
        Logger log;
        Fetch f = fetch(httptest::url(server, "/"), log);
        EXPECT_TRUE(f.ok);
        EXPECT_EQ(f.body, "hello, chunked!");
    }
    {
        LoopbackServer server(answersAndCloses(ok("", "until the end"), nullptr));
        Logger log;
        Fetch f = fetch(httptest::url(server, "/"), log);
        EXPECT_TRUE(f.ok);
        EXPECT_EQ(f.body, "until the end");
    }
}

TEST(HttpClientBody, EmptyBodiesNeedNoWait)
{
    for (const char* response : {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n",
                                 "HTTP/1.1 404 Not Found\r\n\r\n"}) {
        LoopbackServer server(answers({response}, nullptr, 10000));
        Logger log;
        Stopwatch w;
        Fetch f = fetch(httptest::url(server, "/"), log, 5);
        EXPECT_TRUE(f.ok) << response;
        EXPECT_EQ(f.body, "");
        EXPECT_LT(w.ms(), 2000) << response;
    }
    // An error page with a length is read; the GET still completes.
    LoopbackServer server(answers({"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"}, nullptr));
    Logger log;
    Fetch f = fetch(httptest::url(server, "/"), log);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.status, 404);
    EXPECT_EQ(f.body, "gone");
}

TEST(HttpClientBody, BadLengthsAndChunkSizesFail)
{
    const char* cases[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nContent-Length: 4294967301\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\nhello\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\nhello\r\n0\r\n\r\n",
    };
    for (const char* response : cases) {
        LoopbackServer server(answers({response}, nullptr));
        Logger log;
        Fetch f = fetch(httptest::url(server, "/"), log);
        EXPECT_FALSE(f.ok) << response;
        EXPECT_TRUE(has(log, "Failed to get response data (a)")) << response;
    }
    // A truncated chunk, and a chunk without its CR LF.
    {
        LoopbackServer server(answersAndCloses(ok("Transfer-Encoding: chunked\r\n", "10\r\nshort"), nullptr));
        Logger log;
        EXPECT_FALSE(fetch(httptest::url(server, "/"), log).ok);
        EXPECT_TRUE(has(log, "Failed to get response data (a)"));
    }
    {
        LoopbackServer server(answersAndCloses(ok("Transfer-Encoding: chunked\r\n", "5\r\nhello"), nullptr));
        Logger log;
        EXPECT_FALSE(fetch(httptest::url(server, "/"), log).ok);
        EXPECT_TRUE(has(log, "Failed to get response data (b)"));
    }
}

TEST(HttpClientBounds, HeaderChunkLineAndBody)
{
    {
        // Only one connection: a header past the bound is not asked for again.
        LoopbackServer server(
            answersAndCloses("HTTP/1.1 200 OK\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", nullptr), 2, 1500);
        Logger log;
        EXPECT_FALSE(fetch(httptest::url(server, "/"), log).ok);
        EXPECT_TRUE(has(log, "Failed to get response header"));
        EXPECT_TRUE(has(log, "limit: header"));
        server.join();
        EXPECT_EQ(server.served(), 1);
    }
    {
        LoopbackServer server(answers(
            {ok("Transfer-Encoding: chunked\r\n", "5;" + std::string(2000, 'x') + "\r\nhello\r\n0\r\n\r\n")}, nullptr));
        Logger log;
        EXPECT_FALSE(fetch(httptest::url(server, "/"), log).ok);
        EXPECT_TRUE(has(log, "limit: chunk_line"));
    }
    for (const std::string& head :
         {std::string("Content-Length: 67108865\r\n"), std::string("Transfer-Encoding: chunked\r\n")}) {
        // Refused from the header alone: nothing of the body is read.
        const std::string first = head[0] == 'C' ? "" : "4000001\r\n";
        LoopbackServer server(answers({ok(head, first + "abc")}, nullptr));
        Logger log;
        EXPECT_FALSE(fetch(httptest::url(server, "/"), log).ok) << head;
        EXPECT_TRUE(has(log, "limit: body")) << head;
    }
    {
        // A body delimited by the close that runs past the bound.
        LoopbackServer server([](Peer& p) {
            httptest::readRequest(p);
            p.send("HTTP/1.1 200 OK\r\n\r\n");
            const std::string piece(1 << 20, 'z');
            for (int i = 0; i < 66 && p.send(piece); ++i) {
            }
        });
        Logger log;
        Fetch f = fetch(httptest::url(server, "/"), log);
        EXPECT_FALSE(f.ok);
        EXPECT_TRUE(has(log, "limit: body"));
        EXPECT_LE(f.body.size(), 64u * 1024 * 1024 + 20000);
    }
}

TEST(HttpClientRetry, BadStatusLinesAreTriedFiveTimesMore)
{
    auto seen = std::make_shared<Seen>();
    LoopbackServer server(answersAndCloses("220 mail.example.com ESMTP\r\n\r\n", seen), 10, 1500);
    Logger log;
    EXPECT_FALSE(fetch(httptest::url(server, "/"), log).ok);
    server.join();
    EXPECT_EQ(server.served(), 6);
    EXPECT_TRUE(has(log, "Invalid header received"));
    EXPECT_TRUE(has(log, "received: 220 mail.example.com ESMTP"));
}

TEST(HttpClientRetry, AFreshConnectionRecovers)
{
    int n = 0;
    LoopbackServer server(
        [&n](Peer& p) {
            httptest::readRequest(p);
            p.send(n++ == 0 ? "garbage\r\n\r\n" : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        },
        2);
    Logger log;
    Fetch f = fetch(httptest::url(server, "/"), log);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.body, "ok");
}

TEST(HttpClientRetry, LongReceivedTextIsCut)
{
    LoopbackServer server(answersAndCloses(std::string(3000, 'Q') + "\r\n\r\n", nullptr), 6, 1500);
    Logger log;
    EXPECT_FALSE(fetch(httptest::url(server, "/"), log).ok);
    const std::string text = httptest::logText(log);
    EXPECT_NE(text.find("received: " + std::string(500, 'Q') + "\r\n"), std::string::npos);
    EXPECT_EQ(text.find(std::string(501, 'Q')), std::string::npos);
}

TEST(HttpClientTimeouts, StallPastTheReadTimeout)
{
    {
        // In the body: the GET fails after one read time-out.
        LoopbackServer server([](Peer& p) {
            httptest::readRequest(p);
            p.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
            p.receive(1, 5000);
        });
        Logger log;
        Stopwatch w;
        EXPECT_FALSE(fetch(httptest::url(server, "/"), log, 1).ok);
        EXPECT_TRUE(has(log, "Socket read timeout"));
        EXPECT_LT(w.ms(), 3000);
    }
    {
        // Before the header: one try and four retries, each ended by the time-out.
        LoopbackServer server([](Peer& p) { p.receive(1 << 16, 5000), p.receive(1, 5000); }, 6, 3000);
        Logger log;
        Stopwatch w;
        EXPECT_FALSE(fetch(httptest::url(server, "/"), log, 1).ok);
        EXPECT_TRUE(has(log, "Failed to get response header"));
        EXPECT_GE(w.ms(), 4500);
        EXPECT_LT(w.ms(), 9000);
        server.join();
        EXPECT_EQ(server.served(), 5);
    }
}

TEST(HttpClientUrl, BadUrlsAreRefusedBeforeConnecting)
{
    Logger log;
    Fetch f = fetch("http://joe:secret@bad host/", log);
    EXPECT_FALSE(f.ok);
    EXPECT_TRUE(has(log, "Failed to parse URL"));
    EXPECT_TRUE(has(log, "url: http://joe:***@bad host/"));
    EXPECT_FALSE(has(log, "secret"));
    EXPECT_FALSE(fetch("ftp://host/x", log).ok);
}
