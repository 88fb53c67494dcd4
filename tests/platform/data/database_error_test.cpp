/*
 * Checks how database errors name the component they concern, and how components track their owner
 * and free notifications. DatabaseErrorMessage prefixes the text with the component's name; a
 * subcomponent gets its owner's name and its own joined by a dot, and an unnamed component adds
 * nothing. DatabaseError raises EDatabaseError carrying that message.
 */
#include "platform/data/database_error.h"

#include <gtest/gtest.h>

#include "platform/data/component.h"

namespace qvn::platform {
namespace {

TEST(DatabaseErrorTest, MessageNamesTheComponent) {
  TComponent form;
  form.SetName("Form1");
  TComponent table(&form);
  EXPECT_EQ(DatabaseErrorMessage("text", nullptr), "text");
  EXPECT_EQ(DatabaseErrorMessage("text", &table), "text");  // no name yet
  table.SetName("QVNTable1");
  EXPECT_EQ(DatabaseErrorMessage("text", &table), "QVNTable1: text");
  TComponent link(&table);
  link.SetName("MasterLink");
  link.SetSubComponent(true);
  EXPECT_EQ(DatabaseErrorMessage("text", &link), "QVNTable1.MasterLink: text");
  try {
    DatabaseError("Missing TableName property", &table);
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "QVNTable1: Missing TableName property");
  }
  EXPECT_THROW(Abort(), EAbort);
}

// Notifies the test when a component it watches goes away.
class TWatcher : public TComponent {
 public:
  TComponent* FWatched = nullptr;

 protected:
  // Clears the pointer when the watched component is removed, then passes the notification on to
  // the base class.
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (Operation == opRemove && AComponent == FWatched) FWatched = nullptr;
    TComponent::Notification(AComponent, Operation);
  }
};

TEST(ComponentTest, OwnerAndFreeNotification) {
  TComponent owner;
  auto child = std::make_unique<TComponent>(&owner);
  child->SetName("DataSource1");
  EXPECT_EQ(owner.ComponentCount(), 1);
  // FindComponent matches names regardless of case.
  EXPECT_EQ(owner.FindComponent("datasource1"), child.get());
  TWatcher watcher;
  watcher.FWatched = child.get();
  // With the free notification registered, destroying the child calls Notification on watcher and
  // clears FWatched, while the owner drops the child from its count.
  watcher.FreeNotification(child.get());
  child.reset();
  EXPECT_EQ(watcher.FWatched, nullptr);
  EXPECT_EQ(owner.ComponentCount(), 0);

  // Destroying the owner leaves the owned component ownerless, not dangling.
  auto boss = std::make_unique<TComponent>();
  TComponent worker(boss.get());
  boss.reset();
  EXPECT_EQ(worker.Owner(), nullptr);
}

}  // namespace
}  // namespace qvn::platform
