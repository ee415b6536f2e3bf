/*
 * Checks how a running server is found on Linux and how that guards other operations. Table-driven
 * tests feed process names, environment entries and UDP table rows to the parsing helpers. Live
 * tests then start test::FakeServer children and look them up by prefix, by folder, and from port
 * to socket inode to owning process. ops::ensure_server_stopped is tried alongside, since it has
 * to refuse while the child runs and agree once it has ended.
 */
#include "manage/server/probes.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "manage/server/ops.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace quol::proc {
namespace {

namespace stdfs = std::filesystem;

// Either source is enough. The kernel cuts a process name to 15 characters, exactly the length of
// enshrouded_serv, so a shorter name must not match. From argv0 the last path part counts, after a
// slash or a backslash and in any letter case, and it must match whole.
TEST(ServerProbe, ServerIdentity) {
  struct Case {
    std::string_view comm;
    std::string_view argv0;
    bool server;
  };
  const Case cases[] = {
      {"enshrouded_serv\n", "", true},
      {"enshrouded_serv", "/usr/bin/wine64-preloader", true},
      {"wine64-preload", "Z:\\srv\\ENSHROUDED_SERVER.EXE", true},
      {"x", "/srv/eu/enshrouded_server.exe", true},
      {"wine64-preload", "/opt/ge/files/bin/wine64-preloader", false},
      {"enshrouded_ser", "enshrouded_server.exe.bak", false},
      {"", "nshrouded_server.exe", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.comm) + " | " + std::string(c.argv0));
    EXPECT_EQ(is_server_identity(c.comm, c.argv0), c.server);
  }
}

TEST(ServerProbe, FirstWinePrefixEntryDecides) {
  using Env = std::vector<std::string>;
  EXPECT_EQ(first_wineprefix(Env{"HOME=/h", "WINEPREFIX=/p", "WINEPREFIX=/q"}), "/p");
  // An empty first entry gives no prefix; the search does not go on to /q.
  EXPECT_EQ(first_wineprefix(Env{"WINEPREFIX=", "WINEPREFIX=/q"}), std::nullopt);
  EXPECT_EQ(first_wineprefix(Env{"WINEPREFIXX=/p", "XWINEPREFIX=/p"}), std::nullopt);
  EXPECT_EQ(first_wineprefix(Env{}), std::nullopt);
}

TEST(UdpProbe, TableLines) {
  constexpr std::string_view kHeading =
      "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode ref pointer drops";
  // Builds a row whose second field is the local address and tenth the inode, the two values that
  // vary between cases.
  auto line = [](std::string_view local, std::string_view inode) {
    return fmt::format(
        "  12: {} 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000   "
        "     0 {} 2 0000000000000000 0",
        local, inode);
  };
  struct Case {
    std::string text;
    std::optional<std::uint64_t> inode;
  };
  const Case cases[] = {
      {std::string(kHeading), std::nullopt},
      {line("0100007F:3D15", "4711"), 4711},
      {line("00000000:3d15", "4711"), 4711},  // either case, any address
      {line("00000000000000000000000001000000:3D15", "99"), 99},
      {line("0100007F:+3D15", "4711"), 4711},
      {line("0100007F:3D16", "4711"), std::nullopt},   // another port
      {line("0100007F:13D15", "4711"), std::nullopt},  // beyond 16 bits
      {line("0100007F:3D1G", "4711"), std::nullopt},
      {line("0100007F", "4711"), std::nullopt},
      {line("0100007F:3D15", "x1"), std::nullopt},
      {"  12: 0100007F:3D15 00000000:0000 07", std::nullopt},  // too few fields
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // 15637 is 0x3D15: 3*4096 + 13*256 + 1*16 + 5. The row with 13D15 would give the same port if
    // it were cut to 16 bits, so it has to be refused by range.
    EXPECT_EQ(parse_udp_line(c.text, 15637), c.inode);
  }
}

TEST(ServerProbe, CanonicalOrSame) {
  test::TempDir dir;
  stdfs::create_directories(dir / "real");
  stdfs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(canonical_or_same(dir / "link/."), stdfs::canonical(dir / "real"));
  // A path that does not exist cannot be resolved, so it is only tidied as text: double slashes,
  // dot parts and the trailing slash go.
  EXPECT_EQ(canonical_or_same("/no//such/./folder/"), "/no/such/folder");
}

