#include <gtest/gtest.h>

#include <string>

#include "foundation/FileSys.h"
#include "foundation/Logger.h"
#include "foundation/StringBuffer.h"
#include "web/CaptureSupport.h"
#include "web/CaptureText.h"
#include "web/Mhtml.h"

using namespace hanamail;
using capturetest::Answer;
using capturetest::Captured;
using capturetest::kGif;
using capturetest::logOf;
using capturetest::MemoryFetcher;

namespace {

const std::string kSite = "http://example.test/dir/";

struct PageRun {
    MemoryFetcher fetcher;
    Logger log;
    StringBuffer mime;
    bool ok = false;

    Captured url(const std::string& u)
    {
        Mhtml m(&fetcher);
        ok = m.captureUrl(u.c_str(), mime, log);
        return Captured(mime);
    }
    std::string logText() { return logOf(log); }
};

std::string cidIn(const std::string& html, size_t from = 0)
{
    const size_t at = html.find("cid:", from);
    if (at == std::string::npos) return "";
    size_t end = at + 4;
    while (end < html.size() && html[end] != '"' && html[end] != '\'' && html[end] != ')' && html[end] != '&') ++end;
    return html.substr(at + 4, end - at - 4);
}

}  // namespace

// ---- Images and links

TEST(MhtmlImages, SameImageTwiceIsOnePartAndUpperCaseTagsAreRewritten)
{
    PageRun r;
    r.fetcher.add(kSite + "page.htm", "<html><IMG SRC=\"a.gif\"><img src='a.gif'><Img src=\"a.gif\"></html>",
                  "text/html");
    r.fetcher.add(kSite + "a.gif", kGif);
    Captured c = r.url(kSite + "page.htm");
    ASSERT_TRUE(r.ok) << r.logText();
    ASSERT_EQ(c.parts(), 2);
    const std::string html = c.html();
    const std::string cid = cidIn(html);
    ASSERT_FALSE(cid.empty()) << html;
    EXPECT_EQ(cid.rfind("TEMBRIX-CID-", 0), 0u);
    EXPECT_EQ(Captured::countOf(html, "cid:" + cid), 2) << html;
    EXPECT_NE(html.find("<img SRC=\"cid:"), std::string::npos) << html;
    // Mixed case is left as written.
    EXPECT_NE(html.find("<Img src=\"a.gif\">"), std::string::npos) << html;
    const int img = c.byCid(cid);
    ASSERT_EQ(img, 1);
    EXPECT_STREQ(c.part(img)->contentType().getString(), "image/gif");
    EXPECT_EQ(c.field(img, "Content-Location"), "");
    EXPECT_EQ(c.body(img), kGif);
    EXPECT_EQ(c.field(0, "Content-Location"), kSite + "page.htm");
    EXPECT_EQ(r.fetcher.count(kSite + "a.gif"), 1);
}

TEST(MhtmlImages, LinkedPagesStayLinksAndBecomeAbsolute)
{
    PageRun r;
    r.fetcher.add(kSite + "page.htm",
                  "<a href=\"other.htm\">o</a> <a href=\"#top\">t</a> <a href=\"mailto:x@y\">m</a> "
                  "<a\nhref=\"../up/p.htm?a=1&amp;b=2\">u</a>");
    Captured c = r.url(kSite + "page.htm");
    ASSERT_TRUE(r.ok) << r.logText();
    EXPECT_EQ(c.parts(), 1);
    const std::string html = c.html();
    EXPECT_NE(html.find("href=\"http://example.test/dir/other.htm\""), std::string::npos) << html;
    EXPECT_NE(html.find("href=\"#top\""), std::string::npos);
    EXPECT_NE(html.find("href=\"mailto:x@y\""), std::string::npos);
    EXPECT_NE(html.find("href=\"http://example.test/up/p.htm?a=1&amp;b=2\""), std::string::npos) << html;
    EXPECT_EQ(r.fetcher.count(kSite + "other.htm"), 0);
}

