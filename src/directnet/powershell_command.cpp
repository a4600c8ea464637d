/*
 * Builds the PowerShell text that carries out a network request, and the files an elevated run
 * needs. The text grows in layers: the request line goes before the fixed script, the try/catch
 * wrapper goes around both, and a last statement sends the JSON to standard output or to a file.
 * For an elevated run the whole text is stored in a helper file, and a second, short command
 * starts that file behind the consent prompt.
 */
#include "directnet/powershell_command.h"

#include <system_error>

#include "base/digest.h"
#include "base/utf8.h"
#include "platform/files.h"

// 'set' works in a fixed order: DHCP off, default routes and manual addresses removed from both
// stores, addresses added, DHCP back on if wanted, then gateways and DNS. An entry with Persistent
// false is created in ActiveStore alone, so it is gone after a restart. It ends by reading the
// adapter again, so the reply shows the state reached, not the one asked for. A snapshot under
// DHCP takes its gateways from PersistentStore, which keeps a leased gateway from being recorded
// as a fixed one. 'Stop' turns cmdlet errors into exceptions for the wrapper's catch.
const std::string_view kDirectPowerShellScript = R"PS($ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false)
function Find-DirectAdapter([string]$id) {
  $found = @(Get-NetAdapter -Physical | Where-Object { $_.MediaType -eq '802.3' -and $_.InterfaceGuid.Trim('{}') -ieq $id })
  if ($found.Count -ne 1) { throw '所选以太网卡不存在，请重新选择；不会修改其他网卡。' }
  $found[0]
}
function Get-DirectAddresses($index, [string]$store) {
  @(Get-NetIPAddress -InterfaceIndex $index -AddressFamily IPv4 -PolicyStore $store -ErrorAction SilentlyContinue)
}
function Get-DirectRoutes($index, [string]$store) {
  @(Get-NetRoute -InterfaceIndex $index -AddressFamily IPv4 -DestinationPrefix '0.0.0.0/0' -PolicyStore $store -ErrorAction SilentlyContinue)
}
function Get-DirectSnapshot([string]$id) {
  $adapter = Find-DirectAdapter $id
  $index = $adapter.ifIndex
  $ipInterface = Get-NetIPInterface -InterfaceIndex $index -AddressFamily IPv4
  $guid = $adapter.InterfaceGuid.Trim('{}').ToLowerInvariant()
  $key = 'HKLM:\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces\{' + $guid + '}'
  $nameServer = (Get-ItemProperty -Path $key -Name NameServer -ErrorAction SilentlyContinue).NameServer
  $persistentAddresses = Get-DirectAddresses $index 'PersistentStore'
  $addresses = @(Get-DirectAddresses $index 'ActiveStore' | Where-Object { $_.PrefixOrigin -eq 'Manual' } | ForEach-Object {
    $a = $_
    [ordered]@{ Address = $a.IPAddress; Prefix = [int]$a.PrefixLength; SkipAsSource = [bool]$a.SkipAsSource
      Persistent = @($persistentAddresses | Where-Object { $_.IPAddress -eq $a.IPAddress -and $_.PrefixLength -eq $a.PrefixLength }).Count -gt 0 }
  })
  $dhcp = $ipInterface.Dhcp -eq 'Enabled'
  $persistentRoutes = Get-DirectRoutes $index 'PersistentStore'
  $routes = if ($dhcp) { $persistentRoutes } else { Get-DirectRoutes $index 'ActiveStore' }
  $gateways = @($routes | ForEach-Object {
    $r = $_
    [ordered]@{ Gateway = $r.NextHop; Metric = [int]$r.RouteMetric
      Persistent = @($persistentRoutes | Where-Object { $_.NextHop -eq $r.NextHop -and $_.RouteMetric -eq $r.RouteMetric }).Count -gt 0 }
  })
  $dns = @((Get-DnsClientServerAddress -InterfaceIndex $index -AddressFamily IPv4).ServerAddresses)
  [ordered]@{ AdapterID = $guid; Name = $adapter.Name; DHCP = $dhcp; DNSAuto = [string]::IsNullOrWhiteSpace($nameServer)
    Addresses = $addresses; Gateways = $gateways; DNS = $dns }
}
function Set-DirectSnapshot($snapshot) {
  $adapter = Find-DirectAdapter ([string]$snapshot.AdapterID)
  $index = $adapter.ifIndex
  Set-NetIPInterface -InterfaceIndex $index -AddressFamily IPv4 -Dhcp Disabled
  foreach ($store in 'PersistentStore', 'ActiveStore') { Get-DirectRoutes $index $store | Remove-NetRoute -Confirm:$false }
  foreach ($store in 'PersistentStore', 'ActiveStore') {
    Get-DirectAddresses $index $store | Where-Object { $_.PrefixOrigin -eq 'Manual' } | Remove-NetIPAddress -Confirm:$false
  }
  foreach ($a in @($snapshot.Addresses)) {
    if ($null -eq $a) { continue }
    $store = if ($a.Persistent) { @{} } else { @{ PolicyStore = 'ActiveStore' } }
    New-NetIPAddress -InterfaceIndex $index -AddressFamily IPv4 -IPAddress $a.Address -PrefixLength $a.Prefix -SkipAsSource ([bool]$a.SkipAsSource) @store | Out-Null
  }
  if ($snapshot.DHCP) { Set-NetIPInterface -InterfaceIndex $index -AddressFamily IPv4 -Dhcp Enabled }
  foreach ($g in @($snapshot.Gateways)) {
    if ($null -eq $g) { continue }
    $store = if ($g.Persistent) { @{} } else { @{ PolicyStore = 'ActiveStore' } }
    New-NetRoute -InterfaceIndex $index -AddressFamily IPv4 -DestinationPrefix '0.0.0.0/0' -NextHop $g.Gateway -RouteMetric $g.Metric @store | Out-Null
  }
  if ($snapshot.DNSAuto) {
    Set-DnsClientServerAddress -InterfaceIndex $index -ResetServerAddresses
  } else {
    Set-DnsClientServerAddress -InterfaceIndex $index -ServerAddresses @($snapshot.DNS)
  }
}
switch ([string]$request.Action) {
  'adapters' {
    $data = @(Get-NetAdapter -Physical | Where-Object { $_.MediaType -eq '802.3' } | ForEach-Object {
      [ordered]@{ ID = $_.InterfaceGuid.Trim('{}').ToLowerInvariant(); Name = $_.Name; Description = $_.InterfaceDescription
        Status = [string]$_.Status
        IPs = @(Get-NetIPAddress -InterfaceIndex $_.ifIndex -AddressFamily IPv4 -ErrorAction SilentlyContinue | ForEach-Object { $_.IPAddress }) }
    })
  }
  'snapshot' { $data = Get-DirectSnapshot ([string]$request.ID) }
  'set' {
    Set-DirectSnapshot $request.Snapshot
    $data = Get-DirectSnapshot ([string]$request.Snapshot.AdapterID)
  }
  default { throw '不支持的网卡操作' }
})PS";

