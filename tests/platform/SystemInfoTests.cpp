#include "platform/system/SystemInfo.h"

#include <gtest/gtest.h>

#include "support/TemporaryFolder.h"
#include "platform/datafolder/DataFolder.h"

namespace qv::platform {
namespace {

TEST(SystemInfo, OsReleaseValuesLoseTheirQuoting) {
  auto values = parseOsRelease(
      "# comment\nNAME=\"Debian GNU/Linux\"\nVERSION_ID='12'\nID=debian\nBROKEN\n\nESC=\"a\\\"b\"\n");
  EXPECT_EQ(values["NAME"], "Debian GNU/Linux");
  EXPECT_EQ(values["VERSION_ID"], "12");
  EXPECT_EQ(values["ID"], "debian");
  EXPECT_EQ(values["ESC"], "a\"b");
  EXPECT_FALSE(values.contains("BROKEN"));
}

TEST(SystemInfo, ReadsReleaseAndModelBelowItsRoot) {
  test::TemporaryFolder root;
  ASSERT_TRUE(ensurePrivateDirectory(root.path() / "etc"));
  ASSERT_TRUE(ensurePrivateDirectory(root.path() / "sys/class/dmi/id"));
  LinuxSystemInfo empty(root.path());
  EXPECT_EQ(empty.operatingSystem().name, "Linux");
  EXPECT_FALSE(empty.hardwareModel());

  ASSERT_TRUE(
      writeFileAtomically(root.path() / "etc/os-release", std::string_view("NAME=Fedora\nVERSION_ID=41\n")));
  ASSERT_TRUE(
      writeFileAtomically(root.path() / "sys/class/dmi/id/product_name", std::string_view("ThinkPad X1\n")));
  LinuxSystemInfo info(root.path());
  auto system = info.operatingSystem();
  EXPECT_EQ(system.name, "Fedora");
  EXPECT_EQ(system.version, "41");
  EXPECT_TRUE(system.build.has_value()) << "the kernel release comes from uname";
  EXPECT_EQ(info.hardwareModel(), "ThinkPad X1");
}

}  // namespace
}  // namespace qv::platform
