#include "audio/port_owner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrow {
namespace {

constexpr int kPort = 7813;  // 1E85

// A line of /proc/net/tcp or tcp6 for a socket at `local` in `state`.
std::string tableLine(const std::string& local, const char* state, int inode) {
  // The remote address and the columns after the inode are fixed filler; a case varies only the
  // local address, the state and the inode.
  return "   0: " + local + " 00000000:0000 " + state +
         " 00000000:00000000 00:00000000 00000000  1000        0 " + std::to_string(inode) +
         " 1 0000000000000000 100 0 0 10 0\n";
}

TEST(PortOwner, ListenersInTheTablesByWhetherConnectionsTo127001ReachThem) {
  const std::string header = "  sl  local_address rem_address   st tx_queue rx_queue ...\n";
  struct Case {
    const char* local;
    Reach reach;
  } cases[] = {
      {"0100007F:1E85", Reach::yes},                                   // 127.0.0.1
      {"00000000:1E85", Reach::yes},                                   // 0.0.0.0
      {"0200007F:1E85", Reach::no},                                    // 127.0.0.2
      {"00000000000000000000000000000000:1E85", Reach::unlessV6Only},  // ::
      {"00000000000000000000000001000000:1E85", Reach::no},            // ::1
      {"0000000000000000FFFF00000100007F:1E85", Reach::yes},           // ::ffff:127.0.0.1
      {"0000000000000000FFFF00000200007F:1E85", Reach::no},            // ::ffff:127.0.0.2
  };
  for (const Case& c : cases) {
    // Each table holds the same address twice, once listening (state 0A, inode 42) and once
    // connected (01, inode 43), so exactly one listener must come back.
    std::string table = header + tableLine(c.local, "0A", 42) + tableLine(c.local, "01", 43);
    std::vector<TableListener> found = listenersInTable(table, kPort);
    ASSERT_EQ(found.size(), 1u) << c.local;  // the connected socket is no listener
    EXPECT_EQ(found[0].inode, 42u) << c.local;
    EXPECT_EQ(found[0].reach, c.reach) << c.local;
    // The same table queried for the next port must find nothing, so the port in the address is
    // compared, not just the state.
    EXPECT_TRUE(listenersInTable(table, kPort + 1).empty()) << c.local;
  }
}

TEST(PortOwner, TheTreeHoldsTheRootAndEveryDescendantOnly) {
  // Pid 1 has two separate branches, 100 and 200; a tree must never cross into the other branch.
  std::vector<ProcessLink> links = {{1, 0}, {100, 1}, {101, 100}, {102, 101}, {200, 1}, {201, 200}};
  EXPECT_EQ(treeOf(100, links), (std::vector<long>{100, 101, 102}));
  EXPECT_EQ(treeOf(200, links), (std::vector<long>{200, 201}));
  EXPECT_EQ(treeOf(102, links), (std::vector<long>{102}));
  // A link back to the root does not loop.
  EXPECT_EQ(treeOf(5, {{5, 6}, {6, 5}}), (std::vector<long>{5, 6}));
}

TEST(PortOwner, TheParentIsReadAfterTheLastParenthesisOfTheCommand) {
  // The command itself contains ") " and ")", so only a parser that looks for the last ')' finds
  // S, then parent 17.
  std::optional<ProcessLink> link = linkInStat("4242 (a) b (c)) S 17 4242 4242 0 -1");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->pid, 4242);
  EXPECT_EQ(link->parent, 17);
  // Rejected: empty text, no parentheses, a pid that is not a number, and a stat that ends before
  // the parent.
  for (const char* bad : {"", "4242 a S 17", "x (a) S 17", "4242 (a) S"})
    EXPECT_FALSE(linkInStat(bad).has_value()) << bad;
  // The line "bad line" is skipped, while the two number pairs still become links.
  EXPECT_EQ(linksInPsListing("  100     1\n  101   100\nbad line\n").size(), 2u);
}

