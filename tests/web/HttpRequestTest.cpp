#include <gtest/gtest.h>

#include <string>

#include "foundation/StringBuffer.h"
#include "web/HttpClient.h"

using namespace hanamail;

namespace {

std::string request(const HttpClient& c, const char* url)
{
    StringBuffer out;
    c.buildRequest(url, out);
    return out.getString();
}

const std::string kTail =
    "Accept: */*\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\r\n";

}  // namespace

TEST(HttpRequest, BytesWithoutCredentials)
{
    HttpClient c;
    EXPECT_EQ(request(c, "http://example.com:8080"), "GET / HTTP/1.1\r\n" + kTail + "Host: example.com\r\n\r\n\r\n");
    EXPECT_EQ(request(c, "http://example.com/a/b.cgi?x=1&y=%41"),
              "GET /a/b.cgi?x=1&y=%41 HTTP/1.1\r\n" + kTail + "Host: example.com\r\n\r\n\r\n");
    // A user part in the URL does not by itself make an Authorization line.
    EXPECT_EQ(request(c, "http://joe:pw@example.com/"), "GET / HTTP/1.1\r\n" + kTail + "Host: example.com\r\n\r\n\r\n");
}

TEST(HttpRequest, AuthorizationOnlyForItsHostAndPort)
{
    HttpClient c;
    c.setCredentials("Aladdin", "open sesame", "example.com", 80);
    const std::string auth = "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n";
    EXPECT_EQ(request(c, "http://EXAMPLE.com/p"),
              "GET /p HTTP/1.1\r\n" + kTail + auth + "Host: EXAMPLE.com\r\n\r\n\r\n");
    EXPECT_EQ(request(c, "http://example.com:81/p").find("Authorization"), std::string::npos);
    EXPECT_EQ(request(c, "http://other.com/p").find("Authorization"), std::string::npos);

    HttpClient empty;
    empty.setCredentials("joe", "", "example.com", 80);
    EXPECT_EQ(request(empty, "http://example.com/").find("Authorization"), std::string::npos);
}

TEST(HttpRequest, AuthorizationForHttpsStaysOffHttp)
{
    // Given for https on a port of its own, or on the port http also uses:
    // the credentials never go over plain HTTP.
    HttpClient c;
    c.setCredentials("Aladdin", "open sesame", "example.com", 443, true);
    EXPECT_NE(request(c, "https://example.com/p").find("Authorization: Basic"), std::string::npos);
    EXPECT_EQ(request(c, "http://example.com:443/p").find("Authorization"), std::string::npos);
    HttpClient sameport;
    sameport.setCredentials("Aladdin", "open sesame", "example.com", 8080, true);
    EXPECT_NE(request(sameport, "https://example.com:8080/").find("Authorization: Basic"), std::string::npos);
    EXPECT_EQ(request(sameport, "http://example.com:8080/").find("Authorization"), std::string::npos);
}

TEST(HttpRequest, SanitisedTarget)
{
    HttpClient c;
    // Line breaks in a URL cannot add header lines; spaces and 8-bit bytes are encoded.
    EXPECT_EQ(request(c, "http://h/a b\r\nX-Injected: 1\r\n/\xe6\x97\xa5.gif?q=a b#frag"),
              "GET /a%20bX-Injected:%201/%E6%97%A5.gif?q=a%20b HTTP/1.1\r\n" + kTail + "Host: h\r\n\r\n\r\n");

    const std::string longPath = "/" + std::string(2000, 'x');
    const std::string r = request(c, ("http://h" + longPath).c_str());
    EXPECT_EQ(r.substr(0, 4 + longPath.size()), "GET " + longPath);
}

TEST(HttpRequest, ThroughAProxy)
{
    HttpClient c;
    c.setProxy("proxy.local:3128");
    EXPECT_STREQ(c.proxyHost().getString(), "proxy.local");
    EXPECT_EQ(c.proxyPort(), 3128);
    // The proxy gets the whole URL, but no password inside it.
    EXPECT_EQ(request(c, "http://joe:pw@h:81/a b?q#f"),
              "GET http://h:81/a%20b?q HTTP/1.1\r\n" + kTail + "Host: h\r\n\r\n\r\n");

    HttpClient noPort;
    noPort.setProxy("proxy.local");
    EXPECT_EQ(noPort.proxyPort(), 80);
}

TEST(HttpRequest, Ipv6HostKeepsItsBrackets)
{
    HttpClient c;
    EXPECT_EQ(request(c, "http://[::1]:8080/x.html"), "GET /x.html HTTP/1.1\r\n" + kTail + "Host: [::1]\r\n\r\n\r\n");
    c.setCredentials("Aladdin", "open sesame", "[::1]", 8080);
    EXPECT_NE(request(c, "http://[::1]:8080/x.html").find("Authorization: Basic"), std::string::npos);
    EXPECT_EQ(request(c, "http://[::1]:8081/x.html").find("Authorization"), std::string::npos);

    HttpClient proxied;
    proxied.setProxy("[::1]:3128");
    EXPECT_STREQ(proxied.proxyHost().getString(), "[::1]");
    EXPECT_EQ(proxied.proxyPort(), 3128);
}
