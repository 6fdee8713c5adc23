#include <gtest/gtest.h>

#include <string>

#include "foundation/StringBuffer.h"
#include "web/HttpUrl.h"

using namespace hanamail;

namespace {

struct Split {
    std::string host, login, password, path, query;
    int32_t port = 0;
};

Split split(const char* url)
{
    StringBuffer host, login, password, path, query;
    Split s;
    EXPECT_TRUE(HttpUrl::split(url, host, s.port, login, password, path, query)) << url;
    s.host = host.getString();
    s.login = login.getString();
    s.password = password.getString();
    s.path = path.getString();
    s.query = query.getString();
    return s;
}

std::string shown(const char* url)
{
    StringBuffer out;
    HttpUrl::forLog(url, out);
    return out.getString();
}

}  // namespace

TEST(HttpUrlSplit, HostPortPathAndQuery)
{
    Split s = split("http://example.com:8080");
    EXPECT_EQ(s.host, "example.com");
    EXPECT_EQ(s.port, 8080);
    EXPECT_EQ(s.path, "/");

    s = split("HTTPS://Example.com/a/b.htm?x=1&y=2");
    EXPECT_EQ(s.host, "Example.com");
    EXPECT_EQ(s.port, 443);
    EXPECT_EQ(s.path, "/a/b.htm");
    EXPECT_EQ(s.query, "x=1&y=2");
    EXPECT_TRUE(HttpUrl::isHttps("HTTPS://Example.com/"));
    EXPECT_TRUE(HttpUrl::isHttps("https:\\\\h\\p"));
    EXPECT_FALSE(HttpUrl::isHttps("http://h/https://x"));
    EXPECT_FALSE(HttpUrl::isHttps("h/p"));

    s = split("www.example.com/index.html");
    EXPECT_EQ(s.host, "www.example.com");
    EXPECT_EQ(s.path, "/index.html");

    // A query or fragment right after the host ends it; the fragment is never sent.
    s = split("http://h?q=1#top");
    EXPECT_EQ(s.host, "h");
    EXPECT_EQ(s.path, "/");
    EXPECT_EQ(s.query, "q=1");
    s = split("http://h/p#frag");
    EXPECT_EQ(s.path, "/p");
    EXPECT_EQ(s.query, "");
}

TEST(HttpUrlSplit, PortOutsideTheRangeOrUnreadableIs80)
{
    EXPECT_EQ(split("http://h:99999/").port, 80);
    EXPECT_EQ(split("http://h:0/").port, 80);
    EXPECT_EQ(split("http://h:abc/").port, 80);
    EXPECT_EQ(split("http://h:/").port, 80);
    EXPECT_EQ(split("http://h:65535/").port, 65535);
    EXPECT_EQ(split("http://h:99999999999999999999/").port, 80);
    EXPECT_EQ(split("http://h:99999/").host, "h");
    // For https the fallback is its own default.
    EXPECT_EQ(split("https://h:99999/").port, 443);
    EXPECT_EQ(split("https://h:8443/").port, 8443);
    EXPECT_EQ(split("https://h:80/").port, 80);
}

TEST(HttpUrlSplit, UserPart)
{
    Split s = split("http://joe:se:cret@host:81/p");
    EXPECT_EQ(s.login, "joe");
    EXPECT_EQ(s.password, "se:cret");
    EXPECT_EQ(s.host, "host");
    EXPECT_EQ(s.port, 81);

    s = split("http://joe@host/p");
    EXPECT_EQ(s.login, "");
    EXPECT_EQ(s.password, "");
    EXPECT_EQ(s.host, "host");

    // An "@" in the path is no user part: the host stays the host.
    s = split("http://host/mail@example.com/x");
    EXPECT_EQ(s.host, "host");
    EXPECT_EQ(s.login, "");
    EXPECT_EQ(s.path, "/mail@example.com/x");

    // The last "@" before the path ends the user part.
    s = split("http://u:p@ss@host/");
    EXPECT_EQ(s.password, "p@ss");
    EXPECT_EQ(s.host, "host");
}

TEST(HttpUrlSplit, DriveLettersAndBackslashes)
{
    Split s = split("C:\\web\\page.htm");
    EXPECT_EQ(s.host, "");
    EXPECT_EQ(s.port, 80);
    EXPECT_EQ(s.path, "/web/page.htm");

    s = split("file:///D:/web/a.htm");
    EXPECT_EQ(s.host, "");
    EXPECT_EQ(s.path, "/web/a.htm");

    s = split("http:\\\\host\\dir\\a.gif");
    EXPECT_EQ(s.host, "host");
    EXPECT_EQ(s.path, "/dir/a.gif");

    StringBuffer h, l, p, pa, q;
    int32_t port = 1;
    EXPECT_FALSE(HttpUrl::split(nullptr, h, port, l, p, pa, q));
    EXPECT_EQ(port, 80);
}

