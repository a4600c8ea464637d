/*
 * Reads the program's options in one pass over the arguments and then checks that they fit
 * together. Inside the loop, two small helpers handle the two kinds of option: one fetches a value
 * from after "=" or from the next argument, the other sets a switch and refuses a value. Rules
 * between options wait until the loop has ended, so the order of the arguments doesn't matter to
 * them. The first error found is the one returned.
 */
#include "shell/command_line.h"

#include <charconv>
#include <optional>

// The header's extern declaration gives this array external linkage; a const at namespace scope
// would otherwise be private to this source file.
const char kUsage[] =
    "usage: rcu-assistant [--program-dir DIR] [--demo] [--self-test]\n"
    "       rcu-assistant --serve [--port N] [--program-dir DIR] [--demo] [--test-hooks [--allow-lan]]\n"
    "       rcu-assistant <command> [options]   (commands below; no window)\n"
    "\n"
    "  --serve         no window: serve the page on 127.0.0.1 and print its address\n"
    "  --port N        serve mode's port (default 0: any free port)\n"
    "  --program-dir   folder for settings, profiles and logs instead of the program's own\n"
    "  --demo          beside rcu-sim --demo: a folder without settings starts with the RCU\n"
    "                  search aimed at the simulated hosts on 127.0.0.1\n"
    "  --test-hooks    serve mode: test methods; UDP only to 127.0.0.0/8\n"
    "  --allow-lan     with --test-hooks: UDP beyond 127.0.0.0/8 (test network namespaces)\n"
    "  --self-test     window mode: check the window and its bridge, close on a line \"close\"\n"
    "                  on standard input\n";

namespace {

// Accepts decimal digits that fill the whole text. "80x" fails because parsing stops at the x,
// "-1" because from_chars takes no minus sign for an unsigned type, and "65536" because of the
// range check, which must come before the cast or it would wrap to 0.
std::optional<uint16_t> parsePort(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return uint16_t(value);
}

}  // namespace

Result<CommandLine> parseCommandLine(std::span<const std::string_view> args) {
  CommandLine out;
  // Kept apart from out.port because 0 is both the default and a valid value: "--port 0" without
  // --serve must still be refused.
  bool portGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view name = arg;
    // Optional, so that "--program-dir=" (an empty value) differs from "--program-dir" (value in
    // the next argument).
    std::optional<std::string_view> inlineValue;
    // Splits at the first "=", so "--program-dir=a=b" gives the value "a=b".
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    // Advances the loop's own index past the argument it takes, so call it at most once per
    // option. The next argument is taken whatever it looks like: "--port --serve" reads "--serve"
    // as the port and fails there.
    auto value = [&]() -> Result<std::string_view> {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) return fail(formatMessage("%s 缺少取值", std::string(name)));
      return args[++i];
    };
    auto flag = [&](bool& field) -> Status {
      if (inlineValue) return fail(formatMessage("%s 不带取值", std::string(name)));
      field = true;
      return ok();
    };

    Status status = ok();
    if (name == "--help" || name == "-h") {
      status = flag(out.help);
    } else if (name == "--serve") {
      status = flag(out.serve);
    } else if (name == "--test-hooks") {
      status = flag(out.testHooks);
    } else if (name == "--allow-lan") {
      status = flag(out.allowLan);
    } else if (name == "--demo") {
      status = flag(out.demo);
    } else if (name == "--self-test") {
      status = flag(out.selfTest);
    } else if (name == "--port") {
      auto text = value();
      if (!text) return fail(text.error());
      auto port = parsePort(*text);
      if (!port) return fail(formatMessage("端口无效：%s（应为 0 到 65535）", std::string(*text)));
      out.port = *port;
      portGiven = true;
    } else if (name == "--program-dir") {
      auto text = value();
      if (!text) return fail(text.error());
      if (text->empty()) return fail("--program-dir 不能为空");
      out.programDir = std::string(*text);
    } else {
      return fail(formatMessage("未知参数：%s", std::string(arg)));
    }
    if (!status) return fail(status.error());
  }
  // Help skips the mode checks below, but bad options have already failed in the loop.
  if (out.help) return out;
  if (!out.serve) {
    if (portGiven) return fail("--port 只能与 --serve 一起使用");
    if (out.testHooks) return fail("--test-hooks 只能与 --serve 一起使用");
  }
  // Getting past this with allowLan set implies serve mode, since test hooks without it were
  // refused above.
  if (out.allowLan && !out.testHooks) return fail("--allow-lan 只能与 --test-hooks 一起使用");
  if (out.serve && out.selfTest) return fail("--self-test 只用于窗口模式，不能与 --serve 一起使用");
  return out;
}
