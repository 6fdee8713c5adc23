"""hanamail capture over HTTPS: Debian's nginx with ssl on 127.0.0.1 serving
part of the plain capture's test site with certificates made for the run
(tls_certs.py), beside servers with an expired, a wrong-name and a
self-signed certificate, and a plain-HTTP recording server for redirects
and insecure resources. Emails are judged by Python's email package, the
wire by nginx's access logs and the recorder."""
import base64
import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import test_capture as plain  # noqa: E402
import tls_certs  # noqa: E402
from http_servers import Nginx, RawServer, authorization_headers, free_port  # noqa: E402

CLI = os.environ.get("HANAMAIL_CLI")

HANDSHAKE = "TLS handshake failed."
UNTRUSTED = "Server certificate not trusted."
MISMATCH = "Server name does not match the certificate."
INSECURE = "Fetching insecure resource from secure page."

# The pages of the plain site served here as they are there.
SHARED_PAGES = ["tags.html", "iframe.html", "css.html", "frames.html", "frames/left.html", "frames/right.html",
                "chunked/page.html"]

OWN_PAGES = {
    "private/page.html": """<html><head><title>Private</title></head><body>
<img src="p.png"><img src="to-plain.png"><img src="http://127.0.0.1:{recorder}/mixed.png">
<img src="http://viewer:hunter2@127.0.0.1:{recorder}/with-user.png">
<img src="https://127.0.0.1:{expired}/img/a.png"><img src="https://127.0.0.1:{other}/img/b.gif">
</body></html>
""",
}

SERVER_LINES = """
    location /chunked/ { ssi on; sub_filter 'never-in-any-file' ''; sub_filter_types *; }
    location ~ ^/charset/shift_jis-(http|conflict)\\.html$ { charset Shift_JIS; }
    location /private/ {
        auth_basic "capture";
        auth_basic_user_file {htpasswd};
        location = /private/to-plain.png { return 302 http://127.0.0.1:{recorder}/redirected.png; }
        location = /private/go-plain.html { return 302 http://127.0.0.1:{recorder}/landed.html; }
    }
"""

# The servers whose certificates fail, each with an access log of its own.
BAD = ["expired", "other", "self"]


class TlsNginx(Nginx):
    """nginx with ssl on its port (the good certificate), and a server for
    each bad certificate on a port of its own."""

    def __init__(self, workdir, root, certs):
        self.certs = certs
        self.bad_ports = {name: free_port() for name in BAD}
        super().__init__(workdir, root)

    def bad_log(self, name):
        return os.path.join(self.dir, name + ".log")

    def bad_logged(self, name):
        """How much the server of name has logged: a request makes it grow."""
        path = self.bad_log(name)
        return os.path.getsize(path) if os.path.exists(path) else 0

    def _config(self, server_lines, http_lines):
        pem, key = self.certs["good"]
        extra = "".join(
            "  server {\n    listen 127.0.0.1:%d ssl;\n    ssl_certificate %s;\n    ssl_certificate_key %s;\n"
            "    root %s;\n    access_log %s capture;\n  }\n"
            % (self.bad_ports[n], self.certs[n][0], self.certs[n][1], self.root, self.bad_log(n)) for n in BAD)
        text = super()._config(server_lines, http_lines + extra)
        listen = "listen 127.0.0.1:%d;" % self.port
        assert listen in text
        # TLS 1.3 here (its session tickets come after the handshake, in
        # the middle of the first answer); 1.2, nginx's default, elsewhere.
        return text.replace(listen, "listen 127.0.0.1:%d ssl;\n    ssl_certificate %s;\n    ssl_certificate_key %s;\n"
                            "    ssl_protocols TLSv1.2 TLSv1.3;" % (self.port, pem, key))

    def url(self, path):
        return "https://127.0.0.1:%d/%s" % (self.port, path.lstrip("/"))

    def bad_url(self, name, path):
        return "https://127.0.0.1:%d/%s" % (self.bad_ports[name], path.lstrip("/"))