TEST(HttpUrlSplit, RequestsNeedAnHttpUrlAndAPlainHost)
{
    StringBuffer h, l, p, pa, q;
    int32_t port = 0;
    EXPECT_TRUE(HttpUrl::splitForRequest("http://a-b.example.com:8/x", h, port, l, p, pa, q));
    EXPECT_TRUE(HttpUrl::splitForRequest("127.0.0.1/x", h, port, l, p, pa, q));
    EXPECT_FALSE(HttpUrl::splitForRequest("http://bad host/x", h, port, l, p, pa, q));
    EXPECT_FALSE(HttpUrl::splitForRequest("http://evil%0d.com/", h, port, l, p, pa, q));
    EXPECT_FALSE(HttpUrl::splitForRequest("http://under_score/", h, port, l, p, pa, q));
    EXPECT_FALSE(HttpUrl::splitForRequest("http:///path", h, port, l, p, pa, q));
    EXPECT_FALSE(HttpUrl::splitForRequest("ftp://host/file", h, port, l, p, pa, q));
    EXPECT_FALSE(HttpUrl::splitForRequest("C:/dir/a.htm", h, port, l, p, pa, q));
}

TEST(HttpUrlClean, ControlsRemovedAndBytesEncoded)
{
    StringBuffer out;
    HttpUrl::sanitise("  http://h/a\r\n\tb.gif \n", out);
    EXPECT_STREQ(out.getString(), "http://h/ab.gif");

    out.clear();
    HttpUrl::appendEncoded("/a b/\x7f\xe6\x97\xa5?x=\x01", out);
    EXPECT_STREQ(out.getString(), "/a%20b/%7F%E6%97%A5?x=%01");

    // A long URL is kept whole.
    std::string longUrl = "http://h/" + std::string(2000, 'a');
    out.clear();
    HttpUrl::sanitise(longUrl.c_str(), out);
    EXPECT_EQ(out.getSize(), static_cast<int32_t>(longUrl.size()));
}

TEST(HttpUrlClean, PasswordsNeverShown)
{
    EXPECT_EQ(shown("http://joe:secret@host/p"), "http://joe:***@host/p");
    EXPECT_EQ(shown("joe:secret@host"), "joe:***@host");
    EXPECT_EQ(shown("http://joe@host/p"), "http://joe@host/p");
    EXPECT_EQ(shown("http://host/a:b@c"), "http://host/a:b@c");
    EXPECT_EQ(shown("http://u:p@ss@host/"), "http://u:***@host/");
    // Where split sees a user part, whatever follows; other schemes too.
    EXPECT_EQ(shown("a:p@b/x://c"), "a:***@b/x://c");
    EXPECT_EQ(shown("ftp://u:pw@h/"), "ftp://u:***@h/");
    EXPECT_EQ(shown("http:\\\\u:pw@h\\x"), "http:\\\\u:***@h\\x");

    StringBuffer out;
    HttpUrl::removeUserInfo("http://joe:secret@host:81/p?q", out);
    EXPECT_STREQ(out.getString(), "http://host:81/p?q");
    HttpUrl::removeUserInfo("a@http://b:c@d/", out);
    EXPECT_STREQ(out.getString(), "http://d/");
    HttpUrl::removeUserInfo("http://host/x@y", out);
    EXPECT_STREQ(out.getString(), "http://host/x@y");
}

TEST(HttpUrlSplit, Ipv6LiteralKeepsItsBracketsAndItsColons)
{
    Split s = split("http://[::1]:8080/x.html");
    EXPECT_EQ(s.host, "[::1]");
    EXPECT_EQ(s.port, 8080);
    EXPECT_EQ(s.path, "/x.html");
    s = split("http://user:pw@[2001:db8::7]/p?q");
    EXPECT_EQ(s.host, "[2001:db8::7]");
    EXPECT_EQ(s.port, 80);
    EXPECT_EQ(s.login, "user");
    EXPECT_EQ(s.password, "pw");
    EXPECT_EQ(s.query, "q");
    EXPECT_EQ(split("http://[::1]:99999/").port, 80);
    // Text after the bracket that is not a port stays in the host.
    s = split("http://[::1]junk:81/");
    EXPECT_EQ(s.host, "[::1]junk:81");
    EXPECT_EQ(s.port, 80);
    // An unclosed bracket is split as any other host.
    EXPECT_EQ(split("http://[::1/").host, "[");
    EXPECT_EQ(shown("http://u:secret@[::1]:8080/"), "http://u:***@[::1]:8080/");
}
