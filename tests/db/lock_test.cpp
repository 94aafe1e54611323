/*
 * Checks the named lock around Mutex and the functions that reach the open vault through it.
 * Locking gives a result: either a guard for the value or an error text with the lock's name in
 * it. An exception that unwinds through a holder poisons the mutex, after which locking it is
 * refused. The AppState tests build on this: they check which text explains a missing vault, and
 * that an operation runs just when a vault is in the slot and its lock can be had.
 */
#include "db/lock.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app_state/app_state.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"

namespace korvalune::db {
namespace {

using testkit::TempDir;

// Poisons a mutex the way a fault does: an exception unwinds through a holder.
template <class T>
void poison(Mutex<T>& mutex) {
  try {
    // The guard is declared inside the try block, so it is destroyed while the exception is still
    // on its way out. That moment is what poisons the mutex; the handler then keeps the exception
    // from the test.
    auto guard = lock(mutex, "any");
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("fault while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

TEST(NamedLock, GivesTheValueAndReleasesIt) {
  Mutex<int> m(41);
  {
    // The first star opens the result, the second goes through the guard to the value. The block
    // ends the guard, so the second lock does not wait for a holder on the same thread.
    auto guard = lock(m, "counter");
    ASSERT_TRUE(guard) << guard.error();
    **guard += 1;
  }
  auto again = lock(m, "counter");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(**again, 42);
  EXPECT_FALSE(m.poisoned());
}

// Returning an error leaves the scope in the normal way, with no exception in flight, so ordinary
// failures do not cost the mutex.
TEST(NamedLock, AnErrorResultDoesNotPoison) {
  Mutex<int> m(0);
  auto op = [&]() -> Status {
    auto guard = lock(m, "counter");
    if (!guard) return fail(guard.error());
    return fail("ordinary failure");
  };
  EXPECT_FALSE(op());
  EXPECT_FALSE(m.poisoned());
  EXPECT_TRUE(lock(m, "counter"));
}

TEST(NamedLock, UnwindingHolderPoisonsForGood) {
  Mutex<int> m(0);
  poison(m);
  EXPECT_TRUE(m.poisoned());
  // Two rounds, because a refusal must not clear the mark. The name given to lock() ends up in the
  // text: "vault" gives "Failed to acquire vault lock".
  for (int i = 0; i < 2; ++i) {
    auto guard = lock(m, "vault");
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error(), "Failed to acquire vault lock");
  }
  EXPECT_FALSE(m.acquire().has_value());
  // The refusal released the mutex: a direct look at the flag does not hang.
  EXPECT_TRUE(m.poisoned());
}

TEST(NamedLock, ExceptionCaughtInsideTheHolderDoesNotPoison) {
  Mutex<int> m(0);
  {
    auto guard = lock(m, "counter");
    ASSERT_TRUE(guard);
    // The exception is caught while the guard is still alive, so the guard is destroyed later in
    // the normal way, unlike in poison().
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(m.poisoned());
}

class NoVaultTest : public ::testing::Test {
 protected:
  // Declared before the state, which is built from its path. Members are destroyed in reverse
  // order, so the state is gone before the folder is.
  TempDir dir;
  AppState state{dir.path()};

  void set_locked(bool value) { **lock(state.locked, "lock-state") = value; }
  void set_syncing(bool value) {
    auto running = lock(state.sync.reconciling, "sync-reconciling");
    if (value) {
      **running = sync::app::VaultOnLoan{};
    } else {
      (*running)->reset();
    }
  }
};

// A running sync comes before a locked vault, and that before no vault. Clearing the lock flag at
// the end does not change the text, since the sync still decides it.
TEST_F(NoVaultTest, TextsInOrderOfPrecedence) {
  EXPECT_EQ(no_vault_message(state), "No database is open \xE2\x80\x94 pick or create one from the database menu");
  set_locked(true);
  EXPECT_EQ(no_vault_message(state), "Database is locked \xE2\x80\x94 enter its passphrase first");
  set_syncing(true);
  EXPECT_EQ(no_vault_message(state), "A sync is running \xE2\x80\x94 it will finish in a moment");
  set_locked(false);
  EXPECT_EQ(no_vault_message(state), "A sync is running \xE2\x80\x94 it will finish in a moment");
}

// The sync value is set, but its poisoned lock can no longer be read. The message then passes on
// to the next reason, the locked vault.
TEST_F(NoVaultTest, PoisonedSyncFlagCountsAsFalse) {
  set_syncing(true);
  set_locked(true);
  poison(state.sync.reconciling);
  EXPECT_EQ(no_vault_message(state), kLockedMessage);
}

TEST_F(NoVaultTest, PoisonedLockStateCountsAsFalse) {
  set_locked(true);
  poison(state.locked);
  EXPECT_EQ(no_vault_message(state), kNoVaultMessage);
}

TEST_F(NoVaultTest, WithVaultAnswersTheMessageWithoutRunning) {
  // The vault slot stays empty throughout, so the operation must not run in any of the three
  // conditions. The flag is shared by the calls and checked once at the end.
  bool ran = false;
  auto op = [&](vault::Vault&) -> Result<int> {
    ran = true;
    return 1;
  };
  auto none = with_vault(state, op);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNoVaultMessage);
  set_locked(true);
  auto locked = with_vault_mut(state, op);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), kLockedMessage);
  set_syncing(true);
  auto syncing = with_vault(state, op);
  ASSERT_FALSE(syncing);
  EXPECT_EQ(syncing.error(), kSyncRunningMessage);
  EXPECT_FALSE(ran);
  // The vault lock was released each time.
  EXPECT_TRUE(lock(state.vault, "vault"));
}

TEST_F(NoVaultTest, WithVaultRunsOnTheOpenVaultAndPassesResultsThrough) {
  **lock(state.vault, "vault") = testkit::make_plain_vault(dir.file("a.vault"));
  // The operations may return a plain value or a Status; a value comes back wrapped in a result,
  // and an error keeps its text.
  auto empty = with_vault(state, [](vault::Vault& v) { return v.is_empty(); });
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(*empty);
  auto failed = with_vault_mut(state, [](vault::Vault&) -> Status { return fail("Parent note not found"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Parent note not found");
  auto done = with_vault(state, [](vault::Vault&) -> Status { return {}; });
  EXPECT_TRUE(done);
}

TEST_F(NoVaultTest, FaultInsideAnOperationPoisonsTheVaultLock) {
  **lock(state.vault, "vault") = testkit::make_plain_vault(dir.file("a.vault"));
  // The exception reaches the caller and is not turned into an error result. On its way it unwinds
  // through the guard of the vault lock.
  EXPECT_THROW((void)with_vault(state, [](vault::Vault&) -> Status { throw std::logic_error("broken invariant"); }),
               std::logic_error);
  bool ran = false;
  // The vault is still in the slot, but after a fault its condition is unknown, so later
  // operations are refused before they run.
  auto after = with_vault(state, [&](vault::Vault&) -> Status {
    ran = true;
    return {};
  });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "Failed to acquire vault lock");
  EXPECT_FALSE(ran);
  // Other state is unaffected.
  EXPECT_EQ(no_vault_message(state), kNoVaultMessage);
}

TEST(AppStateTest, StartsEmpty) {
  TempDir dir;
  AppState state(dir.path());
  EXPECT_EQ(state.default_db_path, dir.path() / "korvalune.vault");
  EXPECT_EQ(state.config_path, dir.path() / "config.json");
  // The current path already names the default file although no vault is open yet.
  EXPECT_EQ(**lock(state.db_path, "DB path"), dir.path() / "korvalune.vault");
  EXPECT_FALSE((**lock(state.vault, "vault")).has_value());
  EXPECT_FALSE(**lock(state.locked, "lock-state"));
  EXPECT_FALSE((**lock(state.sync.reconciling, "sync-reconciling")).has_value());
  EXPECT_EQ((**lock(state.spelling.state, "spelling")).dir, dir.path() / "spelling");
  // Copies the value out; the guard is a temporary and gives up the lock at the end of this
  // statement.
  auto progress = **lock(state.import.progress, "import-progress");
  EXPECT_EQ(progress.phase, "");
  EXPECT_EQ(progress.done, 0u);
  EXPECT_EQ(progress.total, 0u);
}

}  // namespace
}  // namespace korvalune::db