TEST(MhtmlImages, TypedByMagicBytesElseByExtensionAndNamedByIndex)
{
    PageRun r;
    r.fetcher.add(kSite + "p.htm",
                  "<img src=\"x.jpg\"><img src=\"pic\"><img src=\"s.png?v=3\"><body background=\"bg.gif\">");
    // FF D8 FF E1 is no magic the capture knows: the extension decides.
    r.fetcher.add(kSite + "x.jpg", std::string("\xFF\xD8\xFF\xE1rest", 8));
    r.fetcher.add(kSite + "pic", std::string("\x89PNG\r\n\x1a\n", 8));
    r.fetcher.add(kSite + "s.png", std::string("\x89PNG....", 8));
    r.fetcher.add(kSite + "bg.gif", kGif);
    Captured c = r.url(kSite + "p.htm");
    ASSERT_TRUE(r.ok) << r.logText();
    ASSERT_EQ(c.parts(), 5);
    EXPECT_STREQ(c.part(1)->contentType().getString(), "image/jpeg");
    EXPECT_EQ(c.body(1), std::string("\xFF\xD8\xFF\xE1rest", 8));
    EXPECT_STREQ(c.part(2)->contentType().getString(), "image/png");
    EXPECT_STREQ(c.part(2)->name().getString(), "tb1-pic.png");
    EXPECT_STREQ(c.part(1)->name().getString(), "tb0-x.jpg");
    // The query of an image is not fetched.
    EXPECT_EQ(r.fetcher.count(kSite + "s.png"), 1);
    EXPECT_TRUE(c.cidsResolve(c.html())) << c.html();
}

TEST(MhtmlImages, OnMouseOverImagesAreEmbedded)
{
    PageRun r;
    r.fetcher.add(kSite + "p.htm",
                  "<a href=\"x.htm\" onmouseover=\"swap('over.gif')\"><img src=\"a.gif\" "
                  "onmouseover=\"this.src='b.png'\"></a>");
    r.fetcher.add(kSite + "over.gif", kGif);
    r.fetcher.add(kSite + "a.gif", kGif);
    r.fetcher.add(kSite + "b.png", std::string("\x89PNG", 4));
    Captured c = r.url(kSite + "p.htm");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(c.parts(), 4) << c.html();
    EXPECT_EQ(c.html().find("over.gif"), std::string::npos) << c.html();
    EXPECT_TRUE(c.cidsResolve(c.html()));
}

// ---- Style sheets and scripts

TEST(MhtmlCss, StyleBlocksAttributesAndLinkedSheetsHaveEveryUrlEmbedded)
{
    PageRun r;
    r.fetcher.add(kSite + "p.htm",
                  "<html><head><title>t</title><style>body { background-image: url(bg.gif) }\n"
                  "ul { list-style-image: url('dot.png') }</style>"
                  "<link rel=\"stylesheet\" href=\"css/site.css\"></head>"
                  "<body><div style=\"background: url(&quot;box.gif&quot;) no-repeat\">x</div></body></html>");
    r.fetcher.add(kSite + "bg.gif", kGif);
    r.fetcher.add(kSite + "dot.png", std::string("\x89PNG", 4));
    r.fetcher.add(kSite + "box.gif", kGif);
    // Relative to the sheet, not to the page.
    r.fetcher.add(kSite + "css/site.css", "@import \"more.css\";\nh1 { background: url(../img/h.gif) }");
    r.fetcher.add(kSite + "css/more.css", "@import url(site.css);\np { cursor: url(hand.gif), auto }");
    r.fetcher.add(kSite + "img/h.gif", kGif);
    r.fetcher.add(kSite + "css/hand.gif", kGif);
    Captured c = r.url(kSite + "p.htm");
    ASSERT_TRUE(r.ok) << r.logText();
    const std::string html = c.html();
    EXPECT_EQ(c.parts(), 6) << html;
    EXPECT_TRUE(c.cidsResolve(html)) << html;
    EXPECT_EQ(html.find(".gif"), std::string::npos) << html;
    // The style block stays where it was; the sheet is inline, its import too.
    EXPECT_LT(html.find("<style>body"), html.find("<STYLE TYPE=\"text/css\">\n<!--\n"));
    EXPECT_NE(html.find("\n-->\n</STYLE>\n"), std::string::npos);
    EXPECT_EQ(html.find("@import"), std::string::npos) << html;
    EXPECT_EQ(html.find("<link"), std::string::npos);
    EXPECT_NE(html.find("background: url(&quot;cid:"), std::string::npos) << html;
    // The import cycle back to site.css is dropped, each sheet read once.
    EXPECT_EQ(r.fetcher.count(kSite + "css/site.css"), 1);
    EXPECT_EQ(r.fetcher.count(kSite + "css/more.css"), 1);
}

