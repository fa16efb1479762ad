// Loopback ports and links, the preview host, and the URL splitter under them.
#include <gtest/gtest.h>

#include "domain/PreviewListener.h"
#include "domain/Url.h"

namespace qv::domain {
namespace {

Url url(std::string_view text) {
  auto parsed = Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Url{});
}

std::optional<std::uint16_t> portNumber(std::optional<LoopbackPort> port) {
  if (!port) return std::nullopt;
  return port->rawValue();
}

TEST(LoopbackPort, MadeOnlyInRange) {
  for (std::int64_t value : {0, -1, 65536}) EXPECT_FALSE(LoopbackPort::make(value)) << value;
  for (std::int64_t value : {1, 65535}) EXPECT_TRUE(LoopbackPort::make(value)) << value;
  EXPECT_FALSE(LoopbackPort::fromRaw(0));
  EXPECT_EQ(LoopbackPort::fromRaw(65535)->rawValue(), 65535);
  EXPECT_LT(*LoopbackPort::make(80), *LoopbackPort::make(443));
  EXPECT_EQ(LoopbackPort::make(8080)->text(), "8080");
}

TEST(Url, KeepsUnchangedComponentsByteForByte) {
  const char* texts[] = {
      "https://user:pw@Example.COM:8443/a%20b/c?x=1&y=%2F#frag",
      "http://[::1]:5173",
      "mailto:someone@example.com",
      "http://localhost:/x",
  };
  for (const char* text : texts) EXPECT_EQ(url(text).text(), text);
  const auto parts = url("https://user@Example.COM:8443/a%20b/?x=1&flag&y=%2F#frag");
  EXPECT_EQ(parts.scheme(), "https");
  EXPECT_EQ(parts.host(), "Example.COM");
  EXPECT_EQ(parts.port(), 8443u);
  EXPECT_EQ(parts.path(), "/a b");
  using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(parts.queryItems(), (Items{{"x", "1"}, {"flag", std::nullopt}, {"y", "/"}}));
}

TEST(Url, RefusesWhatIsNoUrl) {
  for (const char* text : {"http://a b", "http://host:80x/", "http://[::1/", "http://a/%zz", "http://a/%4", "http://a/\x01",
                           "http://a/\xC3\xA9"})
    EXPECT_FALSE(Url::parse(text)) << text;
}

TEST(LoopbackLink, LoopbackPortOfAUrl) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> expected;
  };
  const Case cases[] = {
      {"HTTPS://LOCALHOST/", 443},
      {"http://localhost", 80},
      {"http://127.0.0.1:0/", std::nullopt},
      {"http://127.0.0.2:80/", std::nullopt},
      {"ftp://localhost/", std::nullopt},
      {"http://0.0.0.0:8080/", 8080},
      {"http://localhost:65536/", std::nullopt},
      {"http://localhost:99999999999999999999999/", std::nullopt},
      {"http://localhost./", std::nullopt},
      {"http://evil-localhost/", std::nullopt},
      {"http://[::1]:3000/", 3000},
      {"http://%6Cocalhost:3000/", 3000},
      {"localhost:3000", std::nullopt},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(portNumber(LoopbackLink::loopbackPort(url(testCase.text))), testCase.expected) << testCase.text;
}

