/*
 * Pins the generated PowerShell text character by character and checks the two files of an
 * elevated run on disk. The expected texts are spelled out here instead of being built with the
 * wrapper under test, so a changed space or line feed shows up as a failure. No PowerShell is
 * started.
 */
#include "directnet/powershell_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "directnet/direct_run.h"
#include "platform/files.h"

namespace {

// The request of a "snapshot" whose argument also carries an "Action" member, and its Base64
// form worked out by hand.
const std::string kRequest = directRequest("snapshot", Json{{"Action", "set"}, {"ID", "x"}});
// The 30 bytes of JSON give 40 characters without padding; the first three, {"A or 7B 22 41,
// become eyJB.
constexpr char kRequestBase64[] = "eyJBY3Rpb24iOiJzbmFwc2hvdCIsIklEIjoieCJ9";

const std::string kWrapperHead = "try {\n";
const std::string kWrapperTail =
    "\n$result = [ordered]@{OK=$true;Data=$data}\n"
    "} catch { $result = [ordered]@{OK=$false;Error=$_.Exception.Message} }\n"
    "$json = ConvertTo-Json -InputObject $result -Depth 15 -Compress\n";

TEST(PowerShellCommand, ScriptStartsWithTheDecodedRequest) {
  // The action parameter has to win over the argument's own "Action":"set", or a request to read
  // could turn into one that changes the adapter.
  ASSERT_EQ(kRequest, R"({"Action":"snapshot","ID":"x"})");
  EXPECT_EQ(powerShellScript(kRequest),
            std::string("$request = [Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('") + kRequestBase64 +
                "')) | ConvertFrom-Json\n" + std::string(kDirectPowerShellScript));
  EXPECT_EQ(powerShellWrapped("S"), kWrapperHead + "S" + kWrapperTail);
}

TEST(PowerShellCommand, DirectCommandWritesTheEnvelopeToStandardOutput) {
  EXPECT_EQ(powerShellDirectCommand(kRequest),
            kWrapperHead + powerShellScript(kRequest) + kWrapperTail + "[Console]::Write($json)");
}

TEST(PowerShellCommand, ApostrophesInPathsAreDoubled) {
  EXPECT_EQ(powerShellHelperText(kRequest, "C:\\Users\\O'Brien\\AppData\\Local\\Temp\\vxa-network-result-1.json"),
            kWrapperHead + powerShellScript(kRequest) + kWrapperTail +
                "[IO.File]::WriteAllText('C:\\Users\\O''Brien\\AppData\\Local\\Temp\\vxa-network-result-1.json',"
                "$json,[Text.UTF8Encoding]::new($false))\n");
  // Both quoting layers show here: the apostrophe is doubled for the single-quoted string, and the
  // double quotes inside it hold the path together as one argument.
  EXPECT_EQ(
      powerShellElevatedCommand("C:\\Temp\\it's\\vxa-network-helper-7.ps1"),
      "$ErrorActionPreference='Stop'; try { $p=Start-Process -FilePath ($PSHOME+'\\powershell.exe') -Verb RunAs "
      "-WindowStyle Hidden -ArgumentList @('-NoProfile','-NonInteractive','-ExecutionPolicy','Bypass','-File',"
      "'\"C:\\Temp\\it''s\\vxa-network-helper-7.ps1\"') -Wait -PassThru; if($p.ExitCode -ne 0){throw "
      "'网卡配置进程异常退出'} } catch { [Console]::Error.WriteLine($_.Exception.Message); exit 1 }");
}

TEST(PowerShellCommand, EncodedCommandIsUtf16LittleEndianBase64) {
  // Each letter becomes two bytes, low byte first and without a byte-order mark: 61 00 62 gives
  // YQBi, 00 27 00 gives ACcA and 63 00 gives YwA=.
  EXPECT_EQ(psEncoded("ab'c"), "YQBiACcAYwA=");
  // Outside the Basic Latin block: 网 is U+7F51, LE bytes 51 7F.
  EXPECT_EQ(psEncoded("网"), "UX8=");
}

TEST(PowerShellCommand, ElevatedFilesInAFolderWithAnApostrophe) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/rcu-ps-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = std::filesystem::path(pattern) / "o'k";
  ASSERT_TRUE(makeDirs(dir));

  auto files = createElevatedFiles(dir, kRequest);
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_TRUE(files->helper.filename().string().starts_with("vxa-network-helper-"));
  EXPECT_EQ(files->helper.extension(), ".ps1");
  EXPECT_TRUE(files->result.filename().string().starts_with("vxa-network-result-"));
  EXPECT_EQ(files->result.extension(), ".json");
  // The "?" keeps an unreadable file from passing as an empty one.
  EXPECT_EQ(readFile(files->result).value_or("?"), "");
  auto helper = readFile(files->helper);
  ASSERT_TRUE(helper);
  EXPECT_EQ(*helper, "\xEF\xBB\xBF" + powerShellHelperText(kRequest, files->result));
  // On disk the folder has one apostrophe; in the script text it has two.
  EXPECT_NE(helper->find("/o''k/vxa-network-result-"), std::string::npos);
  std::filesystem::remove_all(pattern);
}

}  // namespace