TEST(MhtmlCss, SheetThatCannotBeReadKeepsItsLinkTag)
{
    PageRun r;
    r.fetcher.add(kSite + "p.htm", "<link rel=stylesheet href=\"gone.css\"><link rel=\"stylesheet\">");
    Captured c = r.url(kSite + "p.htm");
    ASSERT_TRUE(r.ok);
    const std::string log = r.logText();
    EXPECT_NE(log.find("Failed to download style sheet"), std::string::npos) << log;
    EXPECT_NE(log.find("style_sheet_url"), std::string::npos);
    EXPECT_NE(log.find("Cannot find href in link tag"), std::string::npos);
    EXPECT_NE(c.html().find("<link rel=stylesheet href=\"gone.css\">"), std::string::npos) << c.html();
}

TEST(MhtmlCss, PlaceholderTextInThePageLeavesBlocksInPlace)
{
    PageRun r;
    const std::string page =
        "<p>&lt;tembrix_script&gt; <tembrix_script> <tembrix_style></p>"
        "<script>var a = 1;</script><style>p{}</style><script src=\"s.js\"></script>";
    r.fetcher.add(kSite + "p.htm", page);
    r.fetcher.add(kSite + "s.js", "var b = 2;");
    Captured c = r.url(kSite + "p.htm");
    ASSERT_TRUE(r.ok);
    const std::string html = c.html();
    EXPECT_NE(html.find("<p>&lt;tembrix_script&gt; <tembrix_script> <tembrix_style></p><script>var a = 1;</script>"
                        "<style>p{}</style><script src=\"cid:"),
              std::string::npos)
        << html;
    EXPECT_EQ(c.parts(), 2);
    EXPECT_EQ(c.body(1), "var b = 2;");
}

// ---- Status, redirects, credentials

TEST(MhtmlHttp, OnlyA2xxPageIsCaptured)
{
    PageRun r;
    r.fetcher.answers[kSite + "p.htm"] = {404, "<html>missing</html>", "", "", ""};
    Captured c = r.url(kSite + "p.htm");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.mime.isEmpty());
    const std::string log = r.logText();
    EXPECT_NE(log.find("HTTP request failed"), std::string::npos) << log;
    EXPECT_NE(log.find("status: 404"), std::string::npos) << log;
}

TEST(MhtmlHttp, ResourceNotIncludedGetsItsUrlBack)
{
    PageRun r;
    r.fetcher.add(kSite + "p.htm", "<img src=\"gone.gif\"><style>b{background:url(gone2.png)}</style><img src=a.gif>");
    r.fetcher.add(kSite + "a.gif", kGif);
    Captured c = r.url(kSite + "p.htm");
    ASSERT_TRUE(r.ok);
    const std::string html = c.html();
    EXPECT_NE(html.find("src=\"http://example.test/dir/gone.gif\""), std::string::npos) << html;
    EXPECT_NE(html.find("url(\"http://example.test/dir/gone2.png\")"), std::string::npos) << html;
    EXPECT_TRUE(c.cidsResolve(html)) << html;
    EXPECT_EQ(c.parts(), 2);
    const std::string log = r.logText();
    EXPECT_NE(log.find("Failed to download or include external content."), std::string::npos);
    EXPECT_NE(log.find("status: 404"), std::string::npos);
}

TEST(MhtmlHttp, RedirectedPageResolvesAgainstWhereItWasFound)
{
    PageRun r;
    r.fetcher.answers["http://example.test/start"] = {200, "<img src=\"a.gif\">", "", "text/html",
                                                      "http://example.test/moved/index.html"};
    r.fetcher.add("http://example.test/moved/a.gif", kGif);
    Captured c = r.url("http://example.test/start#frag");
    ASSERT_TRUE(r.ok) << r.logText();
    EXPECT_EQ(c.field(0, "Content-Location"), "http://example.test/moved/index.html");
    EXPECT_EQ(c.parts(), 2);
    EXPECT_EQ(r.fetcher.fetched.front(), "http://example.test/start");
}

