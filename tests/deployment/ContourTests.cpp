#include <gtest/gtest.h>

#include "deployment/Contour.h"
#include "deployment/PublisherLinks.h"

namespace qv::deployment {
namespace {

using domain::RendezvousRole;

AppInfo appWithContour(std::string contour) {
  return AppInfo{"Quorvantel Agent", "1", "1", std::move(contour), "", ""};
}

TEST(Contour, OnlyTheExactProductionWordIsProduction) {
  EXPECT_EQ(currentContour(appWithContour("production\n")), Contour::production);
  EXPECT_EQ(currentContour(appWithContour("  production ")), Contour::production);
  for (const char* other : {"Production", "prod", "1", "", "stage"})
    EXPECT_EQ(currentContour(appWithContour(other)), Contour::stage) << other;
}

TEST(ContourDeployment, PublisherKeysMustBeStrictBase64Of32Bytes) {
  const std::string good = "8Bi4j+2kSvmB70D82TIxVhkft6ix/X2hAQMn8z3kmLI=";
  const std::string short31 = "8Bi4j+2kSvmB70D82TIxVhkft6ix/X2hAQMn8z3kmA==";
  auto deployment =
      ContourDeployment::make(Contour::stage, std::nullopt, {},
                              {{"good", good}, {"short", short31}, {"spaced", " " + good}}, {}, std::nullopt);
  ASSERT_EQ(deployment.manifestPublisher.size(), 1u);
  EXPECT_EQ(deployment.manifestPublisher.at("good").size(), 32u);
}

TEST(ContourDeployment, BuiltInValuesFollowTheContourShape) {
  const auto& stage = ContourDeployment::standard(Contour::stage);
  const auto& production = deployment(Contour::production);
  EXPECT_EQ(stage.contour, Contour::stage);
  ASSERT_EQ(stage.announcementSources.size(), 2u);
  EXPECT_TRUE(stage.manifestSource->starts_with("https://"));
  EXPECT_TRUE(stage.manifestSource->ends_with("/manifest.json"));
  EXPECT_EQ(stage.announcementSources[1], production.announcementSources.at(0))
      << "stage also reads production's feed";
  EXPECT_EQ(production.announcementSources.size(), 1u);
  EXPECT_TRUE(stage.manifestPublisher.contains("stage-2026-10"));
  EXPECT_TRUE(production.manifestPublisher.contains("production-2026-11"));

  ASSERT_EQ(stage.defaultNodes.size(), 1u);
  const auto& stageNode = stage.defaultNodes[0];
  EXPECT_EQ(stageNode.port, 17443);
  EXPECT_TRUE(stageNode.serves(RendezvousRole::relay));
  EXPECT_FALSE(stageNode.serves(RendezvousRole::push));
  EXPECT_EQ(stageNode.name, "Singapore (stage)");
  const auto& productionNode = production.defaultNodes.at(0);
  EXPECT_EQ(productionNode.port, 7443);
  EXPECT_TRUE(productionNode.serves(RendezvousRole::push));
  EXPECT_EQ(productionNode.region, "SG");
  EXPECT_TRUE(productionNode.isValid());
  EXPECT_EQ(productionNode.keyFingerprint->size(), 32u);
}

TEST(DeploymentCatalog, FileValuesAreCheckedBeforeUse) {
  auto file = [](std::string stageHost, std::string fingerprint) {
    return R"({"site":"https://example.org","supportAddress":"s@example.org",)"
           R"("stage":{"apiHost":")" +
           stageHost + R"(","nodeHost":"n.example.org","nodeFingerprint":")" + fingerprint +
           R"(","publisherKeys":{}},)"
           R"("production":{"apiHost":"p.example.org","nodeHost":"m.example.org",)"
           R"("nodeFingerprint":"cAD6rkdmmXASBbG4kwn7UANiH5xxBQoZAOvRqZIPJT0=","publisherKeys":{}}})";
  };
  const std::string fingerprint = "HLjmd1QXIO0kdW24Fpimfx6tFbnfqLe75AT2ThNeYS8=";
  auto catalog = DeploymentCatalog::parse(file("api.example.org", fingerprint));
  ASSERT_TRUE(catalog) << catalog.error().path << ": " << catalog.error().message;
  EXPECT_EQ(catalog->deployment(Contour::stage).manifestSource, "https://api.example.org/manifest.json");
  EXPECT_FALSE(catalog->deployment(Contour::stage).googleClientID);
  EXPECT_TRUE(catalog->deployment(Contour::stage).updateKeys.empty()) << "no update keys: never installs";
  auto keyed = file("api.example.org", fingerprint);
  keyed.insert(keyed.size() - 2,
               R"(,"updateKeys":{"release-1":")" + fingerprint + R"(","short":"c2hvcnQ="})");
  auto withKeys = DeploymentCatalog::parse(keyed);
  ASSERT_TRUE(withKeys) << withKeys.error().path << ": " << withKeys.error().message;
  EXPECT_EQ(withKeys->deployment(Contour::production).updateKeys.size(), 1u);
  EXPECT_EQ(withKeys->deployment(Contour::production).updateKeys.at("release-1").size(), 32u);

  auto ported = DeploymentCatalog::parse(file("127.0.0.1:8443", fingerprint));
  ASSERT_TRUE(ported) << ported.error().path << ": " << ported.error().message;
  EXPECT_EQ(ported->deployment(Contour::stage).manifestSource, "https://127.0.0.1:8443/manifest.json");
  for (const std::string host : {"evil.org/path", "evil.org:", "evil.org:0", "evil.org:70000", "evil.org:80x",
                                 "user@evil.org:443", "evil.org:443/path"}) {
    auto refused = DeploymentCatalog::parse(file(host, fingerprint));
    ASSERT_FALSE(refused) << host;
    EXPECT_EQ(refused.error().path, "$.stage.apiHost") << host;
  }
  EXPECT_EQ(DeploymentCatalog::parse(file("api.example.org", "c2hvcnQ=")).error().path,
            "$.stage.nodeFingerprint");
  EXPECT_FALSE(DeploymentCatalog::parse("{}"));
  EXPECT_FALSE(DeploymentCatalog::load("/nonexistent/deployment.json"));
}

