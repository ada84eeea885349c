<#
.SYNOPSIS
Installs the Kestrovix OpenXR API layer for every OpenXR application on this machine.

.DESCRIPTION
Copies XR_APILAYER_NOVENDOR_Kestrovix.dll and the manifest that the build writes beside it into one folder
(the manifest names the DLL relative to itself) and registers the manifest as an implicit API layer with
the OpenXR loader, in place of any other registration of the layer in that scope. It refuses while the
layer is registered for the other scope (the loader would load it twice) and over an installation of
Kestrovix Setup. Setting the environment variable DISABLE_XR_APILAYER_NOVENDOR_Kestrovix keeps the layer
out of an application.

PowerShell runs scripts only as its execution policy allows; where it refuses this one ("running scripts
is disabled on this system"), allow it for this prompt alone with
    Set-ExecutionPolicy -Scope Process -ExecutionPolicy Bypass
or run it as: powershell -ExecutionPolicy Bypass -File .\scripts\install.ps1

.PARAMETER DllPath
The built DLL. By default the MSVC Release build, else the mingw-w64 cross-build of this checkout.

.PARAMETER Scope
AllUsers (Program Files and HKLM; run from an elevated prompt) or CurrentUser (the user's local programs
folder and HKCU).
#>
param(
    [string]$DllPath,
    [ValidateSet('AllUsers', 'CurrentUser')]
    [string]$Scope = 'AllUsers'
)

$ErrorActionPreference = 'Stop'
$layerName = 'XR_APILAYER_NOVENDOR_Kestrovix'
$repository = Split-Path -Parent $PSScriptRoot

if (-not [Environment]::Is64BitProcess) {
    throw 'Run this script from 64-bit PowerShell: the 64-bit OpenXR loader reads the 64-bit registry view.'
}

if (-not $DllPath) {
    $candidates = @(
        (Join-Path $repository "build\windows-msvc\src\Release\$layerName.dll"),
        (Join-Path $repository "build\windows-cross\src\$layerName.dll")
    )
    $DllPath = $candidates | Where-Object { Test-Path -LiteralPath $_ -PathType Leaf } | Select-Object -First 1
    if (-not $DllPath) {
        throw "No built $layerName.dll found (looked for: $($candidates -join ', ')); pass -DllPath."
    }
}
if (-not (Test-Path -LiteralPath $DllPath -PathType Leaf)) {
    throw "DLL not found: $DllPath"
}
$manifestSource = Join-Path (Split-Path -Parent $DllPath) "$layerName.json"
if (-not (Test-Path -LiteralPath $manifestSource -PathType Leaf)) {
    throw "No manifest beside the DLL: $manifestSource (the build writes it there)."
}

$implicitLayers = 'SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit'
# Where Kestrovix Setup's installation lists itself in Apps & Features.
$appsEntry = 'Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrovix'
if ($Scope -eq 'AllUsers') {
    $destination = Join-Path $env:ProgramFiles 'Kestrovix'
    $registryKey = "HKLM:\$implicitLayers"
    $setupEntry = "HKLM:\$appsEntry"
    $otherScope = 'the current user'
    $otherRegistryKey = "HKCU:\$implicitLayers"
} else {
    $destination = Join-Path $env:LOCALAPPDATA 'Programs\Kestrovix'
    $registryKey = "HKCU:\$implicitLayers"
    $setupEntry = "HKCU:\$appsEntry"
    $otherScope = 'all users'
    $otherRegistryKey = "HKLM:\$implicitLayers"
}

function Get-LayerRegistrations([string]$key) {
    if (Test-Path -LiteralPath $key) {
        (Get-Item -LiteralPath $key).GetValueNames() | Where-Object { $_ -like "*\$layerName.json" }
    }
}

if (Test-Path -LiteralPath $setupEntry) {
    throw "Kestrovix Setup has installed the layer in this scope: update it with Setup, or uninstall it in Apps & Features first."
}

$otherInstallation = Get-LayerRegistrations $otherRegistryKey |
    Where-Object { Test-Path -LiteralPath $_ -PathType Leaf } | Select-Object -First 1
if ($otherInstallation) {
    throw "The layer is already registered for $otherScope ($otherInstallation); registered for both, it would be loaded twice. Remove that installation first."
}

New-Item -ItemType Directory -Path $destination -Force | Out-Null
Copy-Item -LiteralPath $DllPath -Destination (Join-Path $destination "$layerName.dll") -Force
$manifest = Join-Path $destination "$layerName.json"
Copy-Item -LiteralPath $manifestSource -Destination $manifest -Force

# The loader reads each value's name as a manifest path; the value 0 means enabled.
New-Item -Path $registryKey -Force | Out-Null
foreach ($registration in Get-LayerRegistrations $registryKey) {
    if ($registration -ne $manifest) {
        Remove-ItemProperty -LiteralPath $registryKey -Name $registration
        Write-Host "Unregistered $registration"
    }
}
New-ItemProperty -Path $registryKey -Name $manifest -PropertyType DWord -Value 0 -Force | Out-Null

Write-Host "Installed $layerName in $destination and registered $manifest under $registryKey."
