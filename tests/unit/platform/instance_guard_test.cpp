// The single-instance lock, the runtime folder it lives in, and the user's
// name part of both.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "platform/instance_lock.h"
#include "platform/runtime_dir.h"
#include "platform/user_id.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn::platform {
namespace {

namespace fs = std::filesystem;

// Letters, digits and hyphens stay, and the other characters tried here become underscores. The
// replacement goes byte by byte: the two UTF-8 bytes C3 A9 turn into two underscores.
TEST(UserId, SidTextIsTheUidMadeSafe) {
  EXPECT_EQ(user_sid_string(), "S-1-22-1-" + std::to_string(::geteuid()));
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {Case{"S-1-5-21-1-2-3-1001", "S-1-5-21-1-2-3-1001"}, Case{"a b", "a_b"},
                        Case{"x.y/z\\w", "x_y_z_w"}, Case{"caf\xC3\xA9", "caf__"}, Case{"", ""}}) {
    EXPECT_EQ(object_name_safe(c.in), c.out);
  }
}

// Follows one lock file through free, held and free again. The inner scope decides when the first
// holder lets go.
TEST(InstanceLock, ExistsExactlyWhileHeldAndTheProbeNeverTakesIt) {
  test::TempDir dir;
  fs::path file = dir.path() / "quarnd-x.lock";
  auto before = instance_lock_held(file);
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(*before);
  EXPECT_FALSE(fs::exists(file)) << "probing creates nothing";
  {
    auto first = take_instance_lock(file);
    ASSERT_TRUE(first.ok() && first->has_value());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Asked three times, because a probe that took the lock, or dropped the holder's, would change
    // a later answer.
    for (int probe = 0; probe < 3; ++probe) {
      auto held = instance_lock_held(file);
      ASSERT_TRUE(held.ok());
      EXPECT_TRUE(*held);
    }
    // The second attempt comes from the same process, so the lock must conflict between two opens
    // by one process, which classic POSIX record locks do not do.
    auto second = take_instance_lock(file);
    // Being refused is an ordinary outcome: the result is ok and holds an empty optional. Errors
    // are kept for calls that failed.
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->has_value()) << "a second holder is refused";
  }
  auto after = instance_lock_held(file);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(*after);
  EXPECT_TRUE(fs::exists(file)) << "the lock file is never removed";
  // The file left behind does not count as a holder, so the lock can be taken again over it.
  auto again = take_instance_lock(file);
  EXPECT_TRUE(again.ok() && again->has_value());
}

TEST(InstanceLock, VanishesWhenTheHolderIsKilled) {
  test::TempDir dir;
  fs::path file = dir.path() / "quarnd-x.lock";
  // The pipe carries one byte from the child once its attempt is over, so the parent does not
  // probe too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // `lock` stays alive in the child until it is killed. SIGKILL runs no destructor, so the
    // release can only come from the kernel closing the dead process's descriptors.
    auto lock = take_instance_lock(file);
    char ok = lock.ok() && lock->has_value() ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  // Blocks until the child reports. The parent has closed its own write end, so a child that dies
  // first gives a read of 0 instead of a hang.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 'y');
  auto held = instance_lock_held(file);
  EXPECT_TRUE(held.ok() && *held);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Probed only after waitpid, when the child is fully gone, so the answer does not depend on
  // timing.
  auto gone = instance_lock_held(file);
  EXPECT_TRUE(gone.ok() && !*gone);
}

// The link dangles, so following it while creating the lock file would make "target". The test
// wants the open to fail with ELOOP, error 40 on Linux, and "target" to stay absent.
TEST(InstanceLock, RefusesALinkAtTheLockPath) {
  test::TempDir dir;
  fs::path file = dir.path() / "quarnd-x.lock";
  fs::create_symlink(dir.path() / "target", file);
  auto taken = take_instance_lock(file);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "open " + file.string() + ": Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(fs::exists(dir.path() / "target"));
}

