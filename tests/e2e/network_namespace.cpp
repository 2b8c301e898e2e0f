/*
 * Builds an isolated network by running the ip command step by step, and runs programs inside it.
 * Make checks the preconditions, derives names and addresses from the process id and a counter,
 * creates the namespace, and then joins it to the outside. The object exists as soon as the
 * namespace does, so its destructor undoes a half-finished setup as well as a complete one.
 */
#include "e2e/network_namespace.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>

namespace kelvane::testing {

namespace {

constexpr const char* kIp = "/usr/sbin/ip";

// Runs `ip` with `args`; the failure's text, or nullopt.
std::optional<std::string> Ip(const std::vector<std::string>& args) {
  const ProgramRun run = RunProgram(kIp, args, "/", std::nullopt, std::chrono::seconds(30));
  if (run.exit_status == 0) return std::nullopt;
  std::string command = "ip";
  for (const std::string& arg : args) command += " " + arg;
  return fmt::format("{} failed ({}): {}", command, run.exit_status, run.err);
}

}  // namespace

std::unique_ptr<NetworkNamespace> NetworkNamespace::Make(std::string* why_not) {
  if (::geteuid() != 0) {
    *why_not = "network namespaces need root";
    return nullptr;
  }
  if (::access(kIp, X_OK) != 0) {
    *why_not = "the ip command (iproute2) is not installed";
    return nullptr;
  }
  // Counts across all calls in this process, so two namespaces made by one test program get
  // different names.
  static std::atomic<int> made = 0;
  const int pid = static_cast<int>(::getpid());
  const int serial = made++;
  const std::string name = fmt::format("kvtest{}-{}", pid, serial);
  // Interface names hold at most 15 bytes.
  const std::string link = fmt::format("kv{}{}", pid % 1000000, serial % 100);
  // The longest case still fits: "kv", six digits of pid, two of serial and "p" make 11 bytes.
  const std::string peer = link + "p";
  // A /30 of its own per namespace and test program.
  const std::string prefix = fmt::format("10.{}.{}", 200 + pid % 50, pid / 50 % 256);
  // Each /30 spans four addresses, so serial 3 gives base 12, with .13 outside and .14 inside;
  // base stops at 252, which keeps the last octet within range.
  const int base = serial % 64 * 4;
  const std::string outside = fmt::format("{}.{}", prefix, base + 1);
  const std::string inside = fmt::format("{}.{}", prefix, base + 2);

  if (auto failed = Ip({"netns", "add", name})) {
    *why_not = *failed;
    return nullptr;
  }
  // From here the destructor cleans up whatever was made.
  auto made_namespace = std::make_unique<NetworkNamespace>(Passkey{}, name, link, outside, inside);
  // Order matters: the link must exist before it gets an address, and the peer is created directly
  // inside the namespace, so its own steps run there through -n.
  const std::vector<std::vector<std::string>> steps = {
      {"link", "add", link, "type", "veth", "peer", "name", peer, "netns", name},
      {"addr", "add", outside + "/30", "dev", link},
      {"link", "set", link, "up"},
      {"-n", name, "addr", "add", inside + "/30", "dev", peer},
      {"-n", name, "link", "set", peer, "up"},
      {"-n", name, "link", "set", "lo", "up"},
  };
  for (const auto& step : steps) {
    if (auto failed = Ip(step)) {
      *why_not = *failed;
      // Returning here destroys made_namespace, which removes the namespace and the link.
      return nullptr;
    }
  }
  return made_namespace;
}

NetworkNamespace::NetworkNamespace(Passkey, std::string name, std::string link, std::string outside,
                                   std::string inside)
    : name_(std::move(name)),
      link_(std::move(link)),
      outside_(std::move(outside)),
      inside_(std::move(inside)) {}

NetworkNamespace::~NetworkNamespace() {
  (void)Ip({"netns", "del", name_});
  // Normally gone with its peer; left behind only when the namespace never got the peer.
  (void)RunProgram(kIp, {"link", "del", link_}, "/", std::nullopt, std::chrono::seconds(30));
}

ProgramRun NetworkNamespace::Run(const std::string& binary, const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd,
                                 const std::vector<std::string>& environment,
                                 std::optional<std::string> input) {
  // env reads leading NAME=value words as variables and the first other word as the program, so
  // the environment has to come before the binary.
  std::vector<std::string> command = {"netns", "exec", name_, "/usr/bin/env"};
  command.insert(command.end(), environment.begin(), environment.end());
  command.push_back(binary);
  command.insert(command.end(), args.begin(), args.end());
  return RunProgram(kIp, command, cwd, std::move(input));
}

}  // namespace kelvane::testing