TEST(LoopbackLink, Classification) {
  struct Case {
    const char* text;
    std::optional<LoopbackLink::Kind> kind;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"http://localhost:3000/login?redirect_uri=http%3A%2F%2Flocalhost%3A9999%2F", LoopbackLink::Kind::page, 3000},
      {"https://auth.example.com/sign-in?client=x&Redirect_URI=http%3A%2F%2F127.0.0.1%3A8976%2Fcb",
       LoopbackLink::Kind::callback, 8976},
      {"https://auth.example.com/?redirect=https%3A%2F%2Fexample.org%2F&callback=http%3A%2F%2Flocalhost%3A3000%2F",
       LoopbackLink::Kind::callback, 3000},
      {"https://auth.example.com/?redirect=https%3A%2F%2Fexample.org%2F&other=http%3A%2F%2Flocalhost%3A3000%2F",
       std::nullopt, std::nullopt},
      {"https://auth.example.com/?callback", std::nullopt, std::nullopt},
      {"mailto:someone@example.com?callback=http%3A%2F%2Flocalhost%3A3000%2F", std::nullopt, std::nullopt},
  };
  for (const auto& testCase : cases) {
    const auto link = LoopbackLink::classify(url(testCase.text));
    ASSERT_EQ(link.has_value(), testCase.kind.has_value()) << testCase.text;
    if (!link) continue;
    EXPECT_EQ(link->kind, *testCase.kind) << testCase.text;
    EXPECT_EQ(link->port.rawValue(), *testCase.port) << testCase.text;
  }
}

TEST(LoopbackLink, Retargeting) {
  const auto original = url("https://127.0.0.1:3000/app/index.html?x=1#top");
  EXPECT_EQ(LoopbackLink::retarget(original, *LoopbackPort::make(8443)).text(),
            "https://localhost:8443/app/index.html?x=1#top");
  EXPECT_EQ(LoopbackLink::retarget(original, *LoopbackPort::make(443)).text(), "https://localhost/app/index.html?x=1#top");
  EXPECT_EQ(LoopbackLink::retarget(url("http://127.0.0.1:3000"), *LoopbackPort::make(80)).text(), "http://localhost");
  // A relative path cannot take a host: the URL stays as it was.
  const auto relative = url("http:relative/path");
  EXPECT_EQ(LoopbackLink::retarget(relative, *LoopbackPort::make(80)), relative);
}

TEST(PreviewAddress, BuildingAndRewriting) {
  EXPECT_EQ(PreviewAddress::url(*LoopbackPort::make(80)).text(), "http://mac.localhost/");
  EXPECT_EQ(PreviewAddress::url(*LoopbackPort::make(5173)).text(), "http://mac.localhost:5173/");

  EXPECT_EQ(PreviewAddress::rewrite(url("http://[::1]:5173"))->text(), "http://mac.localhost:5173/");
  EXPECT_EQ(PreviewAddress::rewrite(url("https://localhost"))->text(), "https://mac.localhost/");
  EXPECT_EQ(PreviewAddress::rewrite(url("http://user@localhost:8080/a?b#c"))->text(), "http://user@mac.localhost:8080/a?b#c");
  EXPECT_FALSE(PreviewAddress::rewrite(url("http://example.com/")));
}

TEST(PreviewAddress, PortAndDisplayText) {
  EXPECT_EQ(portNumber(PreviewAddress::port(url("http://MAC.LOCALHOST"))), 80);
  EXPECT_EQ(portNumber(PreviewAddress::port(url("https://mac.localhost/"))), 443);
  EXPECT_EQ(PreviewAddress::port(url("http://localhost/")), std::nullopt);

  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"http://mac.localhost:3000/", "localhost:3000"},
      {"http://mac.localhost:3000/docs/api/?q=1#x", "localhost:3000/docs/api"},
      {"https://mac.localhost", "localhost:443"},
      {"http://mac.localhost:3000/a%20b", "localhost:3000/a b"},
      {"http://example.com/", std::nullopt},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(PreviewAddress::displayText(url(testCase.text)), testCase.expected) << testCase.text;
}

TEST(PreviewListener, ComparesAllFields) {
  const PreviewListener a{*LoopbackPort::make(3000), ListeningScope::loopback, "node", ProcessID{42}, true};
  auto b = a;
  EXPECT_EQ(a, b);
  b.speaksHTTP.reset();
  EXPECT_NE(a, b);
  EXPECT_EQ(qv::fromRaw<ListeningScope>("AnyAddress"), std::nullopt);
  EXPECT_EQ(PreviewFlow::window, 262144);
}

}  // namespace
}  // namespace qv::domain