TEST(PortOwner, AProcessStartAndArgumentsAsProcTellsThem) {
  // Here field 5 is 4100, the group, and field 22 is 987654, the start.
  std::optional<StatFields> fields =
      fieldsInStat("4242 (a) b) S 17 4100 4000 0 -1 4194560 1 0 0 0 5 6 0 0 20 0 1 0 987654 1 2");
  ASSERT_TRUE(fields.has_value());
  EXPECT_FALSE(fields->ended);
  EXPECT_EQ(fields->group, 4100);
  EXPECT_EQ(fields->started, 987654u);
  // Both state Z and state X count as ended.
  for (const char* state : {"Z", "X"}) {
    std::string stat =
        std::string("4242 (Z) ") + state + " 1 4100 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 9";
    std::optional<StatFields> gone = fieldsInStat(stat);
    ASSERT_TRUE(gone.has_value()) << state;
    EXPECT_TRUE(gone->ended) << state;
  }
  // The last bad stat has "x" where field 22, the start, must be a number.
  for (const char* bad :
       {"", "4242 (a) S 17 4242", "4242 (a) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 x"})
    EXPECT_FALSE(fieldsInStat(bad).has_value()) << bad;
  using std::string_literals::operator""s;
  // An empty argument between two NULs is kept, and so is a space inside an argument.
  EXPECT_EQ(argsInCmdline("whisper-server\0-m\0\0x y\0"s),
            (std::vector<std::string>{"whisper-server", "-m", "", "x y"}));
  EXPECT_TRUE(argsInCmdline("").empty());
}

TEST(PortOwner, AServerOfTheLaunchRunOutsideItsGroupIsToldFromAnotherProgram) {
  const LaunchFacts launch{100, {"whisper-server", "-m", "m.bin", "--port", "7813"}, 1000};
  const std::vector<std::string> sameArgs = {"/opt/real/bin/server", "-m", "m.bin", "--port",
                                             "7813"};
  struct Case {
    const char* command;
    std::vector<std::string> args;
    StatFields stat;  // group, start
    bool ours;
  } cases[] = {
      {"whisper-server", launch.args, {4242, 1000}, true},  // started as the launch was
      {"server", sameArgs, {4242, 2000}, true},             // another name, the launch's arguments
      {"whisper-server",
       launch.args,
       {100, 2000},
       false},  // in the launch's group: no launcher's doing
      {"whisper-server", launch.args, {4242, 999}, false},  // there before the launch
      {"server", sameArgs, {4242, 999}, false},
      {"python3", {"python3", "-m", "http.server", "7813"}, {4242, 2000}, false},
      {"server",
       {"/opt/real/bin/server", "-m", "m.bin", "--port", "7813", "-v"},
       {4242, 2000},
       false},
      {"server", {}, {4242, 2000}, false},
  };
  for (const Case& c : cases) {
    ProcessFacts holder{4242, c.command, c.args, c.stat};
    EXPECT_EQ(launchedElsewhere(holder, launch), c.ours)
        << c.command << " " << c.stat.group << " " << c.stat.started;
  }
}

// lsof -nP -iTCP:7813 -sTCP:LISTEN -Fptn of a server (100) whose launcher
// child (101) listens on 127.0.0.1, and of other programs.
std::string lsofFields(const std::string& other) {
  // Pid 101 is a child of 100 in the ps listing, so each claim with root 100 is ours whatever the
  // other lines add.
  return "p101\nf5\ntIPv4\nn127.0.0.1:7813\n" + other;
}

TEST(PortOwner, ClaimFromLsofAndPs) {
  const std::string ps = "  100     1\n  101   100\n  200     1\n";
  struct Case {
    std::string other;
    bool foreign;
  } cases[] = {
      {"", false},
      {"p200\nf6\ntIPv4\nn127.0.0.1:7813\n", true},
      {"p200\nf6\ntIPv4\nn*:7813\n", true},
      {"p200\nf6\ntIPv6\nn*:7813\n", true},  // IPv6-only or not, lsof does not say
      {"p200\nf6\ntIPv6\nn[::ffff:127.0.0.1]:7813\n", true},
      {"p200\nf6\ntIPv6\nn[::1]:7813\n", false},
      {"p200\nf6\ntIPv4\nn127.0.0.2:7813\n", false},
  };
  for (const Case& c : cases) {
    PortClaim claim = claimInListings(lsofFields(c.other), ps, 100);
    EXPECT_TRUE(claim.ours) << c.other;
    EXPECT_EQ(claim.foreign, c.foreign) << c.other;
  }
  // Without a launch every reachable listener is another's.
  PortClaim none = claimInListings(lsofFields(""), ps, 0);
  EXPECT_FALSE(none.ours);
  EXPECT_TRUE(none.foreign);
  EXPECT_FALSE(claimInListings("", ps, 100).ours);
}

}  // namespace
}  // namespace ferrow
