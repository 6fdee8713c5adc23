#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/Logger.h"
#include "foundation/StringBuffer.h"
#include "web/CaptureSupport.h"
#include "web/HttpPeer.h"
#include "web/Mhtml.h"

using namespace hanamail;
using httptest::answers;
using httptest::Seen;
using loopback::LoopbackServer;

namespace {

std::string response(const std::string& type, const std::string& body, int status = 200)
{
    std::string r = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") + "\r\n";
    r += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    r += body;
    return r;
}

}  // namespace

// Real HTTP on one kept-open connection: the page and its image, the page's
// credentials sent to its own server and shown nowhere.
TEST(MhtmlOverHttp, PageAndImageOverOneConnectionWithCredentials)
{
    auto seen = std::make_shared<Seen>();
    LoopbackServer server(answers({response("text/html; charset=utf-8", "<title>t</title><img src=\"/i/a.gif\">"),
                                   response("image/gif", capturetest::kGif)},
                                  seen));
    const std::string page = "http://taro:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/p.htm";
    Logger log;
    StringBuffer mime;
    Mhtml m;
    m.setTimeoutsS(2, 2);
    ASSERT_TRUE(m.captureUrl(page.c_str(), mime, log)) << capturetest::logOf(log);
    capturetest::Captured c(mime);
    ASSERT_EQ(c.parts(), 2) << c.text;
    EXPECT_EQ(c.body(1), capturetest::kGif);
    const auto requests = seen->all();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("GET /p.htm HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_EQ(requests[1].rfind("GET /i/a.gif HTTP/1.1\r\n", 0), 0u) << requests[1];
    // "taro:s3cret" in base64, to the page's host only.
    EXPECT_NE(requests[0].find("Authorization: Basic dGFybzpzM2NyZXQ="), std::string::npos);
    const std::string all = c.text + capturetest::logOf(log);
    EXPECT_EQ(all.find("s3cret"), std::string::npos);
    EXPECT_EQ(all.find("dGFybzpzM2NyZXQ="), std::string::npos);
    EXPECT_NE(c.field(0, "Content-Location").find("http://127.0.0.1:"), std::string::npos);
}

TEST(MhtmlOverHttp, NotFoundPageFailsTheCapture)
{
    LoopbackServer server(answers({response("text/html", "<p>gone</p>", 404)}, nullptr));
    Logger log;
    StringBuffer mime;
    Mhtml m;
    m.setTimeoutsS(2, 2);
    EXPECT_FALSE(m.captureUrl(httptest::url(server, "/p.htm").c_str(), mime, log));
    EXPECT_TRUE(mime.isEmpty());
    const std::string text = capturetest::logOf(log);
    EXPECT_NE(text.find("HTTP request failed"), std::string::npos) << text;
    EXPECT_NE(text.find("status: 404"), std::string::npos) << text;
}