class Site:
    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="hanamail_https_")
        self.dir = self.tmp.name
        self.www = os.path.join(self.dir, "www")
        self.cwd = os.path.join(self.dir, "cwd")
        os.makedirs(self.cwd)
        self.certs = tls_certs.make(os.path.join(self.dir, "certs"))
        self.recorder = RawServer(self._plain_answer)
        self.nginx = TlsNginx(self.dir, self.www, self.certs)
        self.port = self.nginx.port
        self.files = {}
        for name in SHARED_PAGES:
            p = plain.PAGES[name]
            self._put(name, p["html"].encode(p["charset"] or "utf-8"))
            for res in p["embeds"] + p["leaves"]:
                self.files.setdefault(res, plain.image(res))
        for name, text in plain.OTHER_FILES.items():
            if "{secret}" not in text:
                self.files[name] = text.encode("utf-8")
        for name, html in OWN_PAGES.items():
            self._put(name, self.fill(html).encode("utf-8"))
        self.files["private/p.png"] = plain.image("private/p.png")
        for name, data in self.files.items():
            self._put(name, data, record=False)
        with open(os.path.join(self.dir, "htpasswd"), "w") as f:
            f.write(plain.htpasswd_line(plain.USER, plain.PASSWORD))
        self.nginx.configure(self.fill(SERVER_LINES).replace("{htpasswd}", os.path.join(self.dir, "htpasswd")))
        self.nginx.start()

    @staticmethod
    def _plain_answer(path, request, conn):
        name = path.rsplit("/", 1)[-1]
        if name.endswith(".html"):
            body = b'<html><body><p>plain</p><img src="landed.png"></body></html>\n'
            kind = b"text/html"
        else:
            body, kind = plain.image(name), b"image/png"
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (kind, len(body)) + body)

    def fill(self, text):
        text = text.replace("{recorder}", str(self.recorder.port)).replace("{port}", str(self.nginx.port))
        for name, port in self.nginx.bad_ports.items():
            text = text.replace("{%s}" % name, str(port))
        return text

    def _put(self, rel, data, record=True):
        path = os.path.join(self.www, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        if record:
            self.files[rel] = data

    def url(self, path):
        return self.nginx.url(path)

    def close(self):
        self.nginx.stop()
        self.recorder.stop()
        self.tmp.cleanup()


class HttpsCase(plain.CaptureCase):
    site = None

    @classmethod
    def setUpClass(cls):
        if CLI is None:
            raise unittest.SkipTest("HANAMAIL_CLI is not set")
        HttpsCase.site = HttpsCase.site or Site()

    def ca(self):
        return ("--ca-file", self.site.certs["ca"])

    def capture_fails(self, target, *args):
        r = plain.capture(target, self.out("failed.eml"), *args, cwd=self.site.cwd)
        self.assertEqual(r.returncode, 1, r.stderr.decode("utf-8", "replace")[-2000:])
        self.assertFalse(os.path.exists(self.out("failed.eml")))
        return r


class HttpsSiteTest(HttpsCase):
    def test_pages_are_captured_whole_over_one_tls_connection(self):
        mark = self.site.nginx.mark()
        r, cap = self.capture_ok(self.site.url("tags.html"), *self.ca())
        self.assert_embeds(cap, plain.PAGES["tags.html"]["embeds"] + plain.PAGES["iframe.html"]["embeds"])
        self.assert_leaves(cap, plain.PAGES["tags.html"]["leaves"])
        self.assert_well_formed(cap, allowed=["img/mixed.png", "img/in-script.png"])
        self.assertIn(".plain { color: #123456; }", cap.page())
        self.assertEqual(str(cap.parts[0]["Content-Location"]), self.site.url("tags.html"))
        self.assertIn('"%s"' % self.site.url("other.html"), cap.page())
        text = r.text()
        self.assertIn("TLSv1.3", text)
        self.assertNotIn(INSECURE, text)
        # Keep-alive over TLS: every fetch on one connection, each resource once.
        seen = self.site.nginx.requests_since(mark)
        uris = [u for _, _, u in seen]
        self.assertGreater(len(uris), 10)
        self.assertEqual(len(uris), len(set(uris)), uris)
        self.assertEqual(len({c for c, _, _ in seen}), 1, seen)
        self.assertTrue(all(s == 200 for _, s, _ in seen), seen)

    def test_sheets_frames_charsets_and_chunked_answers(self):
        r, cap = self.capture_ok(self.site.url("css.html"), *self.ca())
        self.assert_embeds(cap, plain.PAGES["css.html"]["embeds"])
        self.assert_well_formed(cap)
        for text in [".site {", ".more {", ".imp {", ".cycle-a { color: red; }"]:
            self.assertIn(text, cap.page())

        r, cap = self.capture_ok(self.site.url("frames.html"), *self.ca())
        self.assert_embeds(cap, plain.PAGES["frames.html"]["embeds"])
        self.assert_well_formed(cap)
        right = cap.by_location[self.site.url("frames/right.html")]
        self.assertEqual(right.get_content_charset(), "shift_jis")
        self.assertIn(plain.JTEXT, right.get_content())

        r, cap = self.capture_ok(self.site.url("chunked/page.html"), *self.ca())
        self.assert_embeds(cap, ["chunked/c1.png", "chunked/c2.gif"])
        self.assertIn("included by the server", cap.page())


class CertificateTest(HttpsCase):
    def test_the_test_ca_is_needed_unless_insecure(self):
        r = self.capture_fails(self.site.url("tags.html"))
        self.assertIn(HANDSHAKE, r.text())
        self.assertIn(UNTRUSTED, r.text())
        r, cap = self.capture_ok(self.site.url("tags.html"), "--insecure")
        self.assertIn("not verified", r.text())
        self.assert_embeds(cap, ["img/a.png"])

    def test_bad_certificates_fail_with_their_line(self):
        for name, line in [("expired", UNTRUSTED), ("other", MISMATCH), ("self", UNTRUSTED)]:
            with self.subTest(server=name):
                url = self.site.nginx.bad_url(name, "tags.html")
                logged = self.site.nginx.bad_logged(name)
                r = self.capture_fails(url, *self.ca())
                text = r.text()
                self.assertIn(HANDSHAKE, text)
                self.assertIn(line, text)
                self.assertNotIn(UNTRUSTED if line == MISMATCH else MISMATCH, text)
                # Nothing was asked of the server.
                self.assertEqual(self.site.nginx.bad_logged(name), logged)
                r, cap = self.capture_ok(url, "--insecure")
                self.assert_embeds(cap, plain.PAGES["tags.html"]["embeds"])
                self.assert_well_formed(cap, allowed=["img/mixed.png", "img/in-script.png"])
        # Trusting the self-signed certificate itself is enough for its server.
        r, cap = self.capture_ok(self.site.nginx.bad_url("self", "tags.html"), "--ca-file",
                                 self.site.certs["self"][0])
        self.assert_embeds(cap, ["img/a.png"])


class CredentialsAndMixedContentTest(HttpsCase):
    def test_credentials_stay_on_tls_and_insecure_resources_are_logged(self):
        before = len(self.site.recorder.seen())
        bad_marks = {n: self.site.nginx.bad_logged(n) for n in BAD}
        url = self.site.url("private/page.html").replace("https://", "https://%s:%s@" % (plain.USER, plain.PASSWORD))
        r, cap = self.capture_ok(url, *self.ca())
        self.assert_embeds(cap, ["private/p.png"])
        # Redirected to http, or named over http: fetched without credentials.
        for name in ["redirected.png", "mixed.png", "with-user.png"]:
            self.assertTrue(cap.has(plain.image(name)), name)
        seen = self.site.recorder.seen()[before:]
        self.assertEqual(len(seen), 3, seen)
        # The page's credentials never went over http.
        page_auth = base64.b64encode(("%s:%s" % (plain.USER, plain.PASSWORD)).encode()).decode()
        self.assertEqual([a for a in authorization_headers(seen) if page_auth in a], [])
        # Servers whose certificates fail give nothing, and were asked nothing;
        # their references keep their URLs.
        self.assertFalse(cap.has(self.site.files["img/a.png"]))
        self.assertFalse(cap.has(self.site.files["img/b.gif"]))
        for n in ["expired", "other"]:
            self.assertIn(self.site.nginx.bad_url(n, ""), cap.page())
            self.assertEqual(self.site.nginx.bad_logged(n), bad_marks[n])
        self.assert_well_formed(cap, allowed=[self.site.nginx.bad_url(n, "") for n in ["expired", "other"]])
        text = r.text()
        self.assertIn(UNTRUSTED, text)
        self.assertIn(MISMATCH, text)
        # Each insecure fetch is logged with its URL, a password masked.
        self.assertEqual(text.count(INSECURE), 3, text)
        recorder = "http://127.0.0.1:%d/" % self.site.recorder.port
        for shown in [recorder + "mixed.png", recorder + "redirected.png",
                      "http://viewer:***@127.0.0.1:%d/with-user.png" % self.site.recorder.port]:
            self.assertIn(shown, text)
        self.assertNotIn("hunter2", text)
        self.assert_masked(r)

    def test_a_page_redirected_to_http_loses_its_credentials(self):
        before = len(self.site.recorder.seen())
        url = self.site.url("private/go-plain.html").replace("https://",
                                                             "https://%s:%s@" % (plain.USER, plain.PASSWORD))
        r, cap = self.capture_ok(url, *self.ca())
        self.assertIn("plain", cap.page())
        self.assertTrue(cap.has(plain.image("landed.png")))
        seen = self.site.recorder.seen()[before:]
        self.assertEqual([s.split(" ")[1] for s in seen], ["/landed.html", "/landed.png"])
        self.assertEqual(authorization_headers(seen), [])
        # The page is where it landed: its own resources are not mixed content.
        self.assertNotIn(INSECURE, r.text())
        self.assert_masked(r)

    def assert_masked(self, r):
        for m in re.finditer(re.escape(plain.USER) + r"(:[^@\s<]*)?@", r.text()):
            self.assertEqual(m.group(1), ":***", m.group(0))


class CommandLineTest(HttpsCase):
    def test_help_and_usage(self):
        import subprocess
        out = subprocess.run([CLI, "capture", "--help"], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0)
        self.assertIn("--ca-file FILE", out.stdout)
        self.assertIn("--insecure", out.stdout)
        out = subprocess.run([CLI, "capture", self.site.url("tags.html"), "--ca-file"], capture_output=True,
                             text=True)
        self.assertEqual(out.returncode, 2)
        # send --capture takes its certificate settings for the page too: with
        # them the capture succeeds and the send goes on to the (closed) port.
        closed = str(free_port())
        send = [CLI, "send", "--capture", self.site.url("tags.html"), "--from", "a@example.jp", "--to",
                "b@example.jp", "--smtp-host", "127.0.0.1", "--smtp-port", closed, "--tls", "none", "--timeout", "5"]
        for extra, page_fails in [((), True), (self.ca(), False), (("--insecure",), False)]:
            with self.subTest(extra=extra):
                out = subprocess.run(send + list(extra), capture_output=True, text=True, timeout=60)
                self.assertEqual(out.returncode, 1, out.stderr)
                self.assertEqual(UNTRUSTED in out.stderr, page_fails, out.stderr[-2000:])
                self.assertEqual("Connect function failed." in out.stderr, not page_fails, out.stderr[-2000:])
        # A CA file that cannot be read trusts nothing more.
        r = self.capture_fails(self.site.url("tags.html"), "--ca-file", os.path.join(self.site.dir, "missing.pem"))
        self.assertIn(HANDSHAKE, r.text())


def tearDownModule():
    if HttpsCase.site is not None:
        HttpsCase.site.close()
        HttpsCase.site = None


if __name__ == "__main__":
    unittest.main()
