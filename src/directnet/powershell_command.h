// The Windows form of the network helper: the fixed PowerShell script that reads and changes an
// adapter with the Windows network cmdlets, and the command that runs it with a request, either
// directly (reply on standard output) or as a second, elevated PowerShell behind the consent
// prompt (reply in a result file). Everything here is text and files; starting powershell.exe
// with the encoded command is the Windows runner's one remaining step. Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

// The fixed script that follows the request line: error settings, the five helpers and the
// dispatch on $request.Action, leaving the reply data in $data.
extern const std::string_view kDirectPowerShellScript;

// The request line followed by the fixed script: "$request = [Text.Encoding]::UTF8.GetString(
// [Convert]::FromBase64String('<Base64 of the request>')) | ConvertFrom-Json", a line feed and
// the script.
std::string powerShellScript(std::string_view requestJson);

// The script inside try/catch, building $result as the envelope and $json as its compact JSON.
std::string powerShellWrapped(std::string_view scriptText);

// A text as a single-quoted PowerShell string's content: every "'" doubled.
std::string powerShellQuoted(std::string_view text);

// The command of a run without elevation: the wrapped script writing $json to standard output.
std::string powerShellDirectCommand(std::string_view requestJson);

// The elevated helper file's text after its byte-order mark: the wrapped script writing $json
// as UTF-8 without byte-order mark to `resultPath`.
std::string powerShellHelperText(std::string_view requestJson, const std::filesystem::path& resultPath);

// The command of an elevated run: starts a hidden, elevated powershell.exe on `helperPath`,
// waits for it and fails when it exits with a code other than 0.
std::string powerShellElevatedCommand(const std::filesystem::path& helperPath);

// The command as -EncodedCommand takes it: UTF-16LE, then standard Base64.
std::string psEncoded(std::string_view command);

// The two temporary files of an elevated run, created in `dir`: an empty result file
// "vxa-network-result-*.json" and the helper "vxa-network-helper-*.ps1" holding the UTF-8
// byte-order mark and powerShellHelperText(). On failure nothing is left behind.
struct ElevatedFiles {
  std::filesystem::path helper;
  std::filesystem::path result;
};
Result<ElevatedFiles> createElevatedFiles(const std::filesystem::path& dir, std::string_view requestJson);