TEST(MhtmlHttp, CredentialsOfThePageUrlAppearNowhere)
{
    PageRun r;
    r.fetcher.add("http://example.test/p.htm", "<img src=\"a.gif\"><a href=\"q.htm\">q</a>");
    r.fetcher.add("http://example.test/a.gif", kGif);
    Captured c = r.url("http://taro:s3cret@example.test/p.htm");
    ASSERT_TRUE(r.ok) << r.logText();
    ASSERT_GE(r.fetcher.logins.size(), 1u);
    EXPECT_EQ(r.fetcher.logins[0], "taro:s3cret");
    for (size_t i = 1; i < r.fetcher.logins.size(); ++i) EXPECT_EQ(r.fetcher.logins[i], "");
    const std::string all = std::string(r.mime.getString()) + r.logText();
    EXPECT_EQ(all.find("s3cret"), std::string::npos);
    EXPECT_EQ(all.find("czNjcmV0"), std::string::npos);  // base64 of the password
    EXPECT_EQ(c.field(0, "Content-Location"), "http://example.test/p.htm");
    EXPECT_NE(c.html().find("href=\"http://example.test/q.htm\""), std::string::npos);
}

// ---- No local files for remote pages

TEST(MhtmlRemote, LocalReferencesOfARemotePageAreNeverRead)
{
    capturetest::PageFolder folder;
    const std::string secret = folder.write("secret.gif", kGif + "SENTINEL-42");
    const std::string sheet = folder.write("s.css", "b{background:url(" + secret + ")} SENTINEL-43");
    PageRun r;
    r.fetcher.add(
        kSite + "p.htm",
        "<img src=\"file://" + secret + "\"><img src=\"FILE:///" + secret +
            "\"><img src=\"C:\\x\\y.gif\">"
            "<img src=\"c:/x/y.gif\"><img src=\"\\\\server\\share\\z.gif\"><link rel=stylesheet href=\"file:" +
            sheet + "\"><div style=\"background:url(file:" + secret +
            ")\"></div>"
            "<style>@import \"file://" +
            sheet + "\";</style><frame src=\"file://" + secret + "\">");
    Captured c = r.url(kSite + "p.htm");
    ASSERT_TRUE(r.ok) << r.logText();
    EXPECT_EQ(std::string(r.mime.getString()).find("SENTINEL"), std::string::npos);
    EXPECT_EQ(c.parts(), 1) << c.text;
    EXPECT_NE(r.logText().find("Skipping local file reference in remote page."), std::string::npos);
    // The reference stays as written.
    EXPECT_NE(c.html().find("src=\"C:\\x\\y.gif\""), std::string::npos) << c.html();
}

TEST(MhtmlRemote, FileBaseHrefIsIgnored)
{
    capturetest::PageFolder folder;
    folder.write("a.gif", kGif + "SENTINEL-44");
    PageRun r;
    r.fetcher.add(kSite + "p.htm", "<base href=\"file://" + folder.dir.string() + "/\"><img src=\"a.gif\">");
    r.fetcher.add(kSite + "a.gif", kGif);
    Captured c = r.url(kSite + "p.htm");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(std::string(r.mime.getString()).find("SENTINEL"), std::string::npos);
    EXPECT_EQ(r.fetcher.count(kSite + "a.gif"), 1);
}

// ---- Charsets

TEST(MhtmlCharset, HttpThenDeclarationThenUtf8ThenLatin1)
{
    const std::string sjisA = "\x93\xfa\x96\x7b";  // "Nihon" in Shift_JIS
    struct Case {
        std::string body, httpCharset, expect;
    } cases[] = {
        {"<title>t</title><meta charset=\"euc-jp\">" + sjisA, "shift_jis", "shift_jis"},
        {"<title>t</title><meta charset=\"shift_jis\">" + sjisA, "", "shift_jis"},
        {"<title>t</title>\xe6\x97\xa5", "", "utf-8"},
        {"<title>t</title>caf\xe9", "", "iso-8859-1"},
    };
    for (const Case& k : cases) {
        PageRun r;
        r.fetcher.add(kSite + "p.htm", k.body, "text/html", k.httpCharset);
        Captured c = r.url(kSite + "p.htm");
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(CaptureText::startsWithNoCase(c.part(0)->charset().getName(), k.expect))
            << k.body << " -> " << c.part(0)->charset().getName();
        const std::string html = c.html();
        EXPECT_NE(CaptureText::findNoCase(html, "content=\"text/html;charset=" + k.expect), std::string::npos) << html;
        // A declaration that disagrees with the charset chosen is gone.
        if (!k.httpCharset.empty()) {
            EXPECT_EQ(html.find("euc-jp"), std::string::npos) << html;
        }
    }
}