instance::Instance instance_at(const stdfs::path& dir, const stdfs::path& prefix) {
  instance::Instance instance;
  instance.name = "eu";
  instance.dir = dir;
  instance.prefix = prefix;
  return instance;
}

TEST(ServerProbe, FindsAServerByItsPrefixFolderAndPort) {
  test::TempDir dir;
  const stdfs::path server_dir = stdfs::canonical(dir.path()) / "srv";
  const stdfs::path prefix = server_dir.string() + ".pfx";
  stdfs::create_directories(server_dir);
  stdfs::create_directories(prefix);

  // Optional so that it compares directly with the result of server_pid_for_prefix.
  std::optional<std::uint32_t> pid;
  {
    test::FakeServer server(prefix, server_dir);
    ASSERT_GT(server.child.pid(), 0);
    pid = static_cast<std::uint32_t>(server.child.pid());
    EXPECT_TRUE(is_server_process(*pid));
    EXPECT_FALSE(is_server_process(static_cast<std::uint32_t>(::getpid())));

    // The prefix written another way names the same folder.
    EXPECT_EQ(server_pids_for_prefix(prefix.string() + "/./"), std::vector<std::uint32_t>{*pid});
    EXPECT_EQ(server_pid_for_prefix(prefix), pid);
    EXPECT_EQ(server_pid_for_prefix(dir / "other.pfx"), std::nullopt);
    EXPECT_EQ(server_pids_in_folder(server_dir), std::vector<std::uint32_t>{*pid});
    // The parent of the server's folder does not count as its folder.
    EXPECT_TRUE(server_pids_in_folder(dir.path()).empty());

    const std::vector<std::uint64_t> inodes = udp_socket_inodes(server.port);
    ASSERT_EQ(inodes.size(), 1u);
    EXPECT_EQ(socket_owner(inodes.front()), (SocketOwner{*pid, "fake_server"}));
    EXPECT_FALSE(has_ntsync_fd(*pid));

    // The guard refuses while it runs: by its prefix first, else by its folder.
    auto same = ops::ensure_server_stopped(instance_at(server_dir, prefix), "installing");
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().message,
              fmt::format("eu is running (pid {}); quolctl stop eu before installing", *pid));
    auto other = ops::ensure_server_stopped(instance_at(server_dir, dir / "other.pfx"),
                                            "touching the prefix");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message,
              fmt::format("a server runs in {} with another prefix (pid {}); stop it before "
                          "touching the prefix",
                          server_dir.native(), *pid));
    // Another running server is no obstacle when neither prefix nor folder matches.
    EXPECT_TRUE(ops::ensure_server_stopped(instance_at(dir / "x", dir / "x.pfx"), "installing"));
  }
  // Once it has ended nothing finds it.
  EXPECT_EQ(server_pid_for_prefix(prefix), std::nullopt);
  EXPECT_TRUE(server_pids_in_folder(server_dir).empty());
  EXPECT_TRUE(ops::ensure_server_stopped(instance_at(server_dir, prefix), "installing"));
}

TEST(ServerProbe, TwoServersOfOnePrefixGiveTheSmallerId) {
  test::TempDir dir;
  const stdfs::path prefix = dir / "p.pfx";
  test::FakeServer first(prefix, dir.path());
  test::FakeServer second(prefix, dir.path());
  const auto a = static_cast<std::uint32_t>(first.child.pid());
  const auto b = static_cast<std::uint32_t>(second.child.pid());
  // Ids come back in ascending order. The kernel may wrap around and give the second child the
  // smaller id, so start order is not relied on.
  EXPECT_EQ(server_pids_for_prefix(prefix),
            (std::vector<std::uint32_t>{std::min(a, b), std::max(a, b)}));
  EXPECT_EQ(server_pid_for_prefix(prefix), std::min(a, b));
}

TEST(UdpProbe, APortWithoutSocketsHasNoOwner) {
  // Relies on nothing on the test machine being bound to UDP port 1.
  EXPECT_TRUE(udp_socket_inodes(1).empty());
  EXPECT_EQ(socket_owner(0), std::nullopt);
  // Process ids start at 1, so 0 has to give a plain no.
  EXPECT_FALSE(has_ntsync_fd(0));
}

}  // namespace
}  // namespace quol::proc