TEST(RuntimeDir, UsesAPrivateXdgFolderAndPassesOverUnsafeOnes) {
  test::TempDir root;
  // Only root can give a folder away with chown, so the "owned by another user" case is built
  // differently for root and for other users.
  const bool root_user = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::function<fs::path()> make;  // returns the folder XDG_RUNTIME_DIR names
    std::string problem;             // empty: accepted
  };
  // The order matters: the link case points at the "ok" folder that the first case creates.
  const std::vector<Case> cases = {
      {"private", [&] { fs::path p = root.path() / "ok"; fs::create_directory(p); ::chmod(p.c_str(), 0700); return p; }, ""},
      {"group readable",
       [&] { fs::path p = root.path() / "g"; fs::create_directory(p); ::chmod(p.c_str(), 0750); return p; },
       "its mode 0750 lets others in (0700 is needed)"},
      {"world writable",
       [&] { fs::path p = root.path() / "w"; fs::create_directory(p); ::chmod(p.c_str(), 01777); return p; },
       "its mode 1777 lets others in (0700 is needed)"},
      {"link to a private folder",
       [&] { fs::path p = root.path() / "l"; fs::create_directory_symlink(root.path() / "ok", p); return p; },
       "it is a symbolic link"},
      {"a file", [&] { fs::path p = root.path() / "f"; std::ofstream(p) << "x"; return p; }, "it is not a folder"},
      {"owned by another user",
       [&] {
         if (!root_user) return fs::path("/");  // root's folder, not ours
         // The mode is set to 0700, so the owner is the only thing left to object to.
         fs::path p = root.path() / "o";
         fs::create_directory(p);
         ::chmod(p.c_str(), 0700);
         EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         return p;
       },
       root_user ? "it is owned by uid 65534, not by uid 0" : "it is owned by uid 0, not by uid " + std::to_string(::geteuid())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = c.make();
    test::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", folder.string());
    auto dir = runtime_dir();
    // runtime_dir gives no reason when it passes a folder over, so the refusal text is checked
    // through check_private_folder on the same folder.
    if (c.problem.empty()) {
      ASSERT_TRUE(dir.ok()) << dir.error();
      EXPECT_EQ(*dir, folder);
    } else {
      auto checked = check_private_folder(folder);
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error(), "runtime folder " + folder.string() + " is not safe: " + c.problem);
      // The unsafe folder is passed over for the private fallback.
      ASSERT_TRUE(dir.ok()) << dir.error();
      EXPECT_EQ(*dir, fs::path("/tmp/quarn-" + std::to_string(::geteuid())));
    }
  }
}

// No value, a relative path and an absolute path to a missing folder must all end at the same
// per-user folder in /tmp.
TEST(RuntimeDir, FallsBackToAPrivateTmpFolder) {
  const fs::path fallback = "/tmp/quarn-" + std::to_string(::geteuid());
  for (std::optional<std::string> xdg : {std::optional<std::string>(), std::optional<std::string>("relative/run"),
                                         std::optional<std::string>("/nonexistent/quarn-run")}) {
    test::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", xdg);
    auto dir = runtime_dir();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(*dir, fallback);
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link in the fallback's place would not be
    // mistaken for the folder it points to. The mask 077 picks out the group and other bits, which
    // must all be clear.
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
}

// The two names differ in their prefix, "quarn-" against "quarnd-", as well as in their ending, so
// socket and lock can share one folder.
TEST(RuntimeDir, NamesTheSocketAndTheLock) {
  EXPECT_EQ(daemon_socket_path("/run/user/7", "S-1-22-1-7"), fs::path("/run/user/7/quarn-S-1-22-1-7.sock"));
  EXPECT_EQ(instance_lock_path("/run/user/7", "S-1-22-1-7"), fs::path("/run/user/7/quarnd-S-1-22-1-7.lock"));
}

}  // namespace
}  // namespace quarn::platform