// Base64 contains no apostrophe, so quotes or line breaks in the request cannot end the PowerShell
// string around it. The line has to come first because the script's switch reads $request.
std::string powerShellScript(std::string_view requestJson) {
  return "$request = [Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('" +
         base64Encode(asBytes(requestJson)) + "')) | ConvertFrom-Json\n" + std::string(kDirectPowerShellScript);
}

// A script that throws still yields an envelope, with OK false and the message in Error, because
// $json is built after the catch. The line feed before $result is needed as the fixed script ends
// without one. The depth is given because ConvertTo-Json stops at 2 by default, while an address
// field lies deeper: Data, Addresses, entry, Address.
std::string powerShellWrapped(std::string_view scriptText) {
  std::string text = "try {\n";
  text += scriptText;
  text += "\n$result = [ordered]@{OK=$true;Data=$data}\n";
  text += "} catch { $result = [ordered]@{OK=$false;Error=$_.Exception.Message} }\n";
  text += "$json = ConvertTo-Json -InputObject $result -Depth 15 -Compress\n";
  return text;
}

// Turns it's into it''s, which PowerShell reads back as one apostrophe. Going byte by byte is
// enough for UTF-8, where the apostrophe's byte never occurs inside a longer character.
std::string powerShellQuoted(std::string_view text) {
  std::string quoted;
  for (char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted;
}

std::string powerShellDirectCommand(std::string_view requestJson) {
  return powerShellWrapped(powerShellScript(requestJson)) + "[Console]::Write($json)";
}

std::string powerShellHelperText(std::string_view requestJson, const std::filesystem::path& resultPath) {
  return powerShellWrapped(powerShellScript(requestJson)) + "[IO.File]::WriteAllText('" +
         powerShellQuoted(resultPath.string()) + "',$json,[Text.UTF8Encoding]::new($false))\n";
}

// The path gets double quotes inside the single-quoted string because Start-Process joins its
// arguments with spaces and would otherwise split a path that contains one. -PassThru supplies the
// process object whose ExitCode is checked. A declined consent prompt makes Start-Process throw,
// which ends in the catch: message on standard error, exit code 1.
std::string powerShellElevatedCommand(const std::filesystem::path& helperPath) {
  return "$ErrorActionPreference='Stop'; try { $p=Start-Process -FilePath ($PSHOME+'\\powershell.exe') -Verb RunAs "
         "-WindowStyle Hidden -ArgumentList @('-NoProfile','-NonInteractive','-ExecutionPolicy','Bypass','-File','\"" +
         powerShellQuoted(helperPath.string()) +
         "\"') -Wait -PassThru; if($p.ExitCode -ne 0){throw '网卡配置进程异常退出'} } catch { "
         "[Console]::Error.WriteLine($_.Exception.Message); exit 1 }";
}

std::string psEncoded(std::string_view command) { return base64Encode(utf8ToUtf16le(command)); }

// Creates the result file first, since its path is written into the helper's text. On success both
// files belong to the caller, because ElevatedFiles has no clean-up of its own.
Result<ElevatedFiles> createElevatedFiles(const std::filesystem::path& dir, std::string_view requestJson) {
  auto result = createTempFile(dir, "vxa-network-result-*.json");
  if (!result) return fail(result.error());
  ElevatedFiles files{.helper = {}, .result = result->path};
  // Captures by reference, so it also sees a helper path set later; while that path is empty, just
  // the result file is removed.
  auto removeAll = [&files] {
    std::error_code ignored;
    std::filesystem::remove(files.result, ignored);
    if (!files.helper.empty()) std::filesystem::remove(files.helper, ignored);
  };
  if (Status closed = result->file->close(); !closed) {
    removeAll();
    return fail(closed.error());
  }
  auto helper = createTempFile(dir, "vxa-network-helper-*.ps1");
  if (!helper) {
    removeAll();
    return fail(helper.error());
  }
  files.helper = helper->path;
  // The byte-order mark makes Windows PowerShell read the script's Chinese texts as UTF-8.
  const std::string text = "\xEF\xBB\xBF" + powerShellHelperText(requestJson, files.result);
  // The close runs even after a failed write, so the handle is released before the file is
  // removed. Its own failure counts too, but the write error is the one returned when both fail.
  Status written = helper->file->write(asBytes(text));
  Status closed = helper->file->close();
  if (!written || !closed) {
    removeAll();
    return fail(!written ? written.error() : closed.error());
  }
  return files;
}
