// The pairing window over the real agent model: the owner's buttons reach the model and the pairing
// service, and what the window shows follows the pairing from the code to the outcome.
#include <gtest/gtest.h>

#include "Velmoran/model/ModelFixture.h"
#include "Velmoran/shell/PairingWindow.h"
#include "Velmoran/shell/ShellTestSupport.h"
#include "Velmoran/shell/SnapshotFeed.h"

namespace qv::app {
namespace {

struct PairingWithModel : testing::ModelFixture {
  void SetUp() override {
    testing::ModelFixture::SetUp();
    testing::application();
    feed = std::make_unique<SnapshotFeed>(model->frontEnd());
    window = std::make_unique<PairingWindow>(feed->modelPointer(), [this] { return clock->now(); });
    feed->listen([this](const AgentSnapshot& snapshot) { window->render(snapshot); });
  }
  void TearDown() override {
    window.reset();
    feed.reset();
    testing::ModelFixture::TearDown();
  }
  // Runs the user-interface loop until the condition holds, or gives up after a long while.
  template <class Condition>
  bool shows(Condition condition) {
    return eventually([&] {
      testing::pump();
      return condition();
    });
  }

  std::unique_ptr<SnapshotFeed> feed;
  std::unique_ptr<PairingWindow> window;
};

TEST_F(PairingWithModel, TheCodeScansBackAndTheOwnerRefusesTheWords) {
  await(model->setStatus(AgentStatusCase::ready{4242}));
  ASSERT_TRUE(shows([&] { return feed->current().status == AgentStatus(AgentStatusCase::ready{4242}); }));
  testing::shownButton(window.get(), "Create a code")->click();
  ASSERT_TRUE(shows([&] { return window->qrCode() != nullptr; }));

  const auto code = state()->pairing.invitationCode;
  ASSERT_TRUE(code);
  window->show();
  testing::pump();
  auto* frame = window->findChild<QWidget*>("qrFrame");
  EXPECT_EQ(testing::scanQr(frame->grab().toImage()), *code);
  auto invitation = security::PairingInvitation::decode(*code);
  ASSERT_TRUE(invitation);

  // A phone presents the code: the window turns to the word check with the phone's name.
  auto phone = security::SoftwareKeyPair::generate();
  wire::PairingRequest request{invitation->identifier(),
                               security::PairingProof::compute(invitation->secret.reveal(),
                                                               invitation->agentSigningKey.span(),
                                                               phone->signingPublicKey().span()),
                               phone->signingPublicKey(), phone->agreementPublicKey(),
                               wire::DeviceDescriptor{"", "iPhone", "Anna's phone", "1.0", {}}};
  ASSERT_TRUE(await(pairingService->begin(request, agent::ConnectionID{qv::Uuid::random()})));
  ASSERT_TRUE(shows([&] {
    return testing::showsLabel(window.get(),
                               "\u201cAnna's phone\u201d asks for access. Both screens must show the same words.");
  }));

  testing::shownButton(window.get(), "They do not match")->click();
  ASSERT_TRUE(shows([&] { return testing::showsLabel(window.get(), "Pairing was cancelled."); }));
  EXPECT_TRUE(testing::showsLabel(window.get(), "Pairing did not happen"));

  testing::shownButton(window.get(), "Close")->click();
  ASSERT_TRUE(shows([&] { return state()->pairing.step == PairingStep::idle && !state()->pairing.invitationCode; }));
  ASSERT_TRUE(shows([&] { return testing::showsLabel(window.get(), "The code appears here. It lasts a few minutes and works once."); }));
}

}  // namespace
}  // namespace qv::app