TEST(MhtmlCharset, ShiftJisTextSurvivesTheRoundTrip)
{
    PageRun r;
    r.fetcher.add(kSite + "p.htm", "<title>\x93\xfa\x96\x7b</title><img alt=\"\x83\x5c\" src=\"a.gif\">", "",
                  "Shift_JIS");
    r.fetcher.add(kSite + "a.gif", kGif);
    Captured c = r.url(kSite + "p.htm");
    ASSERT_TRUE(r.ok);
    const std::string html = c.html();  // UTF-8 after reading
    EXPECT_NE(html.find("\xe6\x97\xa5\xe6\x9c\xac"), std::string::npos) << html;
    EXPECT_NE(html.find("\xe3\x82\xbd"), std::string::npos) << html;  // the 0x5C trail byte kept
}

// ---- Frames

TEST(MhtmlFrames, FramePagesArePartsWithTheirOwnCharsetAndResources)
{
    PageRun r;
    r.fetcher.add(kSite + "top.htm",
                  "<frameset><frame src=\"left.htm\"><frame src=\"right.htm\"></frameset><img src=\"a.gif\">");
    r.fetcher.add(kSite + "left.htm", "<title>l</title>\x93\xfa<img src=\"a.gif\"><img src=\"l.gif\">", "text/html",
                  "shift_jis");
    r.fetcher.add(kSite + "right.htm", "<title>r</title><iframe src=\"right.htm\"></iframe>", "text/html", "");
    r.fetcher.add(kSite + "a.gif", kGif);
    r.fetcher.add(kSite + "l.gif", kGif);
    Captured c = r.url(kSite + "top.htm");
    ASSERT_TRUE(r.ok) << r.logText();
    const std::string top = c.html();
    EXPECT_NE(top.find("<frame src=\"http://example.test/dir/left.htm\">"), std::string::npos) << top;
    int left = -1;
    for (int i = 0; i < c.parts(); ++i)
        if (c.field(i, "Content-Location") == kSite + "left.htm") left = i;
    ASSERT_GE(left, 0) << c.text;
    EXPECT_TRUE(CaptureText::startsWithNoCase(c.part(left)->charset().getName(), "shift_jis"));
    EXPECT_TRUE(c.cidsResolve(c.body(left))) << c.body(left);
    EXPECT_NE(c.body(left).find("\xe6\x97\xa5"), std::string::npos);
    // One part per resource, whichever page named it; a frame naming itself is read once.
    EXPECT_EQ(c.parts(), 5) << c.text;
    EXPECT_EQ(r.fetcher.count(kSite + "right.htm"), 1);
}

TEST(MhtmlFrames, NestingStopsAtTheDepthBound)
{
    PageRun r;
    for (int i = 0; i < 12; ++i)
        r.fetcher.add(kSite + "f" + std::to_string(i) + ".htm",
                      "<iframe src=\"f" + std::to_string(i + 1) + ".htm\"></iframe>");
    Captured c = r.url(kSite + "f0.htm");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(c.parts(), 9);  // the page and eight nested frames
    EXPECT_EQ(r.fetcher.count(kSite + "f9.htm"), 0);
    EXPECT_NE(r.logText().find("limit: frame_depth"), std::string::npos) << r.logText();
}

// ---- Bounds

TEST(MhtmlBounds, ResourcesPerCaptureAreBounded)
{
    PageRun r;
    std::string page;
    for (int i = 0; i < 2005; ++i) page += "<img src=\"i" + std::to_string(i) + ".gif\">";
    r.fetcher.add(kSite + "p.htm", page);
    for (int i = 0; i < 2005; ++i) r.fetcher.add(kSite + "i" + std::to_string(i) + ".gif", kGif);
    Captured c = r.url(kSite + "p.htm");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(c.parts(), 2001);
    EXPECT_NE(r.logText().find("limit: resources"), std::string::npos);
    EXPECT_NE(c.html().find("src=\"http://example.test/dir/i2004.gif\""), std::string::npos);
    EXPECT_TRUE(c.cidsResolve(c.html()));
}
