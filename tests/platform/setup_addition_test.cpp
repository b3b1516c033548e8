// The layers above the platform client register their own stores in its set-up stage through the
// installed addition: once per set-up, with the platform's store already in place; with none
// installed, set-up registers only its own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/platform_fixture.hpp"
#include "platform/setup.hpp"

namespace tolvek::platform::test {
namespace {

struct AddedStore {};

struct Additions {
  std::vector<desktop::App*> apps;
  bool platform_store_first = true;
};

// Installed before the platform fixture's set-up runs, as the program installs it before its set-up.
struct AdditionInstalled {
  std::shared_ptr<Additions> additions = std::make_shared<Additions>();
  AdditionInstalled() {
    install_platform_setup_addition([seen = additions](desktop::App& app) {
      seen->apps.push_back(&app);
      if (!app.managed<PlatformStore>()) seen->platform_store_first = false;
      app.manage(std::make_shared<AddedStore>());
    });
  }
  ~AdditionInstalled() { install_platform_setup_addition({}); }
};

class PlatformSetupAddition : protected AdditionInstalled, public PlatformTest {};

TEST_F(PlatformSetupAddition, RunsOnceInTheSetUpAfterThePlatformStoreAndNotOnceRemoved) {
  EXPECT_EQ(additions->apps, std::vector<desktop::App*>{&app_});
  EXPECT_TRUE(additions->platform_store_first);
  EXPECT_NE(app_.managed<AddedStore>(), nullptr);

  install_platform_setup_addition({});
  desktop::App other(platform_context(fake_.supabase_url()), desktop::AppOptions{false, 1});
  ASSERT_TRUE(setup_platform_store(other));
  EXPECT_NE(other.managed<PlatformStore>(), nullptr);
  EXPECT_EQ(other.managed<AddedStore>(), nullptr);
  EXPECT_EQ(additions->apps.size(), 1u);
  other.workers().join();
  other.blocking().join();
}

}  // namespace
}  // namespace tolvek::platform::test