TEST(DeploymentCatalog, InstallOnlyBeforeFirstUse) {
  (void)DeploymentCatalog::current();
  EXPECT_FALSE(DeploymentCatalog::install(DeploymentCatalog::builtIn()));
}

TEST(PublisherLinks, PagesInTheReadersLanguage) {
  const auto& site = PublisherLinks::site();
  auto below = [&](const std::string& address) {
    return address.substr(site.size() + (site.ends_with('/') ? 0 : 1));
  };
  struct Case {
    std::optional<std::string_view> language;
    std::string support, download, terms, privacy;
  };
  const Case cases[] = {
      {"de-AT", "de/support", "de/download/", "terms", "privacy"},
      {"ru-RU", "ru/support", "ru/download/", "ru/terms", "ru/privacy"},
      {"-ru", "ru/support", "ru/download/", "ru/terms", "ru/privacy"},
      {"en", "support", "download/", "terms", "privacy"},
      {"DE", "support", "download/", "terms", "privacy"},
      {"pt-BR", "support", "download/", "terms", "privacy"},
      {"ru_RU", "support", "download/", "terms", "privacy"},
      {std::nullopt, "support", "download/", "terms", "privacy"},
  };
  for (const auto& testCase : cases) {
    auto label = std::string(testCase.language.value_or("none"));
    EXPECT_EQ(below(PublisherLinks::support(testCase.language)), testCase.support) << label;
    EXPECT_EQ(below(PublisherLinks::download(testCase.language)), testCase.download) << label;
    EXPECT_EQ(below(PublisherLinks::terms(testCase.language)), testCase.terms) << label;
    EXPECT_EQ(below(PublisherLinks::privacy(testCase.language)), testCase.privacy) << label;
  }
}

}  // namespace
}  // namespace qv::deployment
