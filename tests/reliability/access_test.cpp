// What a converted file keeps of its access: owner and group, a real ACL,
// extended attributes. Where the result could not keep them, the input is
// kept instead. The unprivileged cases run as the real user nobody.
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/reliability/support.hpp"
#include "tests/support/blackbox.hpp"

namespace {

using blackbox::crlf;
using blackbox::list_dir;
using blackbox::read_file;
using blackbox::Result;
using blackbox::TempDir;
using blackbox::write_file;
using Names = std::vector<std::string>;

constexpr uid_t k_nobody = 65534;
constexpr gid_t k_users = 100;

struct stat info_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(0, ::lstat(path.c_str(), &info)) << path;
  return info;
}

// The access ACL of PATH in its long text form; empty when it has none.
std::string acl_text(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "";
  char* text = acl_to_text(acl, nullptr);
  std::string out = text == nullptr ? "" : text;
  acl_free(text);
  acl_free(acl);
  return out;
}

bool set_acl(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
  acl_t acl = acl_from_text(text);
  if (acl == nullptr) return false;
  const bool done = acl_set_file(path.c_str(), type, acl) == 0;
  acl_free(acl);
  return done;
}

std::string xattr_of(const std::string& path, const char* name) {
  char value[256];
  const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(n));
}

// A folder on a file system with ACLs and user attributes: an ext4 image
// as root, else the temporary folder if it has them.
class AclFolder {
 public:
  AclFolder() {
    if (image_.mounted()) {
      path_ = image_ / "work";
      ::mkdir(path_.c_str(), 0777);
      ::chmod(path_.c_str(), 0777);
    } else {
      path_ = dir_.path();
    }
    const std::string probe = path_ + "/probe";
    write_file(probe, "");
    usable_ = set_acl(probe, "u::rw,u:65534:rw,g::-,m::rw,o::-") &&
              ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    error_ = usable_ ? "" : std::strerror(errno);
    ::unlink(probe.c_str());
  }
  bool usable() const { return usable_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  reliability::Ext4Image image_;
  TempDir dir_;
  std::string path_;
  bool usable_ = false;
  std::string error_;
};

TEST(Access, AclAndAttributesCarryOver) {
  const AclFolder dir;
  if (!dir.usable()) GTEST_SKIP() << "no ACLs or user attributes here: " << dir.error();
  const std::string file = dir / "doc.txt";
  write_file(file, "a\nb\n");
  ASSERT_EQ(0, ::chmod(file.c_str(), 0600));
  ASSERT_TRUE(set_acl(file, "u::rw,u:65534:rw,g::-,m::rw,o::-"));
  ASSERT_EQ(0, ::setxattr(file.c_str(), "user.origin", "mail", 4, 0));
  const std::string acl_before = acl_text(file);
  const mode_t mode_before = info_of(file).st_mode & 07777;
  ASSERT_EQ(0660u, mode_before);  // the group bits show the mask

  const Result r = blackbox::run(EOLMEND_PATH, {.args = {"-add", "doc.txt"}, .cwd = dir.path()});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ("a\r\nb\r\n", read_file(file));
  EXPECT_EQ(acl_before, acl_text(file));
  EXPECT_EQ(mode_before, info_of(file).st_mode & 07777);
  EXPECT_EQ("mail", xattr_of(file, "user.origin"));
  EXPECT_EQ(Names{"doc.txt"}, list_dir(dir.path()));
}

// A new file in a folder with a default ACL inherits an ACL: the result
// must not keep one its input did not have.
TEST(Access, AnInheritedAclIsNotAdded) {
  const AclFolder dir;
  if (!dir.usable()) GTEST_SKIP() << "no ACLs here: " << dir.error();
  const std::string sub = dir / "shared";
  ASSERT_EQ(0, ::mkdir(sub.c_str(), 0777));
  ASSERT_TRUE(set_acl(sub, "u::rwx,u:65534:rwx,g::rx,m::rwx,o::rx", ACL_TYPE_DEFAULT));
  const std::string file = sub + "/doc.txt";
  write_file(file, "a\n");
  ASSERT_EQ(0, ::removexattr(file.c_str(), "system.posix_acl_access"));
  ASSERT_EQ(0, ::chmod(file.c_str(), 0640));
  const Result r = blackbox::run(EOLMEND_PATH, {.args = {"-add", "doc.txt"}, .cwd = sub});
  EXPECT_EQ("", r.err);
  EXPECT_EQ("(none)", xattr_of(file, "system.posix_acl_access"));
  EXPECT_EQ(0640u, info_of(file).st_mode & 07777);
}

// Trusted attributes carry over too; a file capability never does, as a
// write in place would clear it as well.
TEST(Access, TrustedAttributesCarryOverAndCapabilitiesDoNot) {
  if (!blackbox::running_as_root()) GTEST_SKIP() << "needs root for trusted attributes";
  const AclFolder dir;
  if (!dir.usable()) GTEST_SKIP() << "no extended attributes here: " << dir.error();
  const std::string file = dir / "doc.txt";
  write_file(file, "a\n");
  if (::setxattr(file.c_str(), "trusted.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no trusted attributes here: " << std::strerror(errno);
  }
  // Version 2 capability data: CAP_NET_BIND_SERVICE permitted.
  const unsigned char capability[20] = {0, 0, 0, 2, 0, 4, 0, 0};
  ASSERT_EQ(0, ::setxattr(file.c_str(), "security.capability", capability, sizeof capability, 0))
      << std::strerror(errno);
  const Result r = blackbox::run(EOLMEND_PATH, {.args = {"-add", "doc.txt"}, .cwd = dir.path()});
  EXPECT_EQ("", r.err);
  EXPECT_EQ("a\r\n", read_file(file));
  EXPECT_EQ("kept", xattr_of(file, "trusted.note"));
  EXPECT_EQ("(none)", xattr_of(file, "security.capability"));
}

// Runs eolmend as nobody with the extra GROUPS (a comma list, or "" for
// none), from a copy that nobody can reach wherever the build lies.
Result mend_as_nobody(const TempDir& dir, const std::string& groups,
                      const std::vector<std::string>& args) {
  const std::string bin = dir / "bin";
  ::mkdir(bin.c_str(), 0755);
  const std::string program = bin + "/eolmend";
  if (!blackbox::exists(program)) {
    blackbox::copy_program(EOLMEND_PATH, program);
  }
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534"};
  all.push_back(groups.empty() ? "--clear-groups" : "--groups=" + groups);
  for (const std::string& word : blackbox::command(program)) all.push_back(word);
  all.insert(all.end(), args.begin(), args.end());
  return blackbox::run("/usr/bin/setpriv", {.args = all, .cwd = dir.path()});
}

TEST(Access, OwnerAndGroupAreKeptOrTheFileIsSkipped) {
  if (!blackbox::running_as_root()) GTEST_SKIP() << "needs root to hand files to other users";
  TempDir dir;
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool kept;  // the run as nobody (with group users) can keep both
  };
  const Case cases[] = {
      {"own.txt", k_nobody, k_nobody, 0644, true},   // nothing to change
      {"users.txt", k_nobody, k_users, 0664, true},  // a group of the user's
      {"root.txt", k_nobody, 0, 0666, false},        // group root: not the user's
      {"alice.txt", 1234, k_users, 06775, false},    // another user's file
      {"shared.txt", 0, 0, 0666, false},             // root's, writable by all
  };
  std::vector<std::string> args = {"-add"};
  std::string expected_err;
  for (const Case& c : cases) {
    write_file(dir / c.name, "a\n");
    ASSERT_EQ(0, ::chown((dir / c.name).c_str(), c.owner, c.group));
    ASSERT_EQ(0, ::chmod((dir / c.name).c_str(), c.mode));
    args.push_back(c.name);
    if (!c.kept) {
      expected_err += "SKIP " + std::string(c.name) +
                      " (cannot keep owner and group: Operation not permitted)\n";
    }
  }
  // Not sticky, so that the user may replace the files of others.
  ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0777));
  const Result r = mend_as_nobody(dir, std::to_string(k_users), args);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(crlf(expected_err), r.err);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const struct stat after = info_of(dir / c.name);
    EXPECT_EQ(c.kept ? "a\r\n" : "a\n", read_file(dir / c.name));
    EXPECT_EQ(c.owner, after.st_uid);
    EXPECT_EQ(c.group, after.st_gid);
    EXPECT_EQ(c.mode, after.st_mode & 07777);
  }
  EXPECT_EQ((Names{"alice.txt", "bin", "own.txt", "root.txt", "shared.txt", "users.txt"}),
            list_dir(dir.path()));
}

}  // namespace
